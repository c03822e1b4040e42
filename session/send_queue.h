#pragma once
// A session's writes to its phone, run in posting order on a worker of their own: a write may
// block on a phone that stops reading, and no caller (the UI thread least of all) may wait for it.
// The worker is made on first use, as most sessions (a card's preview) never send anything.
// Closing is for good. Any thread.
#include <functional>
#include <memory>
#include <mutex>

class TaskQueue;

class SendQueue {
 public:
  SendQueue();
  ~SendQueue();  // closes
  SendQueue(const SendQueue&) = delete;
  SendQueue& operator=(const SendQueue&) = delete;

  // Dropped once the queue is closed.
  void post(std::function<void()> task);
  // Drops what is queued and waits for the task under way; later posts are dropped. Never from
  // a task of this queue.
  void close();

 private:
  std::mutex lock_;
  bool closed_ = false;               // under lock_
  std::unique_ptr<TaskQueue> queue_;  // under lock_
};
