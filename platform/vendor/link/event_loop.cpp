#include "platform/vendor/link/event_loop.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace phonelink {
namespace {

// A connection whose reads and handlers took longer than this, on average, is served after the
// lead has passed on: a phone window's pictures, not a preview's.
constexpr std::int64_t kSlowUs = 500;
// A round's sockets are served by as many threads as it has shares of this many.
constexpr std::size_t kRoundShare = 16;

// What a thread of the loop keeps for itself: whether it leads, and the piece of work its
// current call posted.
struct OwnWork {
  EventLoop* loop = nullptr;
  bool leading = false;
  std::uint64_t lead = 0;  // the number of the lead it took
  std::optional<std::function<void()>> work;
};
thread_local OwnWork tOwn;

// An event names its descriptor and the generation of the watcher it was armed for; the loop's
// own descriptors have generation 0.
std::uint64_t keyOf(int fd, std::uint32_t generation) {
  return (static_cast<std::uint64_t>(generation) << 32) | static_cast<std::uint32_t>(fd);
}

void arm(int epoll, int op, int fd, std::uint32_t events, std::uint64_t key) {
  epoll_event e{};
  // One thread at a time gets a descriptor's event: it arms the descriptor again when done.
  e.events = events | EPOLLONESHOT;
  e.data.u64 = key;
  epoll_ctl(epoll, op, fd, &e);
}

std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

EventLoop& EventLoop::shared() {
  // Never destroyed: connections may still end while the process exits.
  static EventLoop* loop = new EventLoop();
  return *loop;
}

EventLoop::EventLoop() {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  arm(epoll_, EPOLL_CTL_ADD, wake_, EPOLLIN, keyOf(wake_, 0));
  rounds_ = epoll_create1(EPOLL_CLOEXEC);
  arm(epoll_, EPOLL_CTL_ADD, rounds_, EPOLLIN, keyOf(rounds_, 0));
  threads_ = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  // The ticking thread starts the others: the caller, often a window's, does not wait for them.
  std::thread([this] {
    pthread_setname_np(pthread_self(), "link-ticks");
    for (std::size_t i = 0; i < threads_; ++i) std::thread([this] { run(); }).detach();
    for (;;) {
      std::this_thread::sleep_for(tickInterval());
      tick();
    }
  }).detach();
}

void EventLoop::run() {
  // Named, so that a profile or a test tells the link's shared threads from the rest.
  pthread_setname_np(pthread_self(), "link-loop");
  tOwn.loop = this;
  ++running_;
  for (;;) {
    lead();
    const int timeout = roundWait();
    callSince_.store(0, std::memory_order_relaxed);
    epoll_event e{};
    // One event at a time: a leader that hands over leaves the rest to the next.
    if (epoll_wait(epoll_, &e, 1, timeout) != 1) continue;
    callSince_.store(steadyNs(), std::memory_order_relaxed);
    dispatch(e.data.u64, e.events);
    runOwn();
  }
}

void EventLoop::lead() {
  std::unique_lock<std::mutex> hold(leadLock_);
  if (tOwn.leading && tOwn.lead == leaders_) return;
  tOwn.leading = false;
  leaderGone_.wait(hold, [this] { return !led_; });
  led_ = tOwn.leading = true;
  tOwn.lead = ++leaders_;
}

void EventLoop::handOver() {
  if (!tOwn.leading) return;
  tOwn.leading = false;
  {
    std::lock_guard<std::mutex> hold(leadLock_);
    // A lead taken from this thread on a tick is no longer its to give.
    if (tOwn.lead != leaders_) return;
    led_ = false;
  }
  leaderGone_.notify_one();
}

void EventLoop::willWait() {
  if (tOwn.loop) tOwn.loop->handOver();
}

void EventLoop::runOwn() {
  while (tOwn.work) {
    std::function<void()> work = std::move(*tOwn.work);
    tOwn.work.reset();
    work();
  }
}

// Arms the rounds' set again once its interval is over; how long the leader may wait until then.
int EventLoop::roundWait() {
  std::int64_t due = nextRoundNs_.load();
  if (due == 0) return -1;
  const std::int64_t left = due - steadyNs();
  if (left > 0) return static_cast<int>((left + 999999) / 1000000);
  if (nextRoundNs_.compare_exchange_strong(due, 0)) arm(epoll_, EPOLL_CTL_MOD, rounds_, EPOLLIN, keyOf(rounds_, 0));
  return -1;
}

// Takes every socket of the rounds' set that has something, and serves them in shares on the
// loop's threads. The set stays unarmed until the next round is due.
void EventLoop::runRound() {
  nextRoundNs_.store(steadyNs() + std::chrono::nanoseconds(roundInterval()).count());
  std::vector<epoll_event> ready;
  for (;;) {
    const std::size_t had = ready.size();
    ready.resize(had + 256);
    const int n = epoll_wait(rounds_, ready.data() + had, 256, 0);
    ready.resize(had + static_cast<std::size_t>(std::max(n, 0)));
    if (n < 256) break;
  }
  if (ready.empty()) return;
  // The round may take a while: the next thread leads meanwhile.
  handOver();
  for (std::size_t from = kRoundShare; from < ready.size(); from += kRoundShare) {
    std::vector<epoll_event> part(ready.begin() + static_cast<std::ptrdiff_t>(from),
                                  ready.begin() + static_cast<std::ptrdiff_t>(std::min(from + kRoundShare, ready.size())));
    share([this, part = std::move(part)] {
      for (const epoll_event& e : part) dispatch(e.data.u64, e.events);
    });
  }
  ready.resize(std::min(ready.size(), kRoundShare));
  for (const epoll_event& e : ready) dispatch(e.data.u64, e.events);
}

void EventLoop::dispatch(std::uint64_t key, std::uint32_t events) {
  const int fd = static_cast<int>(key & 0xffffffffu);
  const auto generation = static_cast<std::uint32_t>(key >> 32);
  if (generation == 0) return fd == rounds_ ? runRound() : runPosted();
  // Held for the call: ready() may unwatch its own socket.
  bool slow = false;
  std::shared_ptr<Watcher> watcher = enter(fd, generation, &slow);
  if (!watcher) return;
  if (slow) handOver();
  const auto started = std::chrono::steady_clock::now();
  watcher->ready(events);
  // The socket is armed again before the handlers run: a handler waiting to send on it needs it.
  leave(fd, generation);
  runOwn();
  const auto took =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  std::lock_guard<std::mutex> hold(watchLock_);
  auto it = watchers_.find(fd);
  if (it != watchers_.end() && it->second.generation == generation) {
    it->second.slowUs += (took - it->second.slowUs) / 8;
  }
}

std::shared_ptr<EventLoop::Watcher> EventLoop::enter(int fd, std::uint32_t generation, bool* slow) {
  std::lock_guard<std::mutex> hold(watchLock_);
  auto it = watchers_.find(fd);
  // A busy watcher's thread arms the socket again when it leaves, and the event comes back.
  if (it == watchers_.end() || it->second.generation != generation || it->second.busy) return nullptr;
  it->second.busy = true;
  if (slow) *slow = it->second.slowUs > kSlowUs;
  return it->second.watcher;
}

void EventLoop::leave(int fd, std::uint32_t generation) {
  std::lock_guard<std::mutex> hold(watchLock_);
  auto it = watchers_.find(fd);
  if (it == watchers_.end() || it->second.generation != generation) return;
  it->second.busy = false;
  if (!it->second.added) return;
  if (it->second.toRounds) {
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    it->second.toRounds = false;
    it->second.inRounds = true;
    return control(EPOLL_CTL_ADD, fd, it->second);
  }
  control(EPOLL_CTL_MOD, fd, it->second);
}

void EventLoop::readInRounds(int fd) {
  std::lock_guard<std::mutex> hold(watchLock_);
  auto it = watchers_.find(fd);
  if (it != watchers_.end() && !it->second.inRounds) it->second.toRounds = true;
}

void EventLoop::control(int op, int fd, const Entry& entry) {
  arm(entry.inRounds ? rounds_ : epoll_, op, fd, entry.interest, keyOf(fd, entry.generation));
}

void EventLoop::watch(int fd, std::shared_ptr<Watcher> watcher) {
  post([this, fd, watcher = std::move(watcher)]() mutable { attach(fd, std::move(watcher)); });
}

void EventLoop::attach(int fd, std::shared_ptr<Watcher> watcher) {
  std::uint32_t generation;
  {
    std::lock_guard<std::mutex> hold(watchLock_);
    if (++generations_ == 0) ++generations_;
    generation = generations_;
    Entry& entry = watchers_[fd];
    entry = Entry{watcher, generation};
    entry.busy = true;
  }
  watcher->attached();
  leave(fd, generation);
}

void EventLoop::unwatch(int fd) {
  std::lock_guard<std::mutex> hold(watchLock_);
  auto it = watchers_.find(fd);
  if (it == watchers_.end()) return;
  if (it->second.added) epoll_ctl(it->second.inRounds ? rounds_ : epoll_, EPOLL_CTL_DEL, fd, nullptr);
  watchers_.erase(it);
}

void EventLoop::add(int fd, std::uint32_t events) {
  std::lock_guard<std::mutex> hold(watchLock_);
  auto it = watchers_.find(fd);
  if (it == watchers_.end() || it->second.added) return;
  it->second.interest = events;
  it->second.added = true;
  control(EPOLL_CTL_ADD, fd, it->second);
}

void EventLoop::setInterest(int fd, std::uint32_t events) {
  std::lock_guard<std::mutex> hold(watchLock_);
  auto it = watchers_.find(fd);
  if (it == watchers_.end()) return;
  it->second.interest = events;
  // A busy watcher's socket is armed with it when its thread leaves.
  if (it->second.added && !it->second.busy) control(EPOLL_CTL_MOD, fd, it->second);
}

void EventLoop::post(std::function<void()> work) {
  if (tOwn.loop == this && !tOwn.work) {
    tOwn.work = std::move(work);
    return;
  }
  share(std::move(work));
}

// To the next free thread of the loop.
void EventLoop::share(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> hold(postLock_);
    posted_.push_back(std::move(work));
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_, &one, sizeof(one));
}

