// The Baidu phone window: construction, opening, InitWindow, the loading mask, the first frame,
// closing and its completions.
#include "phone/pad_form_bd.h"

#include <algorithm>
#include <atomic>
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
#include "devices/http_image.h"
#include "devices/layout_containers.h"
#include "keymap/my_box.h"
#include "phone/pad_form_opening.h"
#include "phone/pad_view.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/components/toast.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/windows_manager.h"
#include "platform/win/clipboard.h"
#include "session/pad_control_bd.h"
#include "video/d3d_renderer.h"
#include "video/video_box_bd.h"

namespace {

// Takes a Baidu phone window from opening to its final message. InitWindow looks up the skin's
// controls, builds the overlay and shows the loading mask, then starts the stream or, for an
// abnormal device, attaches to the session that already exists. The first-frame report takes the
// mask down through a posted task. OnClose can still refuse; OnFinalMessage finishes the
// recording, reports the stream's end and runs the stored completions. The control pointers found
// in InitWindow stay null where the skin lacks them.
constexpr const wchar_t* kRecordingRefusal = L"正在录制中,请先结束录制";

std::atomic<std::int64_t> phoneWindowOpenCounter{0};

}  // namespace

// fetch_add returns the value before the addition, so the first caller gets 0 + 1 = 1. The counter
// is atomic, so no two callers draw the same stamp.
std::int64_t nextPhoneWindowStamp() { return phoneWindowOpenCounter.fetch_add(1) + 1; }

PadFormBD::PadFormBD(std::shared_ptr<PadInfo> pad, int portraitFlag, PhoneWindowServices services)
    : PadFormBase(std::move(pad), std::move(services), portraitFlag),
      mediaSender(std::make_unique<CloudPhoneSender>()) {}

// Defined here and not in the header, where D3dRenderer is only declared: the unique_ptr needs the
// full type to destroy it.
PadFormBD::~PadFormBD() = default;

// Maps class names in the skin to the controls this window needs; unknown names go on to the base.
// InitWindow's cast of "video_view" to VideoBoxBDEx relies on the first case.
ui::Control* PadFormBD::CreateControl(const std::wstring& pstrClass) {
  if (pstrClass == L"VideoBoxBDEx") return new ui::VideoBoxBDEx();
  if (pstrClass == L"HttpImage") return new ui::HttpImage();
  if (pstrClass == L"MyBox") return new ui::MyBox(new ui::MyLayout());
  return PadFormBase::CreateControl(pstrClass);
}

void PadFormBD::InitWindow() {
  // Everything below reads the record, so a window without one stops here with its control
  // pointers still null.
  if (!m_padInfo) {
    kavo::error("PadFormBD::InitWindow without a device record");
    return;
  }
  SetText(utils::utf8ToWide(m_padInfo->padName));
  decideOpeningGeometry();

  // The sync master is the first ticked window opened while group sync runs.
  if (groupSyncRunning() && groupSyncMaster().empty() && m_padInfo->selected) {
    // Must be settled before initSyncBox, which compares this code with the window's own to choose
    // the master's box or the follower's image.
    GlobalData::instance().viewState()->syncMasterPadCode = m_padInfo->padCode;
  }

  videoBox = dynamic_cast<ui::VideoBoxBDEx*>(FindControl(L"video_view"));
  createOverlay();
  firstFrameShown = false;

  // Value 1, also the default, shows right_panel; any other value shows nav_bar. The two are never
  // shown together here.
  const bool sidePanel = StorageManager::instance().getInt("setting_guide_pos", 1) == 1;
  if (auto* nav = FindControl(L"nav_bar")) nav->SetVisible(!sidePanel);
  if (auto* panel = FindControl(L"right_panel")) panel->SetVisible(sidePanel);
  initMacroRecording();

  labelPadDelay = ui::findControl<ui::Label>(this, L"label_pad_delay");
  imagePadDelay = FindControl(L"image_pad_delay");
  // The window hides its mask through the session's first-frame report, not the box's.
  if (videoBox) videoBox->onFirstFrame = nullptr;

  loadingMask = ui::findControl<ui::Box>(this, L"box_load_mask");
  if (loadingMask) {
    loadingMask->SetBkColor(L"black");
    loadingMask->SetVisible(true);
  }
  loadingLabel = ui::findControl<ui::Label>(this, L"label_loading");
  if (loadingLabel) startLoadingDots(loadingLabel);

  if (utils::isPadAbnormal(m_padInfo)) {
    showAbnormalDevice();
  } else {
    start();
    // Paired with reqMonitorStop in OnClose, which is left out in abnormal mode just as this start
    // is.
    reqMonitorStart(m_padInfo->padCode);
  }

  kavo::debug("[WindowPos] apply: padCode={} hasLoadedPosition={} m_posX={} m_posY={}", m_padInfo->padCode,
              hasLoadedPosition, m_posX, m_posY);
  if (hasLoadedPosition) {
    // Posted, so the move comes after the rest of InitWindow, setScreenMode included.
    nbase::PostTask(0, ToWeakCallback([this] { moveInsideWorkArea(m_posX, m_posY); }));
  }
  setScreenMode(openingOrientation(portrait));

  initSyncBox();
  // Covers a first frame already noted while the mask is still up; if the mask is gone too, the
  // call returns at once.
  if (firstFrameShown) onFirstFrame();
  fillLabels();
  bindWindowControls();
  initInputAndTools();
  loadKeymap();
  subscribeEvents();
}

