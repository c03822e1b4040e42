// The Qiracore phone window: construction, opening, InitWindow, closing and its completions.
#include "phone/pad_form_qir.h"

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
#include "keymap/my_box.h"
#include "phone/pad_form_opening.h"
#include "phone/pad_view.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/components/msg_box.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/components/toast.h"
#include "platform/kit/label.h"
#include "platform/win/clipboard.h"
#include "session/pad_control_qir.h"
#include "telemetry/telemetry_reporter.h"
#include "video/video_box_qir.h"
#include "video/video_renderer_qir.h"

namespace {

// Carries the phone window from the opening request to its end. Opening runs from
// SingletonShowWithResolution through the resolution query to openAfterResolution, which finds or
// creates the window and fits it. InitWindow either closes at once for a device that is not
// online, or sets usable, decides size and place, starts the session and binds the controls.
// Closing has two stages: OnClose may refuse and otherwise saves the placement while the window
// still exists, then OnFinalMessage ends the session and runs the stored completions. A switch to
// another device is such a completion, so the next window opens only after this one is gone.
constexpr const char* kUploadEvent = "EVENT_UPLOAD_UPDATE";

}  // namespace

PadFormQir::PadFormQir(std::shared_ptr<PadInfo> pad, int portraitFlag, PhoneWindowServices services)
    : PadFormBase(std::move(pad), std::move(services), portraitFlag) {
  refreshMediaFlags();
}

PadFormQir::~PadFormQir() = default;

ui::Control* PadFormQir::CreateControl(const std::wstring& pstrClass) {
  // The skin names its controls by class. setScreenMode casts the video view to VideoBoxQir to
  // pass on the orientation, so that class has to be made here; names not listed go to the base.
  if (pstrClass == L"VideoBoxQir") return new ui::VideoBoxQir();
  if (pstrClass == L"HttpImage") return new ui::HttpImage();
  if (pstrClass == L"MyBox") return new ui::MyBox(new ui::MyLayout());
  return PadFormBase::CreateControl(pstrClass);
}

void PadFormQir::reportPageEvent(const std::string& eventId, const std::map<std::string, std::string>& params) {
  services.reporter().reportPageEvent(eventId, getPadCode(), params);
}

void PadFormQir::InitWindow() {
  // OnClose subtracts this from the time of closing to report how long the window was open, in
  // milliseconds.
  openTimeMs = utils::getTimeInMilliseconds();
  if (m_padInfo) SetText(utils::utf8ToWide(m_padInfo->padName));

  if (!utils::isPadOnline(m_padInfo)) {
    // A recording asked for by the macro dialog would refuse the close below and leave an
    // unusable window open.
    if (m_padInfo) m_padInfo->macroRecording = false;
    // Ownerless, so the box outlives the window that closes right away.
    nim_comp::ShowMsgBox(nullptr, nullptr, utils::padStatusText(m_padInfo), false, L"系统提示", false, L"STRING_OK", true, L"",
               false);
    // usable is still false, so OnClose leaves the placement stored for the device untouched.
    Close(1);
    return;
  }

  usable = true;
  // Size comes before place, because decideOpeningPlace works from videoWidth and videoHeight.
  decideOpeningSize();
  claimEventSyncMaster("InitWindow.begin");
  const int orientation = openingOrientation(portrait);
  decideOpeningPlace(orientation);
  presetSyncMaster();
  claimEventSyncMaster("InitWindow.beforeStart");

  // These boxes must be looked up before setScreenMode below, which measures the window through
  // their visibility.
  boxTool = ui::findControl<ui::Box>(this, L"box_tool");
  boxLocalInput = ui::findControl<ui::Box>(this, L"box_local_input");
  // Hidden before the first layout, so chromeHeight() does not add the input row's 40.
  if (boxLocalInput) boxLocalInput->SetVisible(false);
  vboxMacroRecording = ui::findControl<ui::Box>(this, L"vbox_macro_recording");
  videoView = FindControl(L"video_view");
  if (!videoView) kavo::error("PadFormQir::InitWindow video_view not found, padCode={}", getPadCode());

  createOverlay();
  start();

  if (hasLoadedPosition) {
    // Posted rather than called, because a new window is centred after it is created; run from the
    // message loop, the move to the remembered position comes last.
    nbase::PostTask(0, ToWeakCallback([this] { moveInsideWorkArea(m_posX, m_posY); }));
  }
  // portrait still holds the constructor's value until this call, which makes the window take the
  // orientation decided above.
  setScreenMode(orientation);

  initSyncIndicators();

  labelPadDelay = ui::findControl<ui::Label>(this, L"label_pad_delay");
  imagePadDelay = FindControl(L"image_pad_delay");

  boxLoadMask = ui::findControl<ui::Box>(this, L"box_load_mask");
  labelLoading = ui::findControl<ui::Label>(this, L"label_loading");
  if (boxLoadMask) {
    boxLoadMask->SetBkColor(L"black");
    boxLoadMask->SetVisible(true);
  }
  if (labelLoading) startLoadingDots(labelLoading);

  fillLabels();
  bindWindowControls();
  bindInputControls();
  // Loaded here in any case, since setScreenMode loads it only when the orientation differs from
  // the constructor's.
  loadKeymap();
  subscribeEvents();
  initAdbPanel();
  initMacroRecording();

  showMacroRunning(m_padInfo->macroRunning);
}

void PadFormQir::fillLabels() {
  // The bare code, and the leading digits of an authorising id are enough.
  fillDeviceLabels({L"", L"已复制到剪切板", false});
}

