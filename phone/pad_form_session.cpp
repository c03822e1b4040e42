// The Qiracore phone window's stream: its own session and renderer, what it does to the device
// list's preview session while it is open, the session's callbacks, restarts and the quality menu.
#include <array>

#include "core/device_helpers.h"
#include "core/global_data.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "phone/pad_form_qir.h"
#include "phone/pad_view.h"
#include "phone/quality_menu.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "session/pad_control_qir.h"
#include "video/video_renderer_qir.h"

namespace {

// Runs the window's own stream next to the device list's preview of the same phone. start notes
// what the preview was doing in restorePreviewOnStop, quiets it and opens a separate session; stop
// ends that session and puts the preview back. The success, error and delay callbacks post their
// work to thread 0 through weak callbacks. An error marks the stream as down and leads to a
// delayed restart or a message box, and restartLargeStreamConnection is the common way back.
// Quality levels index a table that gives the button text and the reported label.
struct QualityLevel {
  const wchar_t* textId;
  const char* label;
};

// The position is the level number: 0 is uhd, 1 hd, 2 sd and 3 smooth. Reordering the rows would
// change what a stored quality_level shows.
constexpr std::array<QualityLevel, 4> kQualityTextIds = {{
    {L"STRID_MENU_VIDEO_LEVEL_HIGH_MENU_TEXT", "uhd"},
    {L"STRID_MENU_VIDEO_LEVEL_STANDARD_MENU_TEXT", "hd"},
    {L"STRID_MENU_VIDEO_LEVEL_FLOW_MENU_TEXT", "sd"},
    {L"STRID_MENU_VIDEO_LEVEL_SPEED_MENU_TEXT", "smooth"},
}};

// The settings and the session allow any int; only 0 to 3 have a text.
const QualityLevel* qualityLevel(int level) {
  return level >= 0 && level < static_cast<int>(kQualityTextIds.size()) ? &kQualityTextIds[level] : nullptr;
}

// The device list's preview session of the phone, when it is a Qiracore one.
std::shared_ptr<PadControlQir> previewSessionOf(const std::shared_ptr<PadInfo>& pad) {
  if (!pad) return nullptr;
  auto controls = GlobalData::instance().padControls();
  auto it = controls->find(pad->equipmentId);
  return it == controls->end() ? nullptr : std::dynamic_pointer_cast<PadControlQir>(it->second);
}

}  // namespace

// The pointer is borrowed; the renderer stays with the window and must not be deleted by the
// caller.
qiracore::VideoRenderSink* PadFormQir::getRenderer() { return renderer.get(); }

void PadFormQir::start() {
  // The renderer has to exist before a session can deliver pictures, and
  // restartLargeStreamConnection refuses to run without it.
  renderer = std::make_unique<VideoRendererQir>(overlay ? overlay->GetHWND() : nullptr, this);
  kavo::debug("PadFormQir::start padCode={} d3dRenderer={}", getPadCode(), static_cast<void*>(renderer.get()));
  if (!m_padInfo) return;
  m_padInfo->largeWindowOpen = true;
  m_padInfo->largeStreamClosed = false;

  if (auto preview = previewSessionOf(m_padInfo)) {
    // Both values are read before the preview is touched; read later they would describe the
    // muted, stopped state. A preview that was running but muted gives restart true and video
    // false, so stop starts it again and leaves it muted.
    restorePreviewOnStop.video = !preview->isVideoMuted();
    restorePreviewOnStop.restart = preview->isRunning();
    kavo::debug("PadFormQir::start previewControl padCode={} previewRunning={} previewMuteVideo={}", getPadCode(),
                restorePreviewOnStop.restart, !restorePreviewOnStop.video);
    if (restorePreviewOnStop.video) preview->enableVideo(false);
    if (restorePreviewOnStop.restart) preview->stop2();
    preview->updateCardItem();
  }

  padControl = std::make_shared<PadControlQir>(m_padInfo);
  kavo::debug("PadFormQir::start create standalone PadControlQir padCode={} padControl={}", getPadCode(),
              static_cast<void*>(padControl.get()));
  // The window is attached before the session starts, so that the first callbacks already have a
  // receiver.
  padControl->setPadBase(this);
  kavo::debug("PadFormQir::start calling padControl->start() padCode={}", getPadCode());
  padControl->start();
  updateQualityButton(StorageManager::instance().getInt("quality_level", 1));
}

