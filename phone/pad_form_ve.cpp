// The Volcano phone window: construction, opening, InitWindow, closing and destruction.
#include "phone/pad_form_ve.h"

#include <cerrno>
#include <cstdlib>

#include "core/device_helpers.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "core/string_utils.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "devices/http_image.h"
#include "devices/layout_containers.h"
#include "devices/phone_windows.h"
#include "keymap/my_box.h"
#include "phone/pad_form_opening.h"
#include "phone/pad_view.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/components/toast.h"
#include "platform/kit/label.h"
#include "platform/win/clipboard.h"
#include "session/pad_control_ve.h"
#include "video/d3d_renderer.h"
#include "video/video_box.h"

namespace {

// Carries a device's phone window from opening to destruction. An open request is refused while
// the record has an operation running; otherwise the window filed under the equipment id is found
// or created and refitted. InitWindow fixes the size and chrome height first, because the overlay
// and opening place are derived from them, then starts the stream or waits for a replacement, and
// binds the controls last. A close either passes to the base or goes through the asynchronous
// stream stop. OnFinalMessage then saves the placement, runs the queued completions and gives up
// the sync-master role, which the destructor turns into a stop event.
constexpr const wchar_t* kRecordingRefused = L"正在录制中,请先结束录制";

// The device's session in the session store, if any.
std::shared_ptr<PadBase> storedSession(int equipmentId) {
  // A device without an entry yields null, so callers must test the result before using it.
  auto controls = GlobalData::instance().padControls();
  auto it = controls->find(equipmentId);
  return it == controls->end() ? nullptr : it->second;
}

}  // namespace

// The clock is in milliseconds and the division drops the remainder, so 1999 ms counts as second
// 1.
PadFormVE::PadFormVE(std::shared_ptr<PadInfo> pad, int portrait, PhoneWindowServices services)
    : PadFormBase(std::move(pad), std::move(services), portrait), m_openTime(utils::getTimeInMilliseconds() / 1000) {}

// Both conditions are needed: closing a window that was not the master leaves a running group sync
// alone.
PadFormVE::~PadFormVE() {
  // OnFinalMessage has cleared the master pad code by now; the note it took says whether this
  // window held it.
  if (m_wasSyncMaster && groupSyncRunning()) EventBus<>::instance().post("EVENT_STOP_SYNC");
}

// The closer answers false for a null window or one of another class, leaving the completion
// unused. True means only that the close was handed on; the window may still exist when it
// returns.
void PadFormVE::registerWithPhoneWindows() {
  setPhoneWindowOpener(kClassName, [](const std::shared_ptr<PadInfo>& pad) { SingletonShowWithResolution(pad); });
  utils::setLargeWindowCloser(kClassName, [](nim_comp::WindowEx* window, std::function<void()> completion) {
    auto* volcano = dynamic_cast<PadFormVE*>(window);
    if (!volcano) return false;
    volcano->closeLargeWindowAsync(std::move(completion));
    return true;
  });
}

// The skin names these classes, and InitWindow's typed lookup of "videobox" relies on the
// VideoBoxEx made here. Names not listed go to the base.
ui::Control* PadFormVE::CreateControl(const std::wstring& pstrClass) {
  if (pstrClass == L"VideoBoxEx") return new ui::VideoBoxEx();
  if (pstrClass == L"HttpImage") return new ui::HttpImage();
  if (pstrClass == L"MyBox") return new ui::MyBox(new ui::MyLayout());
  return PadFormBase::CreateControl(pstrClass);
}

void PadFormVE::SingletonShowWithResolution(const std::shared_ptr<PadInfo>& pad, const PhoneWindowServices& services) {
  showPhoneWindowWithResolution<PadFormVE>(pad, services, "PadFormVE::SingletonShowWithResolution");
}

