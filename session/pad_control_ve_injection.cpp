// Audio injection: the phone plays "/etc/blow.pcm" as its microphone while the window's blow
// tool is on. Enabling turns the phone's injection state on and then starts the injection;
// disabling stops it and turns the state off. One transition runs at a time; each step is
// confirmed by the engine or found out by a query, and every failure and time-out ends in one
// report to the window. Also the plain PC-microphone switch.
//
// The fields live under injectionLock_: the window's requests, the engine's callbacks and the
// delayed checks on worker thread 1 all change them. A delayed task carries the transition and
// the guard generation it was made for and does nothing once either has moved on.
#include <chrono>

#include "core/global_data.h"
#include "core/log.h"
#include "platform/base/thread_registry.h"
#include "session/pad_control_ve.h"
#include "session/volcano_session_window.h"

namespace {

constexpr const char* kInjectedFile = "/etc/blow.pcm";
constexpr int kCheckThread = 1;
// After a state change is sent, the engine has this long to confirm it before runInjectionCheck
// asks. The query then gets kStateTimeoutMs, so an enable that is never answered is given up after
// about 700 + 2500 = 3200 ms.
constexpr int kStateCheckMs = 700;
// START and STOP have no query to fall back on: a missing response goes straight to
// runInjectionTimeout.
constexpr int kResponseTimeoutMs = 3000;
constexpr int kStateTimeoutMs = 2500;

// A good enable runs 0, 1, 2, 0 and a good disable 0, 3, 4, 0. An enable that fails after its
// state request was accepted goes from 1 or 2 to 4, so the phone's state is turned off again
// before the failure is reported.
enum Transition { kIdle = 0, kEnabling = 1, kStartSent = 2, kStopSent = 3, kDisabling = 4 };

// Null and empty engine messages both give the fallback, so the window's report has a text.
std::string orDefault(const char* message, const std::string& fallback) {
  return message && *message ? std::string(message) : fallback;
}

}  // namespace

// Changes only when a transition finishes or is reset: it stays false until START is confirmed,
// and stays true while a stop is still under way.
bool PadControlVe::audioInjectionActive() const {
  std::lock_guard<std::mutex> hold(injectionLock_);
  return injectionActive_;
}

int PadControlVe::audioInjectionTransition() const {
  std::lock_guard<std::mutex> hold(injectionLock_);
  return injectionTransition_;
}

int PadControlVe::sendAudioInjectionEventToRemote(int command, const char* filePath) {
  const auto session = getSession();
  if (!session) {
    kavo::error("PadControlVe::sendAudioInjectionEventToRemote failed: session is null, cmd={}", command);
    // Negative like an engine failure, so the callers' single r < 0 test covers a missing session
    // too.
    return -1;
  }
  const int result = session->sendAudioInjectionEvent(command, filePath);
  kavo::info("PadControlVe::sendAudioInjectionEventToRemote cmd={} filePath={} result={}", command,
             filePath ? filePath : "<null>", result);
  return result;
}

int PadControlVe::setAudioInjectionState(bool enabled) {
  const auto session = getSession();
  if (!session) {
    kavo::error("PadControlVe::setAudioInjectionState failed: session is null, state={}", enabled);
    return -1;
  }
  const int result = session->setAudioInjectionEnabled(enabled);
  kavo::info("PadControlVe::setAudioInjectionState state={} result={}", enabled, result);
  return result;
}

// False means the request was not taken and no report follows: there is no session, or another
// transition is running. True means it was taken, not that it worked; the outcome goes to the
// window through finishAudioInjectionTransitionLocked, even when the first engine call fails at
// once.
bool PadControlVe::requestAudioInjection(bool enable) {
  if (!getSession()) {
    kavo::error("PadControlVe::requestAudioInjection failed: session is null, enable={}", enable);
    return false;
  }
  std::lock_guard<std::mutex> hold(injectionLock_);
  if (injectionTransition_ != kIdle) {
    kavo::info("PadControlVe::requestAudioInjection ignored: transition is pending, enable={}", enable);
    return false;
  }
  // Already in the wanted state: nothing is sent to the phone, but the window still gets its
  // report.
  if (enable == injectionActive_) {
    finishAudioInjectionTransitionLocked(injectionActive_, true,
                                         enable ? "audio injection is already active" : "audio injection is already inactive");
    return true;
  }
  injectionRetries_ = 0;
  pendingSuccess_ = true;
  pendingMessage_.clear();
  if (enable) {
    injectionTransition_ = kEnabling;
    const int r = setAudioInjectionState(true);
    if (r < 0) {
      finishAudioInjectionTransitionLocked(false, false, fmt::format("setAudioInjectionState(true) failed: {}", r));
    } else {
      scheduleInjectionTask(kEnabling, false, kStateCheckMs);
    }
  } else {
    // STOP goes out first; the phone's state is turned off only once onAudioInjectionResponse
    // confirms it.
    injectionTransition_ = kStopSent;
    const int r = sendAudioInjectionEventToRemote(0, nullptr);
    if (r < 0) {
      // The injection is still taken as running, so active stays true and a later disable request
      // is carried out instead of being answered as already inactive.
      finishAudioInjectionTransitionLocked(true, false, fmt::format("audio injection STOP failed: {}", r));
    } else {
      scheduleInjectionTask(kStopSent, true, kResponseTimeoutMs);
    }
  }
  return true;
}

