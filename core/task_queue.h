#pragma once
// Runs closures one after another, in posting order, on a worker thread of its own. The owner
// calls stop() and then join() before destroying the queue.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class TaskQueue {
 public:
  TaskQueue();
  virtual ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Appends a task; after stop() it is dropped silently. Any thread.
  void post(std::function<void()> task);
  // The running task finishes, queued ones are dropped, the worker ends. Does not wait.
  void stop();
  // Waits for the worker to end. Never from a task of this queue.
  void join();

 private:
  void run();

  bool stopping_ = false;  // guarded by mutex_
  std::mutex mutex_;       // guards queue_ and stopping_
  std::condition_variable wakeUp_;
  std::deque<std::function<void()>> queue_;
  std::thread worker_;
};