void PadFormVE::openAfterResolution(const std::shared_ptr<PadInfo>& pad, const PhoneWindowServices& services) {
  // The null test comes first, so a missing record is logged with id 0 instead of being read.
  if (!pad || pad->operationPrompt() != 0) {
    kavo::info("PadFormVE open skipped equipmentId={} reason=operation-in-progress", pad ? pad->equipmentId : 0);
    return;
  }
  // The refit matters for a window that was already open, since it may have been laid out before
  // the resolution was known. Without a resolution it changes nothing.
  if (PadFormVE* window = showOrCreate(std::to_wstring(pad->equipmentId), pad, services)) window->refitAfterResolution();
}

// The id must be written exactly as openAfterResolution writes it, so device 42 is looked up as
// "42". The result is null when no such window is registered.
PadFormVE* PadFormVE::findWindow(int equipmentId) {
  return dynamic_cast<PadFormVE*>(
      nim_comp::WindowsManager::GetInstance()->GetWindow(kClassName, std::to_wstring(equipmentId)));
}

PadFormVE* PadFormVE::showOrCreate(const std::wstring& windowId, const std::shared_ptr<PadInfo>& pad,
                                   const PhoneWindowServices& services) {
  return showOrCreatePhoneWindow<PadFormVE>(windowId, pad, services);
}

// Without a record only the video box is looked up, and no stream, overlay or binding follows.
// With one, the order counts: setScreenMode ends by placing the overlay, so the overlay must exist
// by then.
void PadFormVE::InitWindow() {
  if (m_padInfo) SetText(utils::utf8ToWide(m_padInfo->padName));
  m_videoBox = ui::findControl<ui::VideoBoxEx>(this, L"videobox");
  if (!m_padInfo) return;

  readOpeningSize();
  StorageManager& storage = StorageManager::instance();
  // With the setting at 1 the navigation keys sit in the side panel and the 40 units of the bottom
  // bar are saved. The extra height is then 80 - 40 = 40, or 95 - 40 = 55 with the macro bar; with
  // the bottom bar it is 80 or 95.
  m_sideNavOffset = storage.getInt("setting_guide_pos", 1) == 1 ? 40 : 0;
  m_extraHeight = (m_padInfo->macroRecording ? 95 : 80) - m_sideNavOffset;
  updateVideoHeight();
  const int orientation = openingOrientation(portrait);
  kavo::info("[WindowPos] padCode={} window_position={} (0=居中 1=层叠 2=记住位置)", m_padInfo->padCode,
             storage.getInt("window_position", 0));
  decideOpeningPlace(orientation);
  createOverlay();

  const bool sidePanelNav = storage.getInt("setting_guide_pos", 1) == 1;
  m_sideNavOffset = sidePanelNav ? 40 : 0;
  if (auto* nav = FindControl(L"nav_bar")) nav->SetVisible(!sidePanelNav);
  if (auto* panel = FindControl(L"right_panel")) panel->SetVisible(sidePanelNav);
  auto* macroBar = FindControl(L"vbox_macro_recording");
  // The flag is a one-time request to open with the macro bar, so it is cleared once read. Left
  // set, it would make OnClose refuse to close the window. The height has to be taken before the
  // clearing.
  if (m_padInfo->macroRecording) {
    m_extraHeight = 95 - m_sideNavOffset;
    if (macroBar) macroBar->SetVisible(true);
    m_padInfo->macroRecording = false;
  } else {
    m_extraHeight = 80 - m_sideNavOffset;
    if (macroBar) macroBar->SetVisible(false);
  }

  const bool abnormal = utils::isPadAbnormal(m_padInfo);
  // A device that is abnormal or awaiting its replacement gets neither a stream nor monitoring
  // here. It is marked open and its card refreshed so the waiting state shows; only the abnormal
  // case posts the replacement event.
  const bool waitReplacementReady = abnormal || m_padInfo->oversoldReplacementPending;
  if (waitReplacementReady) {
    m_padInfo->largeWindowOpen = true;
    if (auto session = storedSession(m_padInfo->equipmentId)) session->updateCardItem();
    kavo::info("PadFormVE::InitWindow mark opening equipmentId={} padCode={} waitReplacementReady={}",
               m_padInfo->equipmentId, m_padInfo->padCode, waitReplacementReady);
    if (abnormal) EventBus<int>::instance().post("EVENT_OVERSOLD_REPLACEMENT", m_padInfo->equipmentId);
  } else {
    startLargeStream();
  }
  firstFrameReady = false;
  // createOverlay has just shown the overlay. It is hidden again because there is no picture for
  // it to carry before the first frame.
  if (overlay && overlay->IsWindow()) overlay->ShowWindow(false, false);
  kavo::info(
      "Volcano large-window sink routing equipmentId={} batchCardSinkRetained=true largeStreamSink=window-renderer "
      "loadingBeforeFirstFrame=true",
      m_padInfo->equipmentId);
  if (!waitReplacementReady) reqMonitorStart(m_padInfo->padCode);

  kavo::info("[WindowPos] apply: padCode={} hasLoadedPosition={} m_posX={} m_posY={}", m_padInfo->padCode,
             hasLoadedPosition, m_posX, m_posY);
  if (hasLoadedPosition) {
    // Posted, so the move runs after this method returns and therefore after setScreenMode has
    // given the window its final size. The weak callback drops the move if the window is gone by
    // then.
    nbase::PostTask(0, ToWeakCallback([this] { moveInsideWorkArea(m_posX, m_posY); }));
  }
  setScreenMode(orientation);

  claimSyncMasterOnOpen();
  initSyncControls();
  bindWindowControls();
  fillLabels();
  bindInputAndToolControls();
  loadKeymap();
  // Each key exists in the bottom bar and in the side panel. Both are bound to the same handler,
  // so the visibility chosen above is all that tells the two layouts apart.
  bindClick(L"btn_back", [this] { onBackClick(nullptr); });
  bindClick(L"btn_back_panel", [this] { onBackClick(nullptr); });
  bindClick(L"btn_home", [this] { onHomeClick(nullptr); });
  bindClick(L"btn_home_panel", [this] { onHomeClick(nullptr); });
  bindClick(L"btn_menu", [this] { onMenuClick(nullptr); });
  bindClick(L"btn_menu_panel", [this] { onMenuClick(nullptr); });
  subscribeEvents();
}

