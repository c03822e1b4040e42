/*
 * Turns a backend's error code into one of five kinds, and the kind into its row of a fixed table
 * that says what to retry and which box to show. RetryBudget is separate from the table: it gives
 * the wait before each automatic try and refuses when a burst is used up.
 */
#include "session/session_error_policy.h"

#include <algorithm>
#include <array>

#include "core/device_helpers.h"
#include "platform/base/clock.h"
#include "platform/vendor/baidu/sw_player.h"
#include "platform/vendor/qiracore/qiracore.h"
#include "platform/vendor/volcano/ve_engine.h"

namespace {

// The row is found by the kind's number, so the rows must stay in the order of SessionErrorKind,
// with one for each kind.
constexpr std::array<SessionErrorPolicy, 5> kPolicies = {{
    {SessionErrorKind::refused, SessionRetry::none, SessionBox::offersRetry, false},
    {SessionErrorKind::credentials, SessionRetry::renewAndRestart, SessionBox::none, true},
    {SessionErrorKind::lost, SessionRetry::none, SessionBox::closesWindow, false},
    {SessionErrorKind::closed, SessionRetry::none, SessionBox::closesWindow, false},
    {SessionErrorKind::failed, SessionRetry::none, SessionBox::closesWindow, false},
}};

// Codes the Qiracore session itself reports: no phone client, disconnected, closed.
constexpr int kQiracoreNoClient = -1;
constexpr int kQiracoreDisconnected = -2;
constexpr int kQiracoreClosed = -3;
// The Qiracore session's idle time-out.
constexpr int kQiracoreIdleTimeout = 0x30006;
// The Baidu library's "phone expired" code.
constexpr int kBaiduPhoneExpired = 196626;

}  // namespace

SessionErrorKind sessionErrorKind(SessionBackend backend, int code) {
  // Asked before the backend's own codes, so a session limit is a refusal whichever backend
  // reports it.
  if (utils::isSessionLimitError(code)) return SessionErrorKind::refused;
  switch (backend) {
    case SessionBackend::volcano:
      switch (code) {
        case kVeErrorToken: return SessionErrorKind::credentials;
        case kVeErrorConnect: return SessionErrorKind::lost;
        case kVeErrorIdle:
        case kVeErrorPhoneOff: return SessionErrorKind::closed;
        default: return SessionErrorKind::failed;
      }
    case SessionBackend::baidu:
      switch (code) {
        case kSWTokenExpired: return SessionErrorKind::credentials;
        case kSWConnectionLost: return SessionErrorKind::lost;
        case kSWIdleTimeout:
        case kSWPhoneOff:
        case kBaiduPhoneExpired: return SessionErrorKind::closed;
        default: return SessionErrorKind::failed;
      }
    case SessionBackend::qiracore:
      switch (code) {
        case qiracore::kErrorToken: return SessionErrorKind::credentials;
        case qiracore::kErrorConnect:
        case kQiracoreDisconnected: return SessionErrorKind::lost;
        case kQiracoreIdleTimeout:
        case kQiracoreClosed: return SessionErrorKind::closed;
        case kQiracoreNoClient:
        default: return SessionErrorKind::failed;
      }
  }
  // Reached just for a backend value outside the three cases.
  return SessionErrorKind::failed;
}

const SessionErrorPolicy& sessionErrorPolicy(SessionErrorKind kind) {
  return kPolicies[static_cast<std::size_t>(kind)];
}

// Calls at 0, 100, 700 and 1800 ms give waits of 0, 500 and 1000 ms, then none; the call after
// that starts a new burst with 0.
std::optional<std::int64_t> RetryBudget::next(std::int64_t nowMs) {
  std::erase_if(recent_, [nowMs](std::int64_t at) { return nowMs - at > kBurstWindowMs; });
  if (static_cast<int>(recent_.size()) >= kMaxBurst) {
    recent_.clear();
    return std::nullopt;
  }
  const std::int64_t wait = recent_.empty() ? 0 : kFirstBackOffMs << (recent_.size() - 1);
  // The time of the planned try is stored, not that of the call, so the window is measured from
  // when the try is due.
  recent_.push_back(nowMs + wait);
  return wait;
}

std::optional<std::int64_t> RetryBudget::next() {
  return next(std::chrono::duration_cast<std::chrono::milliseconds>(nbase::GetClock().Now().time_since_epoch()).count());
}
