#include "platform/base/message_loop.h"

#include "platform/base/task_schedule.h"

namespace nbase {
namespace {
thread_local MessageLoop* tls_current = nullptr;
}

// A loop belongs to the thread that creates it: registration in a thread's Init happens
// before the loop runs, so the binding cannot wait for Run.
MessageLoop::MessageLoop() : schedule_(std::make_unique<TaskSchedule>()) {
  tls_current = this;
  internal::AddLiveLoop(this);
}

MessageLoop::~MessageLoop() {
  internal::RemoveLiveLoop(this);
  if (tls_current == this) tls_current = nullptr;
}

MessageLoop* MessageLoop::current() { return tls_current; }

// A quit asked for before Run starts still counts (a thread may be stopped right after its
// start), so the flags are reset only when a run ends.
void MessageLoop::Run() {
  DoRun();
  std::lock_guard<std::mutex> guard(schedule_->lock);
  schedule_->ClearLocked();
  schedule_->quit = false;
  schedule_->quit_when_idle = false;
}

void MessageLoop::Quit() {
  {
    std::lock_guard<std::mutex> guard(schedule_->lock);
    schedule_->quit = true;
  }
  DoWakeup();
}

void MessageLoop::QuitWhenIdle() {
  {
    std::lock_guard<std::mutex> guard(schedule_->lock);
    schedule_->quit_when_idle = true;
  }
  DoWakeup();
}

void MessageLoop::PostTask(Closure task, const Location& from) {
  schedule_->Post(std::move(task), GetClock().Now(), from);
  DoWakeup();
}

void MessageLoop::PostDelayedTask(Closure task, TimeDelta delay, const Location& from) {
  schedule_->PostDelayed(std::move(task), GetClock().Now() + delay, from);
  DoWakeup();
}

void MessageLoop::Wakeup() { DoWakeup(); }

void MessageLoop::DoWakeup() {
  std::lock_guard<std::mutex> guard(schedule_->lock);
  schedule_->wake.notify_all();
}

void MessageLoop::DoRun() {
  TaskSchedule& s = *schedule_;
  std::unique_lock<std::mutex> lock(s.lock);
  while (!s.quit) {
    const TimeTicks now = GetClock().Now();
    if (auto task = s.TakeReadyLocked(now)) {
      lock.unlock();
      RunTask(*task);
      task.reset();  // the closure's captures die outside the lock
      lock.lock();
      continue;
    }
    if (s.quit_when_idle) break;
    if (auto due = s.NextDueLocked()) {
      const auto wait = *due - now;
      s.wake.wait_until(lock, std::chrono::steady_clock::now() + wait);
    } else {
      s.wake.wait(lock);
    }
  }
}

}  // namespace nbase