void PadFormQir::stop() {
  if (m_padInfo) m_padInfo->largeWindowOpen = false;
  if (padControl) {
    // The session lets go of the window and the renderer before it shuts down, so that nothing it
    // does while stopping reaches them.
    padControl->setPadBase(nullptr);
    padControl->setVideoSink(nullptr);
    padControl->stop2();
  }
  if (auto preview = previewSessionOf(m_padInfo)) {
    if (restorePreviewOnStop.restart) {
      kavo::debug("PadFormQir::stop restart previewControl padCode={}", getPadCode());
      preview->start();
    }
    if (restorePreviewOnStop.video) preview->enableVideo(true);
    preview->updateCardItem();
  }
  // Cleared so that a second stop does not start or unmute a preview that has since changed.
  restorePreviewOnStop = {};
}

// Reuses the existing session. It returns false, with nothing changed, when a needed object or the
// pad code is missing, status is not 1, or cvmStatus is neither 100 nor 101. True means only that
// a start was requested; the outcome arrives through the callbacks.
bool PadFormQir::restartLargeStreamConnection() {
  if (!m_padInfo || !padControl || !renderer || m_padInfo->padCode.empty() || m_padInfo->status != 1 ||
      (m_padInfo->cvmStatus != 100 && m_padInfo->cvmStatus != 101)) {
    return false;
  }
  kavo::info("PadFormQir::restartLargeStreamConnection padCode={}", getPadCode());
  // Lets updateDelayBadge draw again after an error.
  streamDown = false;
  m_padInfo->largeWindowOpen = true;
  showLargeStreamOnCard(true);
  padControl->stop2();
  // Window and sink are attached between the stop and the start, so the new connection has both
  // from its beginning.
  padControl->setPadBase(this);
  padControl->setVideoSink(renderer.get());
  padControl->start();
  return true;
}

void PadFormQir::onSuccessCb() {
  kavo::debug("PadFormQir::onSuccessCb padCode={} padControl={} renderer={} elapsed={}ms", getPadCode(),
              static_cast<void*>(padControl.get()), static_cast<void*>(renderer.get()),
              utils::getTimeInMilliseconds() - openTimeMs);
  nbase::PostTask(0, ToWeakCallback([this] {
    tryClaimEventSyncMaster("onSuccessCb");
    hideLoadingMask();
  }));
}

void PadFormQir::onFirstFrame() { hideLoadingMask(); }

// Reached from both onSuccessCb and onFirstFrame, so it can run twice for one connection.
void PadFormQir::hideLoadingMask() {
  stopLoadingDots();
  // The second argument shows the overlay without taking the keyboard focus.
  if (overlay && overlay->IsWindow()) overlay->ShowWindow(true, false);
  if (boxLoadMask) boxLoadMask->SetVisible(false);
}

void PadFormQir::onErrorCb(int code, const std::wstring& message, void* data) {
  (void)data;
  kavo::error("PadFormQir::onErrorCb padCode={} code={} msg={} padControl={} renderer={}", getPadCode(), code,
              utils::wideToUtf8(message), static_cast<void*>(padControl.get()), static_cast<void*>(renderer.get()));
  // The message is captured by value, since the caller's string may be gone when the task runs.
  nbase::PostTask(0, ToWeakCallback([this, code, message] { handleSessionError(code, message); }));
}

void PadFormQir::handleSessionError(int code, const std::wstring& message) {
  // Whatever the box says, the stream is down: a delay badge would claim a live one.
  streamDown = true;
  if (imagePadDelay) imagePadDelay->SetBkImage(L"");
  if (labelPadDelay) labelPadDelay->SetText(L"");
  const SessionErrorPolicy& policy = sessionErrorPolicy(SessionBackend::qiracore, code);
  // Without a session, or once tokenRetries has no wait left to give, the error falls through to
  // the box.
  if (policy.retry == SessionRetry::renewAndRestart && padControl) {
    // The phone no longer takes the session's token: a new session, a few times, before the box.
    if (const auto wait = tokenRetries.next()) {
      showLargeStreamOnCard(true);
      kavo::info("PadFormQir token refused, restarting padCode={} waitMs={}", getPadCode(), *wait);
      // The phone's state can change during the wait. If the restart is then refused, the box
      // appears with the error that began the retry.
      nbase::PostDelayedTask(0, ToWeakCallback([this, code, message] {
                               if (restartLargeStreamConnection()) return;
                               showSessionErrorBox(code, message);
                             }),
                             std::chrono::milliseconds(*wait));
      return;
    }
  }
  showSessionErrorBox(code, message);
}

