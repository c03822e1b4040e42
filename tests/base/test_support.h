#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/framework_thread.h"
#include "platform/base/thread_registry.h"

// A worker that registers under its id, and remembers which thread ran its hooks.
class TestThread : public nbase::FrameworkThread {
 public:
  explicit TestThread(int id) : nbase::FrameworkThread("test thread"), id_(id) {}
  ~TestThread() override { Stop(); }

  bool registered = false;
  std::thread::id init_thread;
  std::thread::id cleanup_thread;

 protected:
  void Init() override {
    registered = nbase::RegisterThread(id_);
    init_thread = std::this_thread::get_id();
  }
  void Cleanup() override {
    cleanup_thread = std::this_thread::get_id();
    nbase::UnregisterThread();
  }

 private:
  int id_;
};

// Records values from any thread and lets the test wait until enough have arrived.
template <typename T>
class Recorder {
 public:
  // Notifies under the lock: a waiter may destroy the recorder as soon as it sees the value.
  void Add(T value) {
    std::lock_guard<std::mutex> guard(lock_);
    values_.push_back(std::move(value));
    changed_.notify_all();
  }
  // Waits for an event, not for time: the bound only keeps a broken build from hanging.
  bool WaitForCount(size_t count) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return values_.size() >= count; });
  }
  std::vector<T> Values() {
    std::lock_guard<std::mutex> guard(lock_);
    return values_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<T> values_;
};

// Blocks a worker until released, so a test can queue work behind a running task.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(lock_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool open_ = false;
};