// Opens the window without starting a stream or monitoring. A Baidu session already held for the
// device is taken over and drawn into this window's video box; the card is refreshed for a session
// of another kind as well.
void PadFormBD::showAbnormalDevice() {
  abnormalMode = true;
  m_padInfo->largeWindowOpen = true;
  m_padInfo->largeWindowStamp = nextPhoneWindowStamp();
  std::shared_ptr<PadBase> preview;
  {
    // The session pointer is copied out and the map handle dropped at the end of this block, so
    // the calls on the session run without it. The copy keeps the session alive meanwhile.
    auto controls = GlobalData::instance().padControls();
    const auto it = controls->find(m_padInfo->equipmentId);
    if (it != controls->end()) preview = it->second;
  }
  if (preview) {
    if (auto baidu = std::dynamic_pointer_cast<PadControlBD>(preview)) {
      padControl = baidu;
      baidu->changeSyncDisplay(videoBox);
      baidu->setPadBase(this);
    }
    preview->updateCardItem();
  }
  // Posted whether or not a session was found.
  EventBus<int>::instance().post("EVENT_OVERSOLD_REPLACEMENT", m_padInfo->equipmentId);
}

void PadFormBD::initSyncBox() {
  chkSync = FindControl(L"chk_sync");
  ctlSyncStatus = FindControl(L"ctl_sync_status");
  if (chkSync) {
    chkSync->AttachEvent(ui::kEventSelect, [this](ui::EventArgs*) {
      syncMasterChecked = true;
      return true;
    });
    chkSync->AttachEvent(ui::kEventUnSelect, [this](ui::EventArgs*) {
      syncMasterChecked = false;
      return true;
    });
  }
  // With group sync running, master A shows chk_sync, a ticked phone B shows the status image and
  // an unticked phone C shows neither. Without group sync both controls are hidden.
  const bool ticked = groupSyncRunning() && m_padInfo->selected;
  const bool master = ticked && groupSyncMaster() == m_padInfo->padCode;
  if (chkSync) {
    chkSync->SetVisible(master);
    // The remembered tick is put back without a select event, so the handlers above do not run for
    // it.
    if (auto* box = dynamic_cast<ui::CheckBox*>(chkSync); box && master) box->Selected(syncMasterChecked, false);
  }
  if (ctlSyncStatus) {
    ctlSyncStatus->SetVisible(ticked && !master);
    if (ticked && !master) ctlSyncStatus->SetBkImage(L"pad2/sync_status.png");
  }
}

void PadFormBD::updateSyncStatus() {
  if (chkSync) chkSync->SetVisible(false);
  if (ctlSyncStatus) ctlSyncStatus->SetVisible(false);
}

void PadFormBD::fillLabels() {
  // Only an authorising id that is a number to its end can name this user.
  fillDeviceLabels({L"ID: ", L"云机ID已复制到剪切板", true});
  if (auto* icon = FindControl(L"btn_icon")) icon->SetToolTipText(utils::utf8ToWide(m_padInfo->padName));
}