// The rectangle is provisional: layoutVideo replaces it once the orientation is applied. At 100%
// scaling a 480 by 853 video starts 40 below the window's top and ends at 893.
void PadFormVE::createOverlay() {
  overlay = new PadView(this);
  const ui::UiRect client = GetPos();
  overlay->Create(GetHWND(), L"PadView", WS_CHILD | WS_VISIBLE, 0,
                  ui::UiRect(client.left, client.top + scaled(40), client.left + scaled(videoWidth),
                             client.top + scaled(40) + scaled(videoHeight)));
  overlay->ShowWindow(true, false);
}

void PadFormVE::bindWindowControls() {
  if (auto* icon = FindControl(L"btn_icon")) icon->SetToolTipText(utils::utf8ToWide(m_padInfo->padName));
  if (m_videoBox) {
    // The notice is passed on to the UI thread before the mask is touched. Both steps are weak, as
    // the window can go away before the callback or between it and the posted task.
    m_videoBox->onFirstFrame = ToWeakCallback([this] {
      nbase::PostTask(0, ToWeakCallback([this] {
        if (m_loadMask && m_loadMask->IsVisible()) m_loadMask->SetBkColor(L"bk_pad_mask_black");
      }));
    });
  }
  m_loadingLabel = ui::findControl<ui::Label>(this, L"label_loading");
  if (m_loadingLabel) startLoadingDots(m_loadingLabel);
  m_loadMask = ui::findControl<ui::Box>(this, L"box_load_mask");
  // The mask starts opaque and visible, covering the video area until a picture arrives.
  if (m_loadMask) {
    m_loadMask->SetBkColor(L"black");
    m_loadMask->SetVisible(true);
  }
  bindClick(L"btn_pad_show", [this] { showToolBar(); });
  bindClick(L"btn_pad_hide", [this] { hideToolBar(); });
  bindTitleBarButtons(true);
  bindClick(L"btn_close", [this] { onCloseButton(); });
  showMacroRunning(m_padInfo->macroRunning);
}

