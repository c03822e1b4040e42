#pragma once
// The queue behind every message loop: ready closures in posting order and delayed ones by due
// time. Guarded by its own lock; the loop that owns it is the only one that takes tasks out.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <queue>
#include <vector>

#include "platform/base/callback.h"
#include "platform/base/clock.h"

namespace nbase {

class MessageLoop;

class TaskSchedule {
 public:
  void Post(Closure task, TimeTicks now, const Location& from);
  void PostDelayed(Closure task, TimeTicks due, const Location& from);

  // Takes the next task to run: the oldest posted one, unless a due delayed task fell due
  // before it was posted. Caller holds `lock`.
  std::optional<PendingTask> TakeReadyLocked(TimeTicks now);
  bool HasReadyLocked(TimeTicks now);
  size_t ReadyCountLocked(TimeTicks now);
  std::optional<TimeTicks> NextDueLocked() const;
  void ClearLocked();

  std::mutex lock;
  std::condition_variable wake;
  bool quit = false;
  bool quit_when_idle = false;

 private:
  struct Delayed {
    TimeTicks due;
    uint64_t sequence;
    PendingTask task;
    bool operator>(const Delayed& other) const {
      return due != other.due ? due > other.due : sequence > other.sequence;
    }
  };
  struct Posted {
    TimeTicks posted;
    PendingTask task;
  };
  bool DelayedDueLocked(TimeTicks now) const { return !delayed_.empty() && delayed_.top().due <= now; }

  std::deque<Posted> ready_;
  std::priority_queue<Delayed, std::vector<Delayed>, std::greater<>> delayed_;
  uint64_t sequence_ = 0;
};

namespace internal {
// Every live loop, so that a test clock that moves can wake them all.
void AddLiveLoop(MessageLoop* loop);
void RemoveLiveLoop(MessageLoop* loop);
void WakeAllLoops();
}  // namespace internal

}  // namespace nbase