void EventLoop::runPosted() {
  std::function<void()> work;
  {
    std::lock_guard<std::mutex> hold(postLock_);
    if (!posted_.empty()) {
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    // Work left keeps the eventfd readable, so that the next free thread takes it.
    if (posted_.empty()) {
      std::uint64_t count;
      [[maybe_unused]] auto n = ::read(wake_, &count, sizeof(count));
    }
  }
  arm(epoll_, EPOLL_CTL_MOD, wake_, EPOLLIN, keyOf(wake_, 0));
  if (!work) return;
  // Work from outside may take long or wait for other work.
  handOver();
  work();
}

void EventLoop::tick() {
  // A leader held by a long call must not hold up the next round.
  roundWait();
  {
    std::lock_guard<std::mutex> hold(leadLock_);
    const std::int64_t since = callSince_.load(std::memory_order_relaxed);
    const auto held = std::chrono::nanoseconds(since == 0 ? 0 : steadyNs() - since);
    if (led_ && held >= tickInterval()) {
      led_ = false;
      ++leaders_;
      leaderGone_.notify_one();
    }
  }
  std::vector<std::pair<int, std::uint32_t>> all;
  {
    std::lock_guard<std::mutex> hold(watchLock_);
    all.reserve(watchers_.size());
    for (const auto& [fd, entry] : watchers_) all.emplace_back(fd, entry.generation);
  }
  // A watcher busy on a thread of the loop misses this tick and has the next. What a tick posts
  // (a closed handler) goes to the loop's threads.
  for (const auto& [fd, generation] : all) {
    std::shared_ptr<Watcher> watcher = enter(fd, generation);
    if (!watcher) continue;
    watcher->tick();
    leave(fd, generation);
  }
}

}  // namespace phonelink
