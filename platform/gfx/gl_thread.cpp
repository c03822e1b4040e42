/*
 * Hands jobs to one thread through a single slot: run() fills it and sleeps until loop() has taken
 * the job, run it unlocked and counted it in finished_.
 */
#include "platform/gfx/gl_thread.h"

#include <pthread.h>

namespace gfx {

GlThread::GlThread() : thread_([this] { loop(); }) {}

GlThread::~GlThread() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void GlThread::run(const std::function<void()>& job) {
  std::lock_guard<std::mutex> caller(callers_);
  std::unique_lock<std::mutex> hold(lock_);
  // callers_ keeps other jobs out until this one is done, so the next count is its own: with
  // finished_ at 4, it waits for 5.
  const std::uint64_t ticket = finished_ + 1;
  job_ = &job;
  changed_.notify_all();
  changed_.wait(hold, [&] { return finished_ >= ticket; });
}

void GlThread::loop() {
  pthread_setname_np(pthread_self(), "gfx-present");
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [&] { return job_ || stop_; });
    if (!job_) return;
    const std::function<void()>* job = job_;
    job_ = nullptr;
    hold.unlock();
    (*job)();
    hold.lock();
    ++finished_;
    changed_.notify_all();
  }
}

}  // namespace gfx
