#include "session/send_queue.h"

#include "core/task_queue.h"

SendQueue::SendQueue() = default;

SendQueue::~SendQueue() { close(); }

void SendQueue::post(std::function<void()> task) {
  std::lock_guard<std::mutex> hold(lock_);
  if (closed_) return;
  if (!queue_) queue_ = std::make_unique<TaskQueue>();
  queue_->post(std::move(task));
}

void SendQueue::close() {
  std::unique_ptr<TaskQueue> queue;
  {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    queue = std::move(queue_);
  }
  // Outside the lock: the task under way may post again, and that post must find it free.
  if (!queue) return;
  queue->stop();
  queue->join();
}
