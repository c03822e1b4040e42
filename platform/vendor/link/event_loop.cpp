#include "platform/vendor/link/event_loop.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace phonelink {

EventLoop& EventLoop::shared() {
  // Never destroyed: connections may still end while the process exits.
  static EventLoop* loop = new EventLoop();
  return *loop;
}

EventLoop::EventLoop() {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = wake_;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &e);
  thread_ = std::thread([this] {
    // Named, so that a profile or a test tells the link's shared threads from the rest.
    pthread_setname_np(pthread_self(), "link-loop");
    run();
  });
  thread_.detach();
}

void EventLoop::watch(int fd, std::shared_ptr<Watcher> watcher) {
  {
    std::lock_guard<std::mutex> hold(postLock_);
    added_.emplace_back(fd, std::move(watcher));
  }
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_, &one, sizeof(one));
}

void EventLoop::unwatch(int fd) {
  epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  watchers_.erase(fd);
}

void EventLoop::control(int op, int fd, std::uint32_t events) {
  epoll_event e{};
  e.events = events;
  e.data.fd = fd;
  epoll_ctl(epoll_, op, fd, &e);
}

void EventLoop::runPosted() {
  std::uint64_t count;
  [[maybe_unused]] auto n = ::read(wake_, &count, sizeof(count));
  std::vector<std::pair<int, std::shared_ptr<Watcher>>> added;
  {
    std::lock_guard<std::mutex> hold(postLock_);
    added.swap(added_);
  }
  for (auto& [fd, watcher] : added) {
    watchers_[fd] = watcher;
    watcher->attached();
  }
}

void EventLoop::tickAll() {
  // The loop's pace is real time; what a watcher makes of a tick is up to its own clock.
  const auto now = std::chrono::steady_clock::now();
  if (now - lastTick_ < tickInterval()) return;
  // Gathering starts when sockets woke the loop more often than once per gather interval, and
  // ends when fewer than half of its rounds found any ready.
  const int rounds = static_cast<int>(tickInterval() / gatherInterval());
  const bool busy = gathering_ ? roundsSinceTick_ >= rounds / 2 : roundsSinceTick_ > rounds;
  roundsSinceTick_ = 0;
  lastTick_ = now;
  if (busy != gathering_) {
    gathering_ = busy;
    // The loop's rounds nudge the pool while it gathers; outside, the pool wakes threads itself.
    HandlerPool::shared().setNudged(busy);
  }
  // A watcher may unwatch itself while ticking.
  std::vector<std::shared_ptr<Watcher>> all;
  all.reserve(watchers_.size());
  for (auto& [fd, w] : watchers_) all.push_back(w);
  for (auto& w : all) w->tick();
}

// Lets the sockets' bytes gather for a round; what is posted meanwhile (a socket to serve, a
// connect under way) is taken at once, as outside a gathering.
void EventLoop::gather() {
  const auto until = std::chrono::steady_clock::now() + gatherInterval();
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd wake{wake_, POLLIN, 0};
    if (poll(&wake, 1, static_cast<int>(left.count())) > 0) runPosted();
  }
}

void EventLoop::run() {
  std::vector<epoll_event> events(256);
  for (;;) {
    if (gathering_) gather();
    // A gathering round has waited already: it serves what is ready and goes on, so that the
    // pool is nudged once a round whether or not sockets were ready.
    int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()),
                       gathering_ ? 0 : static_cast<int>(tickInterval().count()));
    bool served = false;
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == wake_) {
        runPosted();
        continue;
      }
      auto it = watchers_.find(fd);
      if (it == watchers_.end()) continue;
      // Held for the call: ready() may unwatch its own socket.
      std::shared_ptr<Watcher> w = it->second;
      w->ready(events[i].events);
      served = true;
    }
    if (served) ++roundsSinceTick_;
    if (gathering_) HandlerPool::shared().nudge();
    tickAll();
  }
}

HandlerPool& HandlerPool::shared() {
  static HandlerPool* pool = new HandlerPool();
  return *pool;
}

HandlerPool::HandlerPool() {
  const unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  for (unsigned i = 0; i < n; ++i) {
    threads_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "link-handler");
      run();
    });
    threads_.back().detach();
  }
}

void HandlerPool::post(std::function<void()> work) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    work_.push_back(std::move(work));
    if (looking_ == 0) wake = wakeOneLocked();
  }
  if (wake) wake_.notify_one();
}

void HandlerPool::nudge() {
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!work_.empty() && looking_ == 0) wake = wakeOneLocked();
  }
  if (wake) wake_.notify_one();
}

void HandlerPool::setNudged(bool on) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    nudged_ = on;
  }
  // What was left to the nudges so far gets a thread now.
  nudge();
}

// Counts the thread to be woken as looking from now on, so that work posted before it runs
// wakes no other; false when every sleeping thread has its wake-up coming already.
bool HandlerPool::wakeOneLocked() {
  if (sleeping_ <= wakeups_) return false;
  ++wakeups_;
  ++looking_;
  return true;
}

void HandlerPool::run() {
  std::unique_lock<std::mutex> hold(lock_);
  ++looking_;
  for (;;) {
    if (!work_.empty()) {
      std::function<void()> work = std::move(work_.front());
      work_.pop_front();
      --looking_;
      // The piece taken may wait for one queued behind it (a handler waiting for another
      // connection's message): what stays queued needs a thread that looks for it.
      const bool wake = !work_.empty() && looking_ == 0 && !nudged_ && wakeOneLocked();
      hold.unlock();
      if (wake) wake_.notify_one();
      work();
      work = nullptr;  // what it holds goes outside the lock
      hold.lock();
      ++looking_;
      continue;
    }
    --looking_;
    ++sleeping_;
    wake_.wait(hold, [this] { return wakeups_ > 0; });
    --wakeups_;
    --sleeping_;
  }
}

}  // namespace phonelink
