// The idle auto-recycle time: the value this client wants, the value the phone really uses,
// who set it and a generation, so that late or foreign answers are recognised and the window
// can react to another client's override. Everything under recycleLock_; the observer is
// called after the lock is released, with a copy.
#include "core/log.h"
#include "session/pad_control_ve.h"

namespace {

using Snapshot = AutoRecycleStateSnapshot;

// The names stand in the order of the state values; a new state needs a name here and a wider
// range check, else it is logged as "unknown".
const char* stateName(int state) {
  static const char* const kNames[] = {"unknown", "pending", "applied", "overridden", "failed"};
  return state >= 0 && state <= 4 ? kNames[state] : "unknown";
}

const char* sourceName(int source) {
  static const char* const kNames[] = {"unknown", "self", "external"};
  return source >= 0 && source <= 2 ? kNames[source] : "unknown";
}

}  // namespace

AutoRecycleStateSnapshot PadControlVe::getAutoRecycleState() const {
  std::lock_guard<std::mutex> hold(recycleLock_);
  return recycle_;
}

// The generation rises when the state, the source or a counted number of seconds really changes.
// Callers compare it before and after to decide whether the observer is called. With secondsCount
// false the effective time is kept, as a failed request says nothing about it.
void PadControlVe::updateRecycle(int state, int source, int seconds, bool secondsCount) {
  // Under recycleLock_; the caller calls the observer once it has let go of the lock.
  const bool changed = state != recycle_.state || source != recycle_.source ||
                       (secondsCount && seconds != recycle_.effectiveSeconds);
  recycle_.state = state;
  recycle_.source = source;
  if (secondsCount) recycle_.effectiveSeconds = seconds;
  if (changed) ++recycle_.generation;
}

// Records the wish as pending before asking the engine, so that an answer arriving during the call
// finds it. Without a session it still returns true: the wish stays pending, and
// restoreAutoRecycleOnJoin sends it later.
bool PadControlVe::setAutoRecycleTime(int seconds) {
  if (seconds < 1) {
    kavo::error("Volcano auto-recycle set rejected desiredSeconds={}", seconds);
    return false;
  }
  // Also kept outside the snapshot, as the fallback for joining and starting while the snapshot
  // has no wish.
  desiredRecycleSeconds_ = seconds;
  Snapshot copy;
  std::function<void(const Snapshot&)> observer;
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> hold(recycleLock_);
    // An answer to a query made before this wish then counts as stale.
    recycleQueryPending_ = false;
    recycle_.desiredSeconds = seconds;
    recycle_.state = Snapshot::kPending;
    recycle_.source = Snapshot::kSelf;
    // Raised even when the same value is set again, so each accepted call reaches the observer.
    generation = ++recycle_.generation;
    copy = recycle_;
    observer = recycleObserver_;
  }
  // recycleLock_ is not recursive: an observer that calls getAutoRecycleState would deadlock if it
  // were called under the lock.
  if (observer) observer(copy);
  const auto session = getSession();
  const int r = session ? session->setAutoRecycleSeconds(seconds) : 0;
  kavo::info("Volcano auto-recycle set requested desiredSeconds={} sessionPresent={} sdkResult={} generation={}", seconds,
             session != nullptr, r, generation);
  if (r >= 0) return true;
  bool changed = false;
  {
    std::lock_guard<std::mutex> hold(recycleLock_);
    // The lock was free during the engine call, so an answer or a newer wish may have come in. The
    // failure is recorded just when this very request is still pending.
    if (recycle_.generation == generation && recycle_.desiredSeconds == seconds && recycle_.state == Snapshot::kPending) {
      const std::uint64_t before = recycle_.generation;
      updateRecycle(Snapshot::kFailed, Snapshot::kSelf, seconds, false);
      changed = recycle_.generation != before;
      copy = recycle_;
      observer = recycleObserver_;
    }
  }
  if (changed && observer) observer(copy);
  return false;
}

// One query at a time. True means that the engine took the request; the value itself comes through
// onAutoRecycleQueryResult.
bool PadControlVe::queryAutoRecycleTime() {
  const auto session = getSession();
  if (!session) {
    kavo::info("Volcano auto-recycle query skipped sessionPresent=false");
    return false;
  }
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> hold(recycleLock_);
    if (recycleQueryPending_) {
      kavo::info("Volcano auto-recycle query skipped pending=true stateGeneration={}", recycleQueryGeneration_);
      return false;
    }
    // Set before the engine is asked, else an answer that came during the call would look stale.
    recycleQueryPending_ = true;
    generation = recycleQueryGeneration_ = recycle_.generation;
  }
  const int r = session->queryAutoRecycleSeconds();
  if (r < 0) {
    std::lock_guard<std::mutex> hold(recycleLock_);
    // After a refused request the flag must go, or later queries would be skipped. The generation
    // check leaves a query made for a newer state alone.
    if (recycleQueryPending_ && recycleQueryGeneration_ == generation) recycleQueryPending_ = false;
  }
  kavo::info("Volcano auto-recycle query requested sdkResult={} stateGeneration={}", r, generation);
  return r >= 0;
}

