#include "core/task_queue.h"

#include <exception>
#include <utility>

#include "core/signal_stack.h"

TaskQueue::TaskQueue() : worker_([this] { run(); }) {}

// The owner has stopped and joined; a still-joinable worker here would end the process, so it
// is stopped and joined as a last resort.
TaskQueue::~TaskQueue() {
  if (worker_.joinable()) {
    stop();
    join();
  }
}

void TaskQueue::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
  }
  wakeUp_.notify_all();
}

void TaskQueue::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wakeUp_.notify_all();
}

void TaskQueue::join() {
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void TaskQueue::run() {
  utils::ensureSignalStack();
  for (;;) {
    std::function<void()> task;
    bool stopping = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wakeUp_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (!queue_.empty()) {
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      stopping = stopping_;
    }
    if (!stopping && task) {
      try {
        task();
      } catch (const std::exception&) {
        // A failed task is abandoned; later tasks still run.
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ && queue_.empty()) return;
  }
}
