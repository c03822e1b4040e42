/*
 * Picks the next task for a message loop from a deque of posted ones and a heap of delayed ones.
 * Posting takes the lock itself and signals `wake`, while the Locked methods need the caller to
 * hold it. A separate mutex guards the set of live loops.
 */
#include "platform/base/task_schedule.h"

#include <algorithm>
#include <set>

#include "platform/base/message_loop.h"

namespace nbase {

void TaskSchedule::Post(Closure task, TimeTicks now, const Location& from) {
  std::lock_guard<std::mutex> guard(lock);
  ready_.push_back(Posted{now, PendingTask{std::move(task), from}});
  wake.notify_one();
}

void TaskSchedule::PostDelayed(Closure task, TimeTicks due, const Location& from) {
  std::lock_guard<std::mutex> guard(lock);
  // The rising sequence breaks ties, so tasks with equal due times come out in posting order.
  delayed_.push(Delayed{due, sequence_++, PendingTask{std::move(task), from}});
  wake.notify_one();
}

std::optional<PendingTask> TaskSchedule::TakeReadyLocked(TimeTicks now) {
  // On a tie the delayed task wins: due at 100, it goes before one posted at 100 but after one
  // posted at 90.
  if (DelayedDueLocked(now) && (ready_.empty() || delayed_.top().due <= ready_.front().posted)) {
    // priority_queue::top is const; the task is moved out just before the pop discards it.
    PendingTask task = std::move(const_cast<Delayed&>(delayed_.top()).task);
    delayed_.pop();
    return task;
  }
  if (ready_.empty()) return std::nullopt;
  PendingTask task = std::move(ready_.front().task);
  ready_.pop_front();
  return task;
}

bool TaskSchedule::HasReadyLocked(TimeTicks now) { return !ready_.empty() || DelayedDueLocked(now); }

// Several due delayed tasks still count as one, since only the top of the heap is looked at.
size_t TaskSchedule::ReadyCountLocked(TimeTicks now) { return ready_.size() + (DelayedDueLocked(now) ? 1 : 0); }

std::optional<TimeTicks> TaskSchedule::NextDueLocked() const {
  if (delayed_.empty()) return std::nullopt;
  return delayed_.top().due;
}

void TaskSchedule::ClearLocked() {
  ready_.clear();
  delayed_ = {};
}

namespace internal {
namespace {
std::mutex& LiveLoopsLock() {
  static std::mutex lock;
  return lock;
}
std::set<MessageLoop*>& LiveLoops() {
  static std::set<MessageLoop*> loops;
  return loops;
}
}  // namespace

void AddLiveLoop(MessageLoop* loop) {
  std::lock_guard<std::mutex> guard(LiveLoopsLock());
  LiveLoops().insert(loop);
}

void RemoveLiveLoop(MessageLoop* loop) {
  std::lock_guard<std::mutex> guard(LiveLoopsLock());
  LiveLoops().erase(loop);
}

void WakeAllLoops() {
  std::lock_guard<std::mutex> guard(LiveLoopsLock());
  // RemoveLiveLoop waits for this pass to end; Wakeup must not add or remove loops, as the mutex
  // is not recursive.
  for (MessageLoop* loop : LiveLoops()) loop->Wakeup();
}
}  // namespace internal

}  // namespace nbase
