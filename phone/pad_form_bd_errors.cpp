// The Baidu phone window's stream outcome: entering the phone, errors and their boxes, the
// stream's start and end records and the hand-back of the stream to the device card.
#include <cerrno>
#include <cstdlib>

#include "core/device_helpers.h"
#include "core/global_data.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "devices/pad_card_item.h"
#include "phone/pad_form_bd.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "session/pad_control_bd.h"
#include "telemetry/quality_session.h"
#include "telemetry/telemetry_reporter.h"
#include "video/video_box_bd.h"

namespace {

// Names the store passed along with every event this window sends through reportEvent below.
constexpr const char* kPageStore = "kavo-page-log";
// Codes that choose their own box in showCodeBox. The idle timeout also decides the end reason of
// a stream record, and the disconnected code doubles as the answer when a restart after a refused
// token cannot begin.
constexpr int kIdleTimeout = 196614;
constexpr int kDisconnected = 196621;
constexpr int kExpired = 196626;
constexpr int kReconnectTimedOut = 262254;
constexpr int kBaiduSupplier = 1;

// A view state that does not exist yet counts as no sync, and so does any value other than 1.
bool syncOn() {
  const auto& view = GlobalData::instance().viewState();
  return view && view->syncRunning == 1;
}

// Takes milliseconds but formats whole seconds, so the fraction is dropped: 1999 is formatted as
// second 1.
std::string formatted(std::int64_t milliseconds) { return utils::wideToUtf8(utils::formatDateTime(milliseconds / 1000)); }

// True when the phone was authorised to the signed-in account.
bool authorisedToUser(const std::string& authorizedUserId) {
  if (authorizedUserId.empty()) return false;
  // strtoll sets errno on overflow but leaves it alone on success, so an old ERANGE would reject a
  // good id unless it is cleared first.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(authorizedUserId.c_str(), &end, 10);
  // The id must be a number to its last character: "12a" stops at the "a" and is refused, as is
  // text without digits or a value too large for long long.
  if (end == authorizedUserId.c_str() || *end != '\0' || errno == ERANGE) return false;
  // The library's thread reads the session user under its lock.
  return GlobalData::instance().readUser([](const UserInfo& user) { return user.userId; }) == value;
}

}  // namespace

bool PadFormBD::isSessionLimitCode(int code) { return code == 196613 || code == 196646 || code == 196809; }

// The start and end records of one stream share a streamId, because both build it from the pad
// code and m_bigStreamStartTime. Callers therefore reset the start time after this call, not
// before.
void PadFormBD::reportStreamRecord(StreamRecord kind, int code) {
  if (!m_padInfo) return;
  const std::int64_t start = m_bigStreamStartTime;
  const std::int64_t now = utils::getTimeInMilliseconds();
  TelemetryReporter::Params params{
      {"userId", std::to_string(m_padInfo->userId)},
      {"equipmentId", std::to_string(m_padInfo->equipmentId)},
      {"padCode", m_padInfo->padCode},
      {"configCode", m_padInfo->configCode},
      {"supplierType", m_padInfo->supplierType},
      {"streamId", m_padInfo->padCode + "_" + std::to_string(start)},
      {"startTime", formatted(start)},
      {"controlType", syncOn() ? "1" : "2"},
      {"clientType", "pc"},
  };
  if (kind == StreamRecord::Start) {
    params["eventTime"] = formatted(start);
    params["streamType"] = "start";
  } else {
    params["eventTime"] = formatted(now);
    params["streamType"] = "end";
    params["endTime"] = formatted(now);
    // The duration keeps the milliseconds that the formatted times lose: a start at 1000 and an
    // end at 4500 give "3500".
    params["duration"] = std::to_string(now - start);
    // A close by the window wins whatever the code. Among failures the idle timeout has its own
    // reason, and every other code counts as a disconnection.
    params["endReason"] = kind == StreamRecord::Closed ? "主动" : code == kIdleTimeout ? "超时" : "断连";
  }
  services.reporter().reportEvent("StreamEvent", params, kPageStore);
}

void PadFormBD::onSuccessCb() {
  if (!m_padInfo) return;
  services.reporter().reportEvent("ON_EVENT_ENTER_POD",
                                  {{"padCode", m_padInfo->padCode},
                                   {"content", "baidu"},
                                   {"status", "1"},
                                   {"equipmentId", std::to_string(m_padInfo->equipmentId)}},
                                  kPageStore);
  // The screenshot is requested for a phone authorised to the signed-in user; an empty or
  // malformed id skips it.
  if (authorisedToUser(m_padInfo->authorizedUserId)) reqAntiFraudScreenshot(m_padInfo->padCode);
}