void PadFormVE::fillLabels() {
  // The leading digits of an authorising id are enough.
  fillDeviceLabels({L"ID: ", L"云机ID已复制到剪切板", false});
}

void PadFormVE::subscribeEvents() {
  // The check box, the status control and the pause flag are reset together, so a hidden check box
  // never leaves the window believing that sync is paused.
  subscribeDeviceEvents([this] {
    if (auto* chk = ui::findControl<ui::CheckBox>(this, L"chk_sync")) {
      chk->Selected(false, false);
      chk->SetVisible(false);
    }
    if (auto* status = FindControl(L"ctl_sync_status")) status->SetVisible(false);
    m_syncPaused = false;
  });
}

bool PadFormVE::onBackClick(ui::EventArgs*) {
  sendNavigationKey(4, 2);
  return true;
}

bool PadFormVE::onHomeClick(ui::EventArgs*) {
  sendNavigationKey(3, 1);
  return true;
}

bool PadFormVE::onMenuClick(ui::EventArgs*) {
  sendNavigationKey(187, 3);
  return true;
}

// The phone receives Android's key code while the macro gets its own number: back sends 4 and
// records 2. Without a session nothing is sent, but the recording call is still made.
void PadFormVE::sendNavigationKey(int keyCode, int recordType) {
  if (m_padControl) m_padControl->sendKeyCode(keyCode);
  recordNavigation(recordType);
}

// The check guards the title bar button alone; code that calls Close directly reaches OnClose
// without it.
void PadFormVE::onCloseButton() {
  if (mayCloseFromTitleBar()) Close(1);
}

// There are three outcomes: a running macro recording refuses the close, a window that has shown a
// frame or already asked for an asynchronous close goes to the base, and one still loading is kept
// alive while its stream is stopped.
LRESULT PadFormVE::OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  if (m_padInfo && m_padInfo->macroRecording) {
    showToast(kRecordingRefused);
    bHandled = true;
    return 0;
  }
  // Held fingers are released first, while the session can still carry the release to the phone.
  // These steps run on each close message that is not refused, also one following a deferred
  // close, so they must bear repeating.
  cancelTouches();
  releaseToolsOnClose();
  if (m_padInfo) reqMonitorStop(m_padInfo->padCode);
  if (firstFrameReady || m_asyncCloseRequested) {
    bHandled = false;
    return PadFormBase::OnClose(uMsg, wParam, lParam, bHandled);
  }
  kavo::info("Volcano large-window async manual-close before-first-frame equipmentId={}",
             m_padInfo ? m_padInfo->equipmentId : 0);
  // Marking the message handled keeps the native window in place until the asynchronous close
  // finishes.
  bHandled = true;
  closeLargeWindowAsync(nullptr);
  return 0;
}

// The placement is written before the completions run, because a completion may open the
// neighbouring device, whose readOpeningSize looks up the size under this window's pad code.
void PadFormVE::OnFinalMessage(HWND hWnd) {
  reportStreamClose();
  saveWindowPosition();
  runCompletions();
  auto& view = GlobalData::instance().viewState();
  // The test for an empty master code keeps a record with an empty pad code from matching when
  // there is no master. The note is taken before the clearing because the destructor can no longer
  // compare the codes.
  if (view && m_padInfo && !view->syncMasterPadCode.empty() && view->syncMasterPadCode == m_padInfo->padCode) {
    m_wasSyncMaster = true;
    view->syncMasterPadCode.clear();
  }
  PadFormBase::OnFinalMessage(hWnd);
}

// The message is captured by value, since the caller's string may be gone when the task runs on
// the UI thread.
void PadFormVE::postMicrophoneRecovery(bool active, bool success, const std::string& message) {
  nbase::PostTask(0, ToWeakCallback([this, active, success, message] { onMicrophoneRecovery(active, success, message); }));
}

void PadFormVE::postRemoteAudioStartRequested() {
  nbase::PostTask(0, ToWeakCallback([this] { onRemoteAudioStartRequested(); }));
}

void PadFormVE::postRemoteAudioStopRequested() {
  nbase::PostTask(0, ToWeakCallback([this] { onRemoteAudioStopRequested(); }));
}
