#pragma once
// The threads every link connection of the process shares: one epoll loop that reads and
// writes the sockets and keeps their timers, and a fixed pool that runs the connections'
// handlers (decoding among them), so that the number of threads does not grow with the
// number of streams.
#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace phonelink {

class EventLoop {
 public:
  // One socket the loop serves; its calls run on the loop thread and must not block.
  class Watcher {
   public:
    virtual ~Watcher() = default;
    // Called once the loop holds the watcher: the watcher adds its socket with add(), under
    // the same lock as its later setInterest() calls, so that no change of interest is lost.
    virtual void attached() = 0;
    virtual void ready(std::uint32_t events) = 0;
    // About every tickInterval(); each watcher reads the time from its own clock.
    virtual void tick() = 0;
  };

  // The loop of the process, started on first use; it lives until the process ends.
  static EventLoop& shared();
  static constexpr std::chrono::milliseconds tickInterval() { return std::chrono::milliseconds(100); }

  // Serves fd until unwatch(fd); the loop holds the watcher until then.
  void watch(int fd, std::shared_ptr<Watcher> watcher);
  // Only from the loop thread, for a socket the loop serves.
  void unwatch(int fd);
  // The epoll calls for a watched socket, from any thread.
  void add(int fd, std::uint32_t events) { control(EPOLL_CTL_ADD, fd, events); }
  void setInterest(int fd, std::uint32_t events) { control(EPOLL_CTL_MOD, fd, events); }
  bool onLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  EventLoop();
  void control(int op, int fd, std::uint32_t events);
  void run();
  void runPosted();
  void tickAll();

  int epoll_ = -1;
  int wake_ = -1;  // an eventfd that breaks the wait when work is posted
  std::mutex postLock_;
  std::vector<std::pair<int, std::shared_ptr<Watcher>>> added_;  // guarded by postLock_
  std::map<int, std::shared_ptr<Watcher>> watchers_;              // loop thread only
  std::chrono::steady_clock::time_point lastTick_{};
  std::thread thread_;
};

// A fixed number of threads running posted work in the order posted. Every frame of every
// stream passes through it, so a hand-over costs one wake-up and one wait, nothing more: idle
// threads sleep on a futex of their own rather than a condition variable, whose waking leaves
// its mutex marked as contended and so costs every woken thread one more system call.
class HandlerPool {
 public:
  static HandlerPool& shared();
  void post(std::function<void()> work);
  std::size_t size() const { return threads_.size(); }

 private:
  HandlerPool();
  void run();

  std::mutex lock_;
  std::deque<std::function<void()>> work_;  // guarded by lock_
  int sleeping_ = 0;                        // guarded by lock_
  std::atomic<std::uint32_t> wakeups_{0};   // the futex word the sleeping threads wait on
  std::vector<std::thread> threads_;
};

}  // namespace phonelink