// The code selects the box: 0x30006 offers reconnect or exit, a session limit offers a retry, and
// any other code shows the message with a single OK.
void PadFormQir::showSessionErrorBox(int code, const std::wstring& message) {
  showLargeStreamOnCard(false);
  if (code == 0x30006) {
    nim_comp::ShowMsgBox(GetHWND(), ToWeakCallback([this](nim_comp::MsgBoxRet ret, bool) { onIdleAction(ret); }),
               L"STRID_PAD_IDE_TIMEOUT_LABEL_TEXT", true, L"STRING_SYSTEM_TIPS", true,
               L"STRID_MAIN_NETWORK_RECONNECT_TEXT", true, L"STRID_MAIN_EXIT_APPLICATION_MENU_TEXT", true);
    // The duration counts from openTimeMs, which a reconnect sets anew, so the next idle popup
    // reports the time since that reconnect and not since the window opened.
    reportPageEvent("phone_play_action", {{"label", "idlePopup"},
                                          {"duration", std::to_string(utils::getTimeInMilliseconds() - openTimeMs)}});
    return;
  }
  if (utils::isSessionLimitError(code)) {
    nim_comp::ShowMsgBox(GetHWND(), ToWeakCallback([this](nim_comp::MsgBoxRet ret, bool) { onSessionLimitRetry(ret); }),
               L"当前云机在线会话数已达您的账户上限，请关闭闲置会话后重试\r\n\r\n部分设备会话数满时将触发此提示，"
               L"关闭多余窗口即可恢复使用。",
               false, L"提示", false, L"重试", false, L"", false, false, true);
    return;
  }
  nim_comp::ShowMsgBox(GetHWND(), ToWeakCallback([this](nim_comp::MsgBoxRet ret, bool) { closeOnError(ret); }), message, false,
             L"STRING_SYSTEM_TIPS", true, L"STRING_OK", true, L"", false);
}

// Result 0 is the reconnect button; any other result closes the window.
void PadFormQir::onIdleAction(int result) {
  if (result == 0) {
    if (padControl && !restartLargeStreamConnection()) {
      kavo::error("PadFormQir idle reconnect rejected padCode={}", getPadCode());
    }
    openTimeMs = utils::getTimeInMilliseconds();
    reportPageEvent("phone_play_action", {{"label", "idleReconnect"}});
    return;
  }
  Close(1);
  reportPageEvent("phone_play_action", {{"label", "idleQuit"}});
}

void PadFormQir::onSessionLimitRetry(int result) {
  // Unlike the idle box, an answer other than 0 leaves the window open with its stream down.
  if (result != 0 || !padControl) return;
  if (!restartLargeStreamConnection()) kavo::error("PadFormQir session retry rejected padCode={}", getPadCode());
  openTimeMs = utils::getTimeInMilliseconds();
  reportPageEvent("phone_play_action", {{"label", "sessionLimitRetry"}});
}

// The answer does not matter: the box has only OK, and the window closes whatever is returned.
void PadFormQir::closeOnError(int result) {
  (void)result;
  Close(1);
}

void PadFormQir::onDelayTimeCb(int milliseconds) {
  nbase::PostTask(0, ToWeakCallback([this, milliseconds] { updateDelayBadge(milliseconds); }));
}

void PadFormQir::updateDelayBadge(int milliseconds) {
  // A delay posted before an error can arrive after it; streamDown keeps it from bringing back the
  // badge that handleSessionError has cleared.
  if (streamDown || !imagePadDelay || !labelPadDelay) return;
  // 89 ms is green, 90 to 149 yellow, and 150 or more red. Each red update also sends a page
  // event.
  if (milliseconds < 90) {
    imagePadDelay->SetBkImage(L"pad2/pad_delay_green.png");
    labelPadDelay->SetStateTextColor(ui::kControlStateNormal, L"delay_green");
  } else if (milliseconds >= 150) {
    imagePadDelay->SetBkImage(L"pad2/pad_delay_red.png");
    labelPadDelay->SetStateTextColor(ui::kControlStateNormal, L"delay_red");
    reportPageEvent("phone_delay_ge_150", {});
  } else {
    imagePadDelay->SetBkImage(L"pad2/pad_delay_yellow.png");
    labelPadDelay->SetStateTextColor(ui::kControlStateNormal, L"delay_yellow");
  }
  labelPadDelay->SetText(std::to_wstring(milliseconds) + L"ms");
}

void PadFormQir::showQualityMenu() {
  ::showQualityMenu(this, L"kavo/video_quality_menu.xml", ToWeakCallback([this](int level) { setVideoLevel(level); }));
}

// The session receives the level unchecked, but only 0 to 3 change the button and are reported.
// Level 4 would reach the session while the button keeps its text.
void PadFormQir::setVideoLevel(int level) {
  if (padControl) padControl->setVideoLevel(level);
  updateQualityButton(level);
  if (const QualityLevel* quality = qualityLevel(level)) reportPageEvent("phone_switch_quality", {{"label", quality->label}});
}

void PadFormQir::updateQualityButton(int level) {
  const QualityLevel* quality = qualityLevel(level);
  if (!quality) return;
  if (auto* button = ui::findControl<ui::Label>(this, L"btn_quality")) button->SetTextId(quality->textId);
}