void PadFormBD::bindWindowControls() {
  bindClick(L"btn_quality", [this] { showQualityMenu(); });
  // Each navigation key has two buttons, and both get the same action so that it works from
  // whichever is on show.
  for (const wchar_t* name : {L"btn_back", L"btn_back_panel"}) bindClick(name, [this] { onBackClicked(); });
  for (const wchar_t* name : {L"btn_home", L"btn_home_panel"}) bindClick(name, [this] { onHomeClicked(); });
  for (const wchar_t* name : {L"btn_menu", L"btn_menu_panel"}) bindClick(name, [this] { onMenuClicked(); });
  bindClick(L"btn_pad_hide", [this] { setToolColumnShown(false); });
  bindClick(L"btn_pad_show", [this] { setToolColumnShown(true); });
  bindTitleBarButtons(true);
  bindClick(L"btn_hide2", [this] { closeSidePanel(); });
  bindClick(L"btn_close", [this] { confirmCloseOpenedWindow(); });
}

void PadFormBD::subscribeEvents() {
  // Shows the state the record has at opening; the subscription follows for later changes.
  showMacroRunning(m_padInfo->macroRunning);
  subscribeDeviceEvents([this] { updateSyncStatus(); });
}

void PadFormBD::createOverlay() {
  overlay = new PadView(this);
  const ui::UiRect client = GetPos();
  // Scaling 100 gives the display scale in percent. At 150 the 40-unit strip above the video
  // becomes 40 * 150 / 100 = 60 pixels, and a videoWidth of 320 becomes 480.
  const int scale = ui::DpiManager::GetInstance()->ScaleInt(100);
  overlay->Create(GetHWND(), L"PadView", WS_CHILD | WS_VISIBLE, 0,
                  ui::UiRect(client.left, client.top + 40 * scale / 100, client.left + videoWidth * scale / 100,
                             client.top + (40 + videoHeight) * scale / 100));
  // Kept hidden until onFirstFrameUi shows it, so it does not cover the loading mask.
  overlay->ShowWindow(false, false);
}

// ---- loading mask and first frame ----

float PadFormBD::loadingMaskScale(int width, int height) {
  // The tighter side decides, and the result stays within 0.3 to 1. A 160 x 426 area gives
  // min(0.5, 0.75) = 0.5; 640 x 1136 gives 2, cut to 1, so the mask is never enlarged.
  const float scale = std::min(static_cast<float>(width) / 320.0f, static_cast<float>(height) / 568.0f);
  return std::max(0.3f, std::min(1.0f, scale));
}

void PadFormBD::layoutLoadingMask(int width, int height) {
  const float s = loadingMaskScale(width, height);
  // Sizes below are those at scale 1, and fractions are cut off: 27 at scale 0.5 gives 13.
  auto size = [s](int value) { return static_cast<int>(static_cast<float>(value) * s); };
  auto fixed = [&](const wchar_t* name, int w, int h) {
    if (auto* control = FindControl(name)) {
      control->SetFixedWidth(size(w), true, true);
      control->SetFixedHeight(size(h), true);
    }
  };
  auto margin = [&](const wchar_t* name, int left, int top, int right, int bottom) {
    if (auto* control = FindControl(name)) {
      control->SetMargin(ui::UiRect(size(left), size(top), size(right), size(bottom)), true);
    }
  };
  auto font = [&](const wchar_t* name, int largest) {
    if (auto* label = ui::findControl<ui::Label>(this, name)) {
      // Text never goes below 10: 14 at scale 0.5 would be 7 and becomes 10, at 0.8 it is 11. With
      // the calls below, the skin needs the fonts system_10 to system_15.
      const int n = std::max(10, std::min(largest, static_cast<int>(static_cast<float>(largest) * s)));
      label->SetAttribute(L"font", L"system_" + std::to_wstring(n));
    }
  };
  fixed(L"image_slogan", 200, 27);
  fixed(L"image_star", 34, 14);
  margin(L"image_star", 4, 5, 0, 0);
  fixed(L"image_icon", 72, 72);
  fixed(L"image_type", 60, 20);
  margin(L"image_type", 4, 10, 0, 0);
  margin(L"label_loading", 0, 5, 0, 50);
  font(L"label_loading", 14);
  margin(L"label_activation_code", 0, 20, 0, 5);
  font(L"label_activation_code", 15);
  margin(L"label_device_code", 0, 0, 0, 80);
  font(L"label_device_code", 15);
}

void PadFormBD::onLoadingTick() { stepLoadingDots(loadingLabel, loadingMask); }

// Both parts must hold: a mask that is visible again makes this false, so the next first-frame
// report can take it down. A skin without a mask needs only the flag.
bool PadFormBD::firstFrameDone() const { return firstFrameShown && (!loadingMask || !loadingMask->IsVisible()); }

