#include "platform/vendor/link/sequence.h"

#include "platform/vendor/link/event_loop.h"

#include <pthread.h>

#include <algorithm>
#include <map>
#include <vector>

namespace phonelink {
namespace {

using Clock = std::chrono::steady_clock;

// A few threads that run the sequences due, and one that keeps the delayed work until its time.
// A piece of work may block for a while (a connect waits up to its time-out), so there are
// several runners; each sequence still runs on one of them at a time.
class SequencePool {
 public:
  static SequencePool& instance() {
    // Never destroyed: sequences of static objects may stop during exit.
    static SequencePool* pool = new SequencePool();
    return *pool;
  }

  void schedule(std::shared_ptr<Sequence> sequence) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ready_.push_back(std::move(sequence));
    }
    readyWake_.notify_one();
  }

  void later(Clock::time_point when, std::shared_ptr<Sequence> sequence, std::function<void()> work) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      timers_.emplace(when, Timer{std::move(sequence), std::move(work)});
    }
    timerWake_.notify_one();
  }

  std::size_t threads() const { return runners_ + 1; }

 private:
  struct Timer {
    std::shared_ptr<Sequence> sequence;
    std::function<void()> work;
  };

  SequencePool() : runners_(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u)) {
    for (unsigned i = 0; i < runners_; ++i) {
      std::thread([this] {
        pthread_setname_np(pthread_self(), "link-steps");
        run();
      }).detach();
    }
    std::thread([this] {
      pthread_setname_np(pthread_self(), "link-timer");
      keepTime();
    }).detach();
  }

  void run() {
    for (;;) {
      std::shared_ptr<Sequence> sequence;
      {
        std::unique_lock<std::mutex> hold(lock_);
        readyWake_.wait(hold, [this] { return !ready_.empty(); });
        sequence = std::move(ready_.front());
        ready_.pop_front();
      }
      sequence->drain();
    }
  }

  void keepTime() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      if (timers_.empty()) {
        timerWake_.wait(hold);
        continue;
      }
      auto first = timers_.begin();
      if (Clock::now() < first->first) {
        timerWake_.wait_until(hold, first->first);
        continue;
      }
      Timer timer = std::move(first->second);
      timers_.erase(first);
      hold.unlock();
      timer.sequence->due(std::move(timer.work));
      hold.lock();
    }
  }

  const unsigned runners_;
  std::mutex lock_;  // guards what follows
  std::condition_variable readyWake_, timerWake_;
  std::deque<std::shared_ptr<Sequence>> ready_;
  std::multimap<Clock::time_point, Timer> timers_;
};

}  // namespace

std::shared_ptr<Sequence> Sequence::create() { return std::shared_ptr<Sequence>(new Sequence()); }

std::size_t Sequence::poolThreads() { return SequencePool::instance().threads(); }

void Sequence::post(std::function<void()> work, std::chrono::milliseconds delay) {
  if (delay.count() > 0) {
    SequencePool::instance().later(Clock::now() + delay, shared_from_this(), std::move(work));
    return;
  }
  due(std::move(work));
}

void Sequence::due(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopped_) return;
    work_.push_back(std::move(work));
    if (scheduled_) return;
    scheduled_ = true;
  }
  SequencePool::instance().schedule(shared_from_this());
}

void Sequence::drain() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!work_.empty() && !stopped_) {
    std::function<void()> work = std::move(work_.front());
    work_.pop_front();
    running_ = true;
    runner_ = std::this_thread::get_id();
    hold.unlock();
    work();
    // Whatever it holds goes before the sequence can count as idle.
    work = nullptr;
    hold.lock();
    running_ = false;
    runner_ = {};
    idle_.notify_all();
  }
  scheduled_ = false;
}

void Sequence::stop() {
  std::unique_lock<std::mutex> hold(lock_);
  stopped_ = true;
  work_.clear();
  auto idle = [this] { return !running_ || runner_ == std::this_thread::get_id(); };
  if (idle()) return;
  EventLoop::willWait();
  idle_.wait(hold, idle);
}

}  // namespace phonelink
