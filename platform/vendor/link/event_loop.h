#pragma once
// The threads every link connection of the process shares: a fixed pool of threads that read and
// write the sockets of one epoll set, keep their timers and run the connections' handlers
// (decoding among them), so that the number of threads does not grow with the number of streams.
//
// One thread at a time leads: it waits on the epoll set, and runs the handlers of what it read
// itself, so that a stream's frame costs one wake-up, not a hand-over to another thread (which
// cost more than decoding a preview's frame). Before a call that takes long (a connection whose
// handlers have been slow, work posted from outside) or a wait, the leader hands the lead to
// the next thread, so that the other connections are served meanwhile. A leader held longer than
// a tick by anything else loses the lead to the next thread on the tick.
//
// Sockets whose messages may wait a moment (cards' previews, which show one picture a second)
// are read in rounds: they sit in an epoll set of their own, which the leader takes whole at most
// once a round interval, so that a few hundred streams wake a thread a few dozen times a second
// instead of once per picture. The other sockets wake the loop at once.
#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace phonelink {

class EventLoop {
 public:
  // One socket the loop serves. Its ready() and tick() never run at once, and must not block.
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
  // The longest a socket read in rounds waits beyond its data's arrival, the round's own work aside.
  // The sockets read in rounds are the cards' previews, which show one picture per 950 ms: a round
  // every half of that keeps their pace, and each decoder works through several pictures at a
  // time while its state is still in the cache (a third less CPU for a grid of previews than
  // rounds of 40 ms).
  static constexpr std::chrono::milliseconds roundInterval() { return std::chrono::milliseconds(475); }

  // Serves fd until unwatch(fd); the loop holds the watcher until then.
  void watch(int fd, std::shared_ptr<Watcher> watcher);
  // Only from the watcher's own ready(), tick() or attached().
  void unwatch(int fd);
  // The epoll calls for a watched socket, from any thread.
  void add(int fd, std::uint32_t events);
  void setInterest(int fd, std::uint32_t events);
  // Only from the watcher's own ready(): once the call returns, the socket is read in rounds.
  void readInRounds(int fd);
  // Runs work on a thread of the loop. Posted from one of them, the first piece runs on the same
  // thread once its current call returns; the rest, and work posted from other threads, go to
  // the next free thread, taken in the order posted.
  void post(std::function<void()> work);
  // The calling thread is about to wait for another: if it leads a loop, the next thread leads.
  static void willWait();
  // Whether all its threads run: they start just after the loop, without the first caller
  // waiting for them. For tests that count the process's threads.
  bool started() const { return running_.load() == threads_; }
  // How many threads it runs: a test holds them all to see what the ticks do alone.
  std::size_t threads() const { return threads_; }

 private:
  struct Entry {
    std::shared_ptr<Watcher> watcher;
    std::uint32_t generation = 0;  // tells a reused descriptor's events from its last owner's
    std::uint32_t interest = 0;
    bool added = false;
    bool inRounds = false;
    bool toRounds = false;  // joins the rounds' set when its thread leaves
    bool busy = false;  // a thread runs its ready(), tick() or attached()
    std::int64_t slowUs = 0;  // what a call and its handlers took, averaged over the last few
  };

  EventLoop();
  void run();
  void control(int op, int fd, const Entry& entry);
  std::shared_ptr<Watcher> enter(int fd, std::uint32_t generation, bool* slow = nullptr);
  void leave(int fd, std::uint32_t generation);
  void attach(int fd, std::shared_ptr<Watcher> watcher);
  void dispatch(std::uint64_t key, std::uint32_t events);
  void runPosted();
  void runRound();
  void share(std::function<void()> work);
  int roundWait();
  void tick();
  void runOwn();
  void lead();
  void handOver();

  int epoll_ = -1;
  int wake_ = -1;  // an eventfd, readable while work waits in posted_
  int rounds_ = -1;  // the epoll set of the sockets read in rounds, itself watched by epoll_
  // When the rounds' set is to be armed again (steady-clock nanoseconds); 0 while it is armed.
  std::atomic<std::int64_t> nextRoundNs_{0};
  std::size_t threads_ = 0;
  std::atomic<std::size_t> running_{0};

  std::mutex leadLock_;
  std::condition_variable leaderGone_;
  bool led_ = false;          // guarded by leadLock_, as is what follows
  std::uint64_t leaders_ = 0;  // counts the leads taken: a leader whose lead was taken from it
                               // sees another number
  // When the leader's current call began (steady-clock nanoseconds); 0 while it waits.
  std::atomic<std::int64_t> callSince_{0};

  std::mutex postLock_;
  std::deque<std::function<void()>> posted_;  // guarded by postLock_

  std::mutex watchLock_;
  std::unordered_map<int, Entry> watchers_;  // guarded by watchLock_, as is what follows
  std::uint32_t generations_ = 0;
};

}  // namespace phonelink
