#include "service/request_pool.h"

namespace service {

RequestPool::RequestPool(std::size_t maxThreads) : maxThreads_(maxThreads > 0 ? maxThreads : 1) {}

RequestPool::~RequestPool() { shutdown(); }

void RequestPool::enqueue(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    work_.push_back(std::move(work));
    // Threads that wait already take what is queued; a new one only for what they cannot.
    // A new thread takes the name of the thread that starts it: the listener's.
    if (!stopping_ && work_.size() > idle_ && threads_.size() < maxThreads_) {
      threads_.emplace_back([this] { run(); });
    }
  }
  wake_.notify_one();
}

void RequestPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& thread : threads) thread.join();
}

std::size_t RequestPool::threads() const {
  std::lock_guard<std::mutex> hold(lock_);
  return threads_.size();
}

std::size_t RequestPool::idle() const {
  std::lock_guard<std::mutex> hold(lock_);
  return idle_;
}

void RequestPool::run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    ++idle_;
    wake_.wait(hold, [this] { return !work_.empty() || stopping_; });
    --idle_;
    if (work_.empty()) return;
    std::function<void()> work = std::move(work_.front());
    work_.pop_front();
    hold.unlock();
    work();
    hold.lock();
  }
}

}  // namespace service