void PadFormBD::onErrorCb(int, const std::wstring&, void*) {}

// Marks the stream as down and sends the telemetry at once, then leaves the box to a posted task.
// It works without pad info too, in which case the pad events are left out.
void PadFormBD::onErrorCb(int code) {
  kavo::debug("PadFormBD::onErrorCb code={}", code);
  streamDown = true;
  clearDelayBadge();
  // Has to come before the start time is zeroed below, since the failure report carries it. The
  // equipment id falls back to 0 without pad info.
  services.qualitySession().reportStreamFailure(kBaiduSupplier, getPadCode(), m_padInfo ? m_padInfo->equipmentId : 0,
                                                firstFrameShown, code, m_bigStreamStartTime, code == kIdleTimeout);
  if (m_padInfo) {
    services.reporter().reportEvent("ON_EVENT_ENTER_POD_ERR",
                                    {{"padCode", m_padInfo->padCode},
                                     {"content", "baidu"},
                                     {"status", "2"},
                                     {"failReason", std::to_string(code)},
                                     {"equipmentId", std::to_string(m_padInfo->equipmentId)}},
                                    kPageStore);
  }
  // Zeroing the start time marks the end record as sent, so a later reportStreamClose, or a second
  // error, does not send another for the same stream.
  if (m_bigStreamStartTime > 0) {
    reportStreamRecord(StreamRecord::Failed, code);
    m_bigStreamStartTime = 0;
  }
  // The weak callback drops the box if the window object is gone before the task runs.
  nbase::PostTask(0, ToWeakCallback([this, code] { showErrorBox(code); }));
}

// Decides between a silent restart and a box. Codes whose policy is renewAndRestart use up the
// waits of tokenRetries first; when no wait is left they fall through to the box like any other
// code.
void PadFormBD::showErrorBox(int code) {
  if (!IsWindow()) return;
  const SessionErrorPolicy& policy = sessionErrorPolicy(SessionBackend::baidu, code);
  if (policy.retry == SessionRetry::renewAndRestart) {
    // A token the service no longer takes: a fresh one, a few times, before the box.
    if (const auto wait = tokenRetries.next()) {
      // The card shows the large stream during the wait and the restart; the flag is taken back
      // when the restart fails or a box is shown instead.
      showLargeStreamOnCard(true);
      kavo::info("PadFormBD token refused, restarting padCode={} waitMs={}", getPadCode(), *wait);
      nbase::PostDelayedTask(0, ToWeakCallback([this] {
                               // When the restart cannot even begin, the user gets the
                               // disconnected box with its reconnect button instead of the
                               // original code.
                               if (restartLargeStreamConnection()) return;
                               showLargeStreamOnCard(false);
                               showCodeBox(kDisconnected);
                             }),
                             std::chrono::milliseconds(*wait));
      return;
    }
  }
  showLargeStreamOnCard(false);
  showCodeBox(code);
}