// Sorts a change by who made it. An empty caller is logged as unknown but takes the same branches
// as another client.
void PadControlVe::onAutoRecycleChanged(const char* callUserId, int code, int seconds) {
  const std::string caller = callUserId ? callUserId : "";
  const int source = caller.empty() ? Snapshot::kSourceUnknown
                     : caller == userIdText() ? Snapshot::kSelf
                                              : Snapshot::kExternal;
  bool current = true, changed = false;
  Snapshot copy;
  std::function<void(const Snapshot&)> observer;
  {
    std::lock_guard<std::mutex> hold(recycleLock_);
    const std::uint64_t before = recycle_.generation;
    if (code != 0) {
      // An error counts just against our own pending request. Seconds of 0 or less are taken as
      // not naming a value; a positive value must match the wish.
      if (source == Snapshot::kSelf && recycle_.state == Snapshot::kPending &&
          (seconds <= 0 || seconds == recycle_.desiredSeconds)) {
        updateRecycle(Snapshot::kFailed, Snapshot::kSelf, seconds, false);
      } else {
        current = false;
      }
    } else if (source == Snapshot::kSelf) {
      // After setting 300 and then 600, a late answer for 300 is ignored and the one for 600 makes
      // the state applied.
      if (seconds == recycle_.desiredSeconds) {
        updateRecycle(Snapshot::kApplied, Snapshot::kSelf, seconds, true);
      } else {
        current = false;
      }
    } else if (seconds == recycle_.desiredSeconds) {
      // Someone else chose the value we want. An applied state stays applied and a pending one
      // goes on waiting for our own answer; any other state becomes unknown, as our request is not
      // what was confirmed.
      const int state = recycle_.state == Snapshot::kApplied   ? Snapshot::kApplied
                        : recycle_.state == Snapshot::kPending ? Snapshot::kPending
                                                               : Snapshot::kUnknown;
      updateRecycle(state, state == Snapshot::kPending ? recycle_.source : source, seconds, true);
    } else {
      updateRecycle(Snapshot::kOverridden, source, seconds, true);
    }
    changed = recycle_.generation != before;
    copy = recycle_;
    observer = recycleObserver_;
  }
  kavo::info("Volcano auto-recycle changed source={} code={} effectiveSeconds={} desiredSeconds={} state={}",
             sourceName(source), code, seconds, copy.desiredSeconds, stateName(copy.state));
  if (!current) {
    kavo::info("Volcano auto-recycle non-current callback ignored source={} code={} callbackSeconds={} desiredSeconds={}",
               sourceName(source), code, seconds, copy.desiredSeconds);
  }
  if (changed && observer) observer(copy);
}

// Takes in the value the phone uses. A query tells the value but not who set it, so the source is
// kept where it is known and is otherwise unknown.
void PadControlVe::onAutoRecycleQueryResult(int code, int seconds) {
  bool stale = false, changed = false;
  Snapshot copy;
  std::function<void(const Snapshot&)> observer;
  {
    std::lock_guard<std::mutex> hold(recycleLock_);
    // The answer is for an older state if the generation has moved since the query was sent.
    stale = !recycleQueryPending_ || recycleQueryGeneration_ != recycle_.generation;
    // Cleared for stale and failed answers too, so that the next query can go out.
    recycleQueryPending_ = false;
    const std::uint64_t before = recycle_.generation;
    if (!stale && code == 0) {
      if (recycle_.state == Snapshot::kPending) {
        // A pending request is settled by its own answer, not by a query; here just the effective
        // time is updated.
        updateRecycle(Snapshot::kPending, recycle_.source, seconds, true);
      } else if (seconds == recycle_.desiredSeconds) {
        if (recycle_.state == Snapshot::kApplied) {
          updateRecycle(Snapshot::kApplied, recycle_.source, seconds, true);
        } else {
          // For example, an override that has gone back to the wanted value: the value fits, but
          // nothing shows that our request set it.
          updateRecycle(Snapshot::kUnknown, Snapshot::kSourceUnknown, seconds, true);
        }
      } else {
        const int source = recycle_.state == Snapshot::kOverridden ? recycle_.source : Snapshot::kSourceUnknown;
        updateRecycle(Snapshot::kOverridden, source, seconds, true);
      }
    }
    changed = recycle_.generation != before;
    copy = recycle_;
    observer = recycleObserver_;
  }
  kavo::info("Volcano auto-recycle query result code={} effectiveSeconds={} desiredSeconds={} state={}", code, seconds,
             copy.desiredSeconds, stateName(copy.state));
  if (stale) {
    kavo::info("Volcano auto-recycle stale query result ignored code={} effectiveSeconds={} stateGeneration={}", code,
               seconds, copy.generation);
  }
  if (changed && observer) observer(copy);
}

// A new observer is told the current state at once if there has been any change so far. A call
// that copied the old observer before the swap may still reach it afterwards.
void PadControlVe::setAutoRecycleObserver(std::function<void(const AutoRecycleStateSnapshot&)> observer) {
  Snapshot copy;
  {
    std::lock_guard<std::mutex> hold(recycleLock_);
    recycleObserver_ = observer;
    copy = recycle_;
  }
  if (observer && copy.generation > 0) observer(copy);
}

// Another client's override survives a reconnect; otherwise our wish is sent again. The query
// comes last because setAutoRecycleTime cancels one that is pending.
void PadControlVe::restoreAutoRecycleOnJoin() {
  Snapshot copy = getAutoRecycleState();
  if (copy.state == Snapshot::kOverridden) {
    kavo::info("Volcano auto-recycle reconnect preserves effectiveSeconds={} desiredSeconds={} source={}",
               copy.effectiveSeconds, copy.desiredSeconds, sourceName(copy.source));
  } else {
    setAutoRecycleTime(copy.desiredSeconds > 0 ? copy.desiredSeconds : desiredRecycleSeconds_.load());
  }
  queryAutoRecycleTime();
}

// The start uses the same choice as a reconnect: an override's effective time comes before our own
// wish.
int PadControlVe::autoRecycleSecondsForStart() const {
  std::lock_guard<std::mutex> hold(recycleLock_);
  if (recycle_.state == Snapshot::kOverridden) return recycle_.effectiveSeconds;
  return recycle_.desiredSeconds > 0 ? recycle_.desiredSeconds : desiredRecycleSeconds_.load();
}