// Called with injectionLock_ held, from either callback that can confirm the enabled state. The
// first one moves the transition on, so a second confirmation finds kStartSent and cannot send
// START twice. That move also disarms the delayed kEnabling tasks, though the guard stays the
// same.
void PadControlVe::sendStartCommandLocked() {
  if (injectionTransition_ != kEnabling) return;
  injectionTransition_ = kStartSent;
  const int r = sendAudioInjectionEventToRemote(1, kInjectedFile);
  if (r < 0) {
    beginAudioInjectionDisableLocked(false, fmt::format("audio injection START failed: {}", r));
  } else {
    scheduleInjectionTask(kStartSent, true, kResponseTimeoutMs);
  }
}

// Second half of a normal stop and also the way back from a failed enable. The success and message
// given here are kept until the phone's state is off, and only then reported. After a rejected
// START the window thus gets active false, success false and the reason for the rejection.
void PadControlVe::beginAudioInjectionDisableLocked(bool success, const std::string& message) {
  // Raised before the new check is scheduled, so that tasks from the previous step are dropped
  // while the new one carries the current generation.
  ++injectionGuard_;
  injectionTransition_ = kDisabling;
  injectionRetries_ = 0;
  pendingSuccess_ = success;
  pendingMessage_ = message;
  const int r = setAudioInjectionState(false);
  if (r < 0) {
    // The state may still be on, so it is reported as active and failed, with the original reason
    // in front of the new one.
    finishAudioInjectionTransitionLocked(true, false,
                                         fmt::format("{}; setAudioInjectionState(false) failed: {}", message, r));
  } else {
    scheduleInjectionTask(kDisabling, false, kStateCheckMs);
  }
}

// The common end of a transition: it drops the outstanding tasks, returns to idle and reports to
// the window if there is one. Requires injectionLock_, which is still held during the window call.
void PadControlVe::finishAudioInjectionTransitionLocked(bool active, bool success, const std::string& message) {
  ++injectionGuard_;
  injectionTransition_ = kIdle;
  injectionActive_ = active;
  injectionRetries_ = 0;
  pendingSuccess_ = true;
  // Cleared before message is used below, so a caller must not pass pendingMessage_ itself by
  // reference.
  pendingMessage_.clear();
  kavo::info("PadControlVe::finishAudioInjectionTransition active={} success={} msg={}", active, success, message);
  if (VolcanoSessionWindow* window = volcanoWindow()) window->postMicrophoneRecovery(active, success, message);
}

// Must be called under injectionLock_, since it reads the guard. With timeout false the task
// queries the state; with true it gives the step up. The weak pointer keeps a queued task from
// prolonging the object's life.
void PadControlVe::scheduleInjectionTask(int transition, bool timeout, int delayMs) {
  const std::uint64_t guard = injectionGuard_;
  nbase::PostDelayedTask(
      kCheckThread,
      [weak = weak_from_this(), transition, timeout, guard] {
        if (auto self = weak.lock()) {
          if (timeout) {
            self->runInjectionTimeout(transition, guard);
          } else {
            self->runInjectionCheck(transition, guard);
          }
        }
      },
      std::chrono::milliseconds(delayMs));
}