void PadFormQir::bindWindowControls() {
  bindClick(L"btn_quality", [this] { showQualityMenu(); });
  // chromeHeight() reads the same setting with the same default: at 1 the navigation keys sit in
  // the side panel and no bar is counted. The two must agree, or the window's height is off by the
  // bar's 40.
  const bool sidePanel = StorageManager::instance().getInt("setting_guide_pos", 1) == 1;
  if (auto* nav = FindControl(L"nav_bar")) nav->SetVisible(!sidePanel);
  if (auto* panel = FindControl(L"right_panel")) panel->SetVisible(sidePanel);
  bindClick(L"btn_pad_hide", [this] { setToolColumnShown(false); });
  bindClick(L"btn_pad_show", [this] { setToolColumnShown(true); });
  bindTitleBarButtons(false);
  bindClick(L"btn_hide", [this] { closeSidePanel(); });
  bindClick(L"btn_close", [this] { onCloseButton(); });
}

void PadFormQir::onCloseButton() {
  // The count includes this window, so a master that is alone gives 1 and closes, while a second
  // open window gives 2 and brings up the box. Only the button asks this; closeWithCompletion goes
  // straight to Close.
  if (isEventSyncMaster() && nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(kClassName).size() > 1) {
    nim_comp::ShowMsgBox(GetHWND(), nullptr, L"STRID_PAD_CLOSE_THE_OPENED_WINDOW_TEXT", true, L"STRING_SYSTEM_TIPS", true,
               L"STRING_OK", true, L"", false);
    return;
  }
  Close(1);
}

void PadFormQir::subscribeEvents() {
  subscribeDeviceEvents([this] { onCloseSync(); });
}

void PadFormQir::onLoadingTick() { stepLoadingDots(labelLoading, boxLoadMask); }

LRESULT PadFormQir::OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  if (m_padInfo && m_padInfo->macroRecording) {
    EventBus<int, std::wstring, int>::instance().post(kUploadEvent, m_padInfo->equipmentId,
                                                      std::wstring(L"正在录制中,请先结束录制"), 2000);
    // Marking the message handled and returning without the base call keeps the window open while
    // a macro is being recorded.
    bHandled = true;
    return 0;
  }
  // A window closed at once for an unusable device was never laid out: its placement is not one
  // to remember over the device's last one.
  if (usable) saveWindowPosition();
  reportPageEvent("phone_play_stop", {{"duration", std::to_string(utils::getTimeInMilliseconds() - openTimeMs)}});
  return PadFormBase::OnClose(uMsg, wParam, lParam, bHandled);
}

void PadFormQir::OnFinalMessage(HWND hWnd) {
  stopLoadingDots();
  finishMacroRecording();
  // The session is stopped and the master role handed over before runCompletions, because a
  // completion may open the next device's window and should find both released. The base goes
  // last, once this class has finished with its members.
  stop();
  closeToolbar();
  handOverEventSyncMaster();
  runCompletions();
  PadFormBase::OnFinalMessage(hWnd);
}

void PadFormQir::closeWithCompletion(std::function<void()> completion) {
  // Reset before Close, because stop() runs later from OnFinalMessage and would otherwise still
  // see the flags.
  restorePreviewOnStop = {};
  // Stored before Close, so that runCompletions finds it when the final message arrives.
  appendCompletion(std::move(completion));
  Close(1);
}

// The first argument is the direction: false for the next device, true in upper() for the previous
// one.
void PadFormQir::below() { switchTo(false, portrait, true); }

void PadFormQir::upper() { switchTo(true, portrait, true); }

void PadFormQir::openTargetPad(const std::shared_ptr<PadInfo>& target) {
  // Runs as a completion, after stop() and the handover have worked with the old record; from here
  // on this window's record is the target's.
  m_padInfo = target;
  PadFormBase::openTargetPad(target);
}

LRESULT PadFormQir::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  LRESULT result = 0;
  // Frame messages are tried first, and input handling sees only what they left. What neither
  // takes goes to the base with bHandled untouched.
  if (handleFrameMessage(uMsg, wParam, lParam, result) || handleInputMessage(uMsg, wParam, lParam, result)) {
    bHandled = true;
    return result;
  }
  return PadFormBase::HandleMessage(uMsg, wParam, lParam, bHandled);
}

void PadFormQir::createOverlay() {
  overlay = new PadView(this);
  const ui::UiRect client = GetPos();
  // Needs the size from decideOpeningSize. The rectangle is a first, upright one under a title bar
  // of 40; placeOverlay sets the real area on later moves and sizes.
  overlay->Create(GetHWND(), L"PadView", WS_CHILD, 0,
                  ui::UiRect(client.left, client.top + scaled(40), client.left + scaled(videoWidth),
                             client.top + scaled(40) + scaled(videoHeight)));
  // Created hidden.
  overlay->ShowWindow(false, false);
}

void PadFormQir::SingletonShowWithResolution(const std::shared_ptr<PadInfo>& pad, const PhoneWindowServices& services) {
  showPhoneWindowWithResolution<PadFormQir>(pad, services, "PadFormQir::SingletonShowWithResolution");
}

void PadFormQir::openAfterResolution(const std::shared_ptr<PadInfo>& pad, const PhoneWindowServices& services) {
  // Does nothing for a null record. The equipment id as text is the window's key, so opening the
  // same device again reaches its existing window.
  openPhoneWindowAfterResolution<PadFormQir>(pad, services);
}

PadFormQir* PadFormQir::showOrCreate(const std::wstring& windowId, const std::shared_ptr<PadInfo>& pad,
                                     const PhoneWindowServices& services) {
  // When the device's window already exists it is brought to the front and keeps the services it
  // was built with; those passed here go only into a new window, which starts upright.
  return showOrCreatePhoneWindow<PadFormQir>(windowId, pad, services);
}
