#pragma once
// The threads every link connection of the process shares: one epoll loop that reads and
// writes the sockets and keeps their timers, and a fixed pool that runs the connections'
// handlers (decoding among them), so that the number of threads does not grow with the
// number of streams.
#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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
  // While sockets become ready more often than this, the loop serves them in rounds this far
  // apart, so that one wake-up of the loop and of the handler pool serves many streams' frames
  // instead of one each. A lone stream, or a few, is served the moment its bytes arrive.
  static constexpr std::chrono::milliseconds gatherInterval() { return std::chrono::milliseconds(5); }

  // Serves fd until unwatch(fd); the loop holds the watcher until then.
  void watch(int fd, std::shared_ptr<Watcher> watcher);
  // Only from the loop thread, for a socket the loop serves.
  void unwatch(int fd);
  // The epoll calls for a watched socket, from any thread.
  void add(int fd, std::uint32_t events) { control(EPOLL_CTL_ADD, fd, events); }
  void setInterest(int fd, std::uint32_t events) { control(EPOLL_CTL_MOD, fd, events); }
  bool onLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }
  // Whether the loop serves in rounds now.
  bool gathering() const { return gathering_.load(); }

 private:
  EventLoop();
  void control(int op, int fd, std::uint32_t events);
  void run();
  void runPosted();
  void gather();
  void tickAll();

  int epoll_ = -1;
  int wake_ = -1;  // an eventfd that breaks the wait when work is posted
  std::mutex postLock_;
  std::vector<std::pair<int, std::shared_ptr<Watcher>>> added_;  // guarded by postLock_
  std::map<int, std::shared_ptr<Watcher>> watchers_;              // loop thread only
  std::chrono::steady_clock::time_point lastTick_{};
  // The rounds that served sockets since the last tick (loop thread only), and whether the loop
  // gathers (busy in the tick before; changed on the loop thread only).
  int roundsSinceTick_ = 0;
  std::atomic<bool> gathering_{false};
  std::thread thread_;
};

// A fixed number of threads running posted work in the order posted. A thread is woken only
// when no awake thread is free to take the work, so that work posted while a thread looks for
// more costs no wake-up. Work never waits behind a piece that may itself wait for it: a thread
// that takes a piece and leaves more queued, with no other thread looking, wakes another at once,
// unless a nudger has promised to call nudge() every few milliseconds (the loop, while it
// gathers), which then wakes one for work still waiting.
class HandlerPool {
 public:
  static HandlerPool& shared();
  void post(std::function<void()> work);
  // Wakes a thread for work that waits while no thread is free to look for it (the one that
  // was is held by a long piece of work).
  void nudge();
  // While on, the caller calls nudge() every few milliseconds. Either way it nudges once, so that
  // what waited for the nudges gets a thread.
  void setNudged(bool on);
  std::size_t size() const { return threads_.size(); }

 private:
  HandlerPool();
  void run();
  bool wakeOneLocked();

  std::mutex lock_;  // guards what follows
  std::condition_variable wake_;
  std::deque<std::function<void()>> work_;
  // Each count changes in one step with what it counts, under the lock, so that a thread going
  // to sleep and work posted meanwhile see each other: a sleeping thread is counted as such
  // before it releases the lock in its wait.
  int looking_ = 0;   // threads awake and not running work: they take what is posted
  int sleeping_ = 0;
  int wakeups_ = 0;   // wake-ups given and not yet taken by a sleeping thread
  bool nudged_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace phonelink