void PadFormBD::onFirstFrame() {
  if (firstFrameDone()) return;
  nbase::PostTask(0, ToWeakCallback([this] { onFirstFrameUi(); }));
}

void PadFormBD::onFirstFrameUi() {
  // Asked again because several reports can pass the check in onFirstFrame before the first posted
  // task has run.
  if (firstFrameDone()) return;
  kavo::info("PadFormBD::onFirstFrame equipmentId={} padCode={} mask={} visible={}",
             m_padInfo ? m_padInfo->equipmentId : 0, getPadCode(), static_cast<void*>(loadingMask),
             loadingMask && loadingMask->IsVisible());
  stopLoadingDots();
  firstFrameShown = true;
  if (overlay) {
    overlay->ShowWindow(true, true);
  }
  if (loadingMask) loadingMask->SetVisible(false);
  if (padControl) padControl->changeSyncDisplay(videoBox);
}

// ---- closing ----

void PadFormBD::confirmCloseOpenedWindow() {
  if (mayCloseFromTitleBar()) Close(1);
}

LRESULT PadFormBD::OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // Comes before any teardown, so a refused window carries on as it was. Marking the message
  // handled keeps it from the base, which would go on with the close.
  if (m_padInfo && m_padInfo->macroRecording) {
    nim_comp::Toast::ShowToast(kRecordingRefusal, 2000, GetHWND());
    bHandled = true;
    return 0;
  }
  if (m_padInfo) saveWindowPosition();
  // Pointers still held down are lifted while the session can be reached; otherwise the phone
  // would go on seeing them pressed.
  cancelTouches();
  if (renderer) renderer->setCloseBarrier();
  closeToolbar();
  if (m_padInfo && !abnormalMode) reqMonitorStop(m_padInfo->padCode);
  return PadFormBase::OnClose(uMsg, wParam, lParam, bHandled);
}

void PadFormBD::OnFinalMessage(HWND hWnd) {
  stopLoadingDots();
  finishMacroRecording();
  reportStreamClose();
  runCompletions();
  // Only the master's own window clears the code. InitWindow takes a new master only when it is
  // empty, so a later ticked window can then step in.
  if (m_padInfo && groupSyncRunning() && !groupSyncMaster().empty() && groupSyncMaster() == m_padInfo->padCode) {
    GlobalData::instance().viewState()->syncMasterPadCode.clear();
  }
  // Last, because the window's life may end in the base call; nothing here may touch members after
  // it.
  PadFormBase::OnFinalMessage(hWnd);
}

void PadFormBD::closeWithCompletion(std::function<void()> completion) {
  // Stored before closing, so the final message is sure to find it.
  appendCompletion(std::move(completion));
  Close(1);
}

bool PadFormBD::closeWindowWithCompletion(nim_comp::WindowEx* window, std::function<void()> completion) {
  // The cast also yields null for a null window. On false the completion has neither been stored
  // nor run, and the caller still has to deal with it.
  auto* baidu = dynamic_cast<PadFormBD*>(window);
  if (!baidu) return false;
  baidu->closeWithCompletion(std::move(completion));
  return true;
}

LRESULT PadFormBD::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  LRESULT result = 0;
  // Frame handling goes first, and input handling is asked only if it declines. A message taken by
  // either does not reach the base, so the shadow calls there do not see it.
  if (handleFrameMessage(uMsg, wParam, lParam, result) || handleInputMessage(uMsg, wParam, lParam, result)) {
    bHandled = true;
    return result;
  }
  return PadFormBase::HandleMessage(uMsg, wParam, lParam, bHandled);
}

// ---- opening ----

void PadFormBD::SingletonShowWithResolution(const std::shared_ptr<PadInfo>& pad, const PhoneWindowServices& services) {
  showPhoneWindowWithResolution<PadFormBD>(pad, services, "PadFormBD::SingletonShowWithResolution");
}

void PadFormBD::openAfterResolution(const std::shared_ptr<PadInfo>& pad, const PhoneWindowServices& services) {
  openPhoneWindowAfterResolution<PadFormBD>(pad, services);
}

PadFormBD* PadFormBD::showOrCreate(const std::wstring& windowId, const std::shared_ptr<PadInfo>& pad,
                                   const PhoneWindowServices& services) {
  // The template argument fixes which class is looked up or created; the steps themselves are not
  // repeated per window class.
  return showOrCreatePhoneWindow<PadFormBD>(windowId, pad, services);
}