// Maps a code to its box and its answer: the idle and disconnected boxes can reconnect, the
// session limit box can retry, and the remaining ones close the window.
void PadFormBD::showCodeBox(int code) {
  const HWND owner = GetHWND();
  // Adapts a member function taking an int to the box's callback type. The weak wrapper makes an
  // answer given after the window is destroyed do nothing.
  auto bound = [this](void (PadFormBD::*answer)(int, bool)) {
    return ToWeakCallback([this, answer](nim_comp::MsgBoxRet result, bool dontRemind) {
      (this->*answer)(static_cast<int>(result), dontRemind);
    });
  };
  // Ignores which button was pressed, so dismissing the box closes the window as well.
  const auto closeOnAnswer = ToWeakCallback([this](nim_comp::MsgBoxRet, bool) { Close(1); });
  if (code == kIdleTimeout) {
    nim_comp::ShowIdleTimeoutMsgBox(owner, bound(&PadFormBD::onIdleReconnect), false);
  } else if (code == kDisconnected) {
    nim_comp::ShowMsgBox(owner, bound(&PadFormBD::onSessionReconnect), L"云机已断开连接，请点击重连", false, L"系统提示",
                         false, L"重连", false, L"退出", false);
  } else if (isSessionLimitCode(code)) {
    // Yes frees a session and tries again; any other result leaves the window as it is.
    nim_comp::ShowMsgBox(
        owner,
        ToWeakCallback([this](nim_comp::MsgBoxRet result, bool) {
          if (result == nim_comp::kMsgBtnYes) freeSessionAndRetry();
        }),
        utils::sessionLimitMessage(), false, L"提示", false, L"重试", false, L"", false, false, true);
  } else if (code == kExpired) {
    nim_comp::ShowMsgBox(owner, closeOnAnswer, L"云手机已到期，请尽快续费", false, L"提示", false, L"STRING_OK", true, L"",
                         false);
  } else if (code == kReconnectTimedOut) {
    nim_comp::ShowMsgBox(owner, closeOnAnswer, L"您的网络状况不太好，重连超时", false, L"提示", false, L"STRING_OK", true,
                         L"", false);
  } else {
    // Codes without a text of their own end here, with the number in the message so the user can
    // report it.
    nim_comp::ShowMsgBox(owner, closeOnAnswer, L"云手机发生错误，请重新连接，错误码：" + std::to_wstring(code), false,
                         L"提示", false, L"STRING_OK", true, L"", false);
  }
}

// Ends the window's use of the stream: touches are cancelled while the session is still attached,
// the pad's window marks are cleared, the session goes back to the card, and the closing record is
// sent if one is due.
void PadFormBD::reportStreamClose() {
  cancelTouches();
  if (!m_padInfo) return;
  m_padInfo->largeWindowOpen = false;
  m_padInfo->largeWindowStamp = 0;
  // Stands before the start time check because the session must go back even after an error, when
  // the start time is already 0 and the function returns early.
  if (padControl) handBackStream();

  if (m_bigStreamStartTime <= 0) {
    kavo::debug("[StreamEvent BD] m_bigStreamStartTime is 0, skip reporting (already reported in onErrorCb)");
    return;
  }
  const std::int64_t now = utils::getTimeInMilliseconds();
  kavo::info("[StreamEvent BD] Close - padCode:{}, startTime:{}, endTime:{}, duration:{}ms", m_padInfo->padCode,
             formatted(m_bigStreamStartTime), formatted(now), now - m_bigStreamStartTime);
  reportStreamRecord(StreamRecord::Closed, 0);
  // A repeated call then finds no open stream and sends no second end record.
  m_bigStreamStartTime = 0;
}

// Points the session back at the device card, or stops it when the card cannot take the picture.
// The display is settled first, and everything after it depends on whether it is null.
void PadFormBD::handBackStream() {
  PadCardItem* card = padControl->getPadCardItem();
  // Each condition alone keeps the stream off the card: abnormal mode, an operation prompt, a
  // pending replacement, or an abnormal pad.
  const bool mayGoBack = !abnormalMode && m_padInfo->operationPrompt() == 0 && !m_padInfo->oversoldReplacementPending &&
                         !utils::isPadAbnormal(m_padInfo);
  VideoDisplay* display = nullptr;
  // The cast yields null when the card's box is not a Baidu video box, which then takes the same
  // path as having no card.
  if (mayGoBack && card) display = dynamic_cast<ui::VideoBoxBD*>(card->getDisplayBox());

  // The session stops drawing into this window and drops its pointer to it before any player is
  // released or started below.
  padControl->changeDisplay(display);
  padControl->setLargeFlow(false);
  padControl->setPadBase(nullptr);
  padControl->setMuteFlags(false, padControl->isAudioMuted());
  padControl->updateCardItem();

  if (display) {
    // A running macro replay or group sync keeps the control stream, drawing into the card.
    if (padControl->hasControlPlayer() && !m_padInfo->macroRunning && !syncOn()) padControl->releaseControlPlayer();
    // An existing preview player is just redirected to the card. Without one, a new start is
    // needed unless a control player was kept, which already draws into the card through
    // changeDisplay.
    if (padControl->hasPreviewPlayer()) {
      padControl->changeSyncDisplay(display);
    } else if (!padControl->hasControlPlayer()) {
      padControl->markIdle();
      padControl->start2();
    }
  } else {
    // With nowhere to draw, the sync display is detached before the session is stopped.
    padControl->changeSyncDisplay(nullptr);
    padControl->stop2();
  }
}
