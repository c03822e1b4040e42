#pragma once
// Message loops: a queue of closures run one at a time on the thread that runs the loop.
// MessageLoop serves worker threads and headless tests; UIMessageLoop runs the GLib/GTK
// main loop of the process main thread and runs posted closures inside it.
#include <chrono>
#include <memory>
#include <string>

#include "platform/base/callback.h"
#include "platform/base/clock.h"

namespace nbase {

class TaskSchedule;

class MessageLoop {
 public:
  MessageLoop();
  virtual ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // The loop running on the calling thread, or nullptr.
  static MessageLoop* current();

  // Runs on the calling thread until Quit or QuitWhenIdle ends it.
  void Run();
  // Ends Run after the task under way; queued tasks are dropped. Any thread.
  void Quit();
  // Ends Run once no task is ready: queued tasks still run, delayed ones not yet due are dropped.
  void QuitWhenIdle();

  // Thread-safe. Tasks run in posting order; delayed ones when due, in order of due time.
  void PostTask(Closure task, const Location& from = Location::current());
  void PostDelayedTask(Closure task, TimeDelta delay, const Location& from = Location::current());

  // Wakes the loop so that it looks at the clock again (used when a test clock moves).
  void Wakeup();

 protected:
  // How the loop sleeps: the plain loop waits on a condition variable, the UI loop in GLib.
  virtual void DoRun();
  virtual void DoWakeup();
  TaskSchedule& schedule() { return *schedule_; }

 private:
  std::unique_ptr<TaskSchedule> schedule_;
};

class UIMessageLoop : public MessageLoop {
 public:
  UIMessageLoop();
  ~UIMessageLoop() override;

  struct GLibParts;

  // The longest posted task run since the last call, and where it was posted ("file:line"):
  // for the benches that bound how long anything may hold the UI thread. Run on this loop's
  // thread.
  struct LongestTask {
    std::chrono::nanoseconds took{0};
    std::string from;
  };
  LongestTask TakeLongestTask();

 protected:
  void DoRun() override;
  void DoWakeup() override;

 private:
  // True when a task is ready; otherwise sets how long GLib may sleep (-1: until woken).
  int ReadyOrTimeout(int* timeout_ms);
  void RunReadyTasks();

  std::unique_ptr<GLibParts> glib_;
  LongestTask longest_;
};

}  // namespace nbase