void PadControlVe::runInjectionCheck(int t, std::uint64_t guard) {
  std::lock_guard<std::mutex> hold(injectionLock_);
  // The guard catches a later attempt that is back in the same transition; the transition number
  // catches a step that moved on without raising the guard.
  if (guard != injectionGuard_ || t != injectionTransition_) return;
  const auto session = getSession();
  if (!session) {
    // With the session gone nothing more can be sent. An interrupted enable is reported as
    // inactive, an interrupted disable as still active.
    finishAudioInjectionTransitionLocked(t == kDisabling, false, "session closed while changing audio injection state");
    return;
  }
  const int r = session->queryAudioInjectionState();
  kavo::info("PadControlVe::getAudioInjectionState fallback transition={} result={}", t, r);
  if (r >= 0) {
    // The answer comes through onGetAudioInjectionState; this task covers the case that it never
    // does.
    scheduleInjectionTask(t, true, kStateTimeoutMs);
  } else if (t == kEnabling) {
    // The enable request may have taken effect although the query failed, so the state is turned
    // off rather than left unknown.
    beginAudioInjectionDisableLocked(false, fmt::format("getAudioInjectionState while enabling failed: {}", r));
  } else {
    finishAudioInjectionTransitionLocked(true, false, fmt::format("getAudioInjectionState while disabling failed: {}", r));
  }
}

void PadControlVe::runInjectionTimeout(int t, std::uint64_t guard) {
  std::lock_guard<std::mutex> hold(injectionLock_);
  if (guard != injectionGuard_ || t != injectionTransition_) return;
  switch (t) {
    case kEnabling:
      beginAudioInjectionDisableLocked(false, "audio injection state enable timed out");
      break;
    case kStartSent:
      // Only the response is missing: the phone may be playing the file already, so STOP is sent
      // before its state is turned off. The result is not awaited.
      sendAudioInjectionEventToRemote(0, nullptr);
      beginAudioInjectionDisableLocked(false, "audio injection START response timed out");
      break;
    case kStopSent:
      // Without a confirmed STOP the injection still counts as active, which lets the window ask
      // again.
      finishAudioInjectionTransitionLocked(true, false, "audio injection STOP response timed out");
      break;
    case kDisabling:
      finishAudioInjectionTransitionLocked(true, false, "audio injection state disable timed out");
      break;
    default:
      break;
  }
}

// Result 1 is success and any other value a failure. The response does not say which command it
// answers; the transition decides that, and outside kStartSent and kStopSent it is only logged.
void PadControlVe::onAudioInjectionResponse(int result, const char* message) {
  if (result == 1) {
    kavo::info("PadControlVe::onAudioInjectionResponse success result={} msg={}", result, engineText(message));
  } else {
    kavo::error("PadControlVe::onAudioInjectionResponse failed result={} msg={}", result, engineText(message));
  }
  std::lock_guard<std::mutex> hold(injectionLock_);
  if (injectionTransition_ == kStartSent) {
    if (result == 1) {
      finishAudioInjectionTransitionLocked(true, true, orDefault(message, "audio injection started"));
    } else {
      beginAudioInjectionDisableLocked(false, orDefault(message, "audio injection START was rejected"));
    }
  } else if (injectionTransition_ == kStopSent) {
    if (result == 1) {
      // STOP is only half of the disable; the window hears of the success once the state is off as
      // well.
      beginAudioInjectionDisableLocked(true, "audio injection stopped");
    } else {
      finishAudioInjectionTransitionLocked(true, false, orDefault(message, "audio injection STOP was rejected"));
    }
  }
}

void PadControlVe::onAudioInjectionStateChanged(const char* callUserId, bool state, int code, const char* message) {
  kavo::info("PadControlVe::onAudioInjectionStateChanged callUserId={} state={} code={} msg={}", engineText(callUserId),
             state, code, engineText(message));
  // The user is read and the id text built before injectionLock_ is taken, so neither is done
  // while holding it.
  const std::int64_t userId = GlobalData::instance().readUser([](const UserInfo& u) { return u.userId; });
  const std::string localUserId = userId > 0 ? currentUserIdText() : std::string();
  std::lock_guard<std::mutex> hold(injectionLock_);
  const int t = injectionTransition_;
  // In the other transitions the state is not being waited for, so a late or repeated notice
  // changes nothing.
  if (t != kEnabling && t != kDisabling) return;
  if (code != 0) {
    if (t == kEnabling) {
      beginAudioInjectionDisableLocked(false, orDefault(message, fmt::format("enable audio injection state failed: {}", code)));
    } else {
      finishAudioInjectionTransitionLocked(true, false,
                                           orDefault(message, fmt::format("disable audio injection state failed: {}", code)));
    }
    return;
  }
  if (userId <= 0) {
    kavo::error("PadControlVe::onAudioInjectionStateChanged failed: user info is null");
    if (t == kEnabling) {
      beginAudioInjectionDisableLocked(false, "user info is unavailable");
    } else {
      finishAudioInjectionTransitionLocked(true, false, "user info is unavailable");
    }
    return;
  }
  // A change made under another user id does not confirm this one. The transition stays open, and
  // its delayed check still queries the state.
  if (!callUserId || localUserId != callUserId) {
    kavo::info("PadControlVe::onAudioInjectionStateChanged ignored: localUserId={} callUserId={}", localUserId,
               engineText(callUserId));
    return;
  }
  // A notice with the opposite state matches neither branch and is left to the delayed check.
  if (t == kEnabling && state) {
    sendStartCommandLocked();
  } else if (t == kDisabling && !state) {
    // The conditional builds a new string, so the message survives the clearing of pendingMessage_
    // inside the call. The success flag is the one the disable began with, false when it cleans up
    // after a failed enable.
    finishAudioInjectionTransitionLocked(false, pendingSuccess_,
                                         pendingMessage_.empty() ? "audio injection state disabled" : pendingMessage_);
  }
}

