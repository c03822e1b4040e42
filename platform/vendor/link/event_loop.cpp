#include "platform/vendor/link/event_loop.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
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
  lastTick_ = now;
  // A watcher may unwatch itself while ticking.
  std::vector<std::shared_ptr<Watcher>> all;
  all.reserve(watchers_.size());
  for (auto& [fd, w] : watchers_) all.push_back(w);
  for (auto& w : all) w->tick();
}

void EventLoop::run() {
  std::vector<epoll_event> events(256);
  for (;;) {
    int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()),
                       static_cast<int>(tickInterval().count()));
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
    }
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
  bool wake;
  {
    std::lock_guard<std::mutex> hold(lock_);
    work_.push_back(std::move(work));
    wake = sleeping_ > 0;
    if (wake) wakeups_.fetch_add(1, std::memory_order_relaxed);
  }
  if (wake) syscall(SYS_futex, &wakeups_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void HandlerPool::run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    if (!work_.empty()) {
      std::function<void()> work = std::move(work_.front());
      work_.pop_front();
      hold.unlock();
      work();
      hold.lock();
      continue;
    }
    // Read under the lock: a post after the unlock changes the word, and the wait then
    // returns at once instead of sleeping through it.
    const std::uint32_t seen = wakeups_.load(std::memory_order_relaxed);
    ++sleeping_;
    hold.unlock();
    syscall(SYS_futex, &wakeups_, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    hold.lock();
    --sleeping_;
  }
}

}  // namespace phonelink
