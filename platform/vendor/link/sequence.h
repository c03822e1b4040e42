#pragma once
// The work of the link's clients between their streams' messages (connecting, ending a stream,
// waiting to reconnect) on a small fixed pool that the whole process shares, so that the threads
// do not grow with the number of sessions. Each client posts to a sequence of its own, whose
// work runs one piece at a time and in the order it falls due, as on a thread of its own.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace phonelink {

class Sequence : public std::enable_shared_from_this<Sequence> {
 public:
  static std::shared_ptr<Sequence> create();
  // Runs work on a pool thread once the delay has passed and earlier work of this sequence is
  // done. Work posted after stop() began never runs.
  void post(std::function<void()> work, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // Drops what waits; from another thread it returns once work under way has returned, so none
  // runs afterwards. From the sequence's own work it returns at once and nothing runs after
  // that work.
  void stop();
  // The number of threads the pool runs (its timer among them), for tests.
  static std::size_t poolThreads();

  // Public for the pool; not for the sequence's users.
  void due(std::function<void()> work);
  void drain();

 private:
  Sequence() = default;

  std::mutex lock_;  // guards what follows
  std::condition_variable idle_;
  std::deque<std::function<void()>> work_;
  bool stopped_ = false;
  bool scheduled_ = false;  // queued on the pool or running there
  bool running_ = false;
  std::thread::id runner_;
};

}  // namespace phonelink