// The answer to runInjectionCheck's query. Unlike the change notice it carries no user id, so the
// state alone decides.
void PadControlVe::onGetAudioInjectionState(bool state, int code, const char* message) {
  kavo::info("PadControlVe::onGetAudioInjectionState state={} code={} msg={}", state, code, engineText(message));
  std::lock_guard<std::mutex> hold(injectionLock_);
  const int t = injectionTransition_;
  if (t != kEnabling && t != kDisabling) return;
  if (code != 0) {
    if (t == kEnabling) {
      beginAudioInjectionDisableLocked(
          false, orDefault(message, fmt::format("get audio injection state while enabling failed: {}", code)));
    } else {
      finishAudioInjectionTransitionLocked(
          true, false, orDefault(message, fmt::format("get audio injection state while disabling failed: {}", code)));
    }
    return;
  }
  if (t == kDisabling && !state) {
    finishAudioInjectionTransitionLocked(false, pendingSuccess_,
                                         pendingMessage_.empty() ? "audio injection state disabled" : pendingMessage_);
    return;
  }
  if (t == kEnabling && state) {
    sendStartCommandLocked();
    return;
  }
  // The state has not moved yet: ask once more.
  if (injectionRetries_ < 1) {
    ++injectionRetries_;
    const bool enabling = t == kEnabling;
    const int r = setAudioInjectionState(enabling);
    kavo::info(enabling ? "PadControlVe::onGetAudioInjectionState retry enable attempt={} result={}"
                        : "PadControlVe::onGetAudioInjectionState retry disable attempt={} result={}",
               injectionRetries_, r);
    if (r >= 0) {
      scheduleInjectionTask(t, false, kStateCheckMs);
      return;
    }
  }
  if (t == kDisabling) {
    // The phone still reports the state as on, so the injection stays active here; a failed enable
    // instead goes through a disable first.
    finishAudioInjectionTransitionLocked(true, false, "cloud audio injection state did not become disabled");
  } else {
    beginAudioInjectionDisableLocked(false, "cloud audio injection state did not become enabled");
  }
}

// Clears the injection without waiting for the engine and without a report to the window. The
// raised guard drops the queued tasks, and late callbacks find the idle transition and do nothing.
// getSession takes sessionLock_ inside injectionLock_ here, so code holding sessionLock_ must not
// take injectionLock_.
void PadControlVe::resetAudioInjection() {
  std::lock_guard<std::mutex> hold(injectionLock_);
  ++injectionGuard_;
  if (const auto session = getSession()) {
    session->stopAudioCapture();
    // Also true in mid-transition, when the phone may be on although injectionActive_ is still
    // false. STOP precedes the state change, as in a normal disable.
    if (injectionActive_ || injectionTransition_ != kIdle) {
      session->sendAudioInjectionEvent(0, nullptr);
      session->setAudioInjectionEnabled(false);
    }
  }
  injectionTransition_ = kIdle;
  injectionActive_ = false;
  injectionRetries_ = 0;
  pendingSuccess_ = true;
  pendingMessage_.clear();
}

// True means that capture was requested on a live session, not that the microphone is running. The
// injection fields are neither read nor changed.
bool PadControlVe::startVoice() {
  const auto session = getSession();
  if (!session) {
    kavo::error("PadControlVe::startVoice failed: session is null, padCode={}", padCode());
    return false;
  }
  session->startAudioCapture();
  kavo::info("PadControlVe::startVoice requested, padCode={}", padCode());
  return true;
}

bool PadControlVe::stopVoice() {
  const auto session = getSession();
  if (!session) {
    kavo::error("PadControlVe::stopVoice failed: session is null, padCode={}", padCode());
    return false;
  }
  session->stopAudioCapture();
  kavo::info("PadControlVe::stopVoice requested, padCode={}", padCode());
  return true;
}
