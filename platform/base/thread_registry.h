#pragma once
// The framework-thread registry: threads running a message loop register under a numeric id
// and any code posts closures to an id. Guarded by one lock; usable from any thread.
#include "platform/base/callback.h"
#include "platform/base/clock.h"

namespace nbase {

// Registers the calling thread (which must be running a message loop) under id.
// False when the id is held by another thread or the thread runs no loop.
bool RegisterThread(int id);
// Frees the id of the calling thread, if it holds one.
void UnregisterThread();
// The id of the calling thread, or -1 when it holds none.
int CurrentThreadId();

// False, dropping the task, when no thread holds the id.
bool PostTask(int id, Closure task, const Location& from = Location::current());
bool PostDelayedTask(int id, Closure task, TimeDelta delay, const Location& from = Location::current());

namespace internal {
bool PostRepeating(int id, std::function<bool()> run_and_continue, TimeDelta delay, const Location& from);
}

// Runs the task every delay until the thread stops, or `times` runs when times > 0.
inline bool PostRepeatedTask(int id, Closure task, TimeDelta delay, int times = -1,
                             const Location& from = Location::current()) {
  auto left = std::make_shared<int>(times);
  return internal::PostRepeating(
      id,
      [task = std::move(task), left] {
        task();
        return *left < 0 || --*left > 0;
      },
      delay, from);
}

// An owner-bound repeated task stops repeating once its owner is gone or cancelled.
template <typename F>
bool PostRepeatedTask(int id, WeakCallback<F> task, TimeDelta delay, int times = -1,
                      const Location& from = Location::current()) {
  auto left = std::make_shared<int>(times);
  return internal::PostRepeating(
      id,
      [task = std::move(task), left] {
        if (task.Expired()) return false;
        task();
        return !task.Expired() && (*left < 0 || --*left > 0);
      },
      delay, from);
}

}  // namespace nbase
