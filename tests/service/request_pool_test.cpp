// The service's request threads: started only as requests need them, never past their bound,
// and every request queued before the end still answered.
#include "service/request_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "tests/support/deadline.h"

namespace {

// Requests that stay open until the test lets them go.
struct Gate {
  // Guards running and open, which change together with a notification on changed. The tests' own
  // done counter is atomic instead, because they poll it without this lock.
  std::mutex lock;
  std::condition_variable changed;
  int running = 0;
  bool open = false;

  // The returned request refers to the gate and to done, so both must outlive the pool's threads;
  // the tests declare them before the pool. Waiting releases the lock, which lets several requests
  // be inside at once. running is never lowered, so it counts requests started, not those still
  // open.
  std::function<void()> request(std::atomic<int>& done) {
    return [this, &done] {
      std::unique_lock<std::mutex> hold(lock);
      ++running;
      changed.notify_all();
      changed.wait(hold, [this] { return open; });
      ++done;
    };
  }
  bool waitForRunning(int count) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_until(hold, test_support::deadlineIn(std::chrono::seconds(10)),
                              [&] { return running >= count; });
  }
  void letGo() {
    std::lock_guard<std::mutex> hold(lock);
    open = true;
    changed.notify_all();
  }
};

// Polls every two milliseconds and gives up with false after the deadline, so a stuck pool fails
// the test instead of hanging it.
bool waitFor(const std::function<bool()>& done) {
  const auto deadline = test_support::deadlineIn(std::chrono::seconds(10));
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(RequestPool, RequestsOneAtATimeKeepOneThread) {
  service::RequestPool pool(16);
  EXPECT_EQ(pool.threads(), 0u);
  std::atomic<int> done{0};
  for (int i = 1; i <= 20; ++i) {
    pool.enqueue([&] { ++done; });
    ASSERT_TRUE(waitFor([&] { return done == i; }));
    // The thread that ran it waits again before the next request comes.
    ASSERT_TRUE(waitFor([&] { return pool.idle() == 1u; }));
  }
  EXPECT_EQ(pool.threads(), 1u);
}

TEST(RequestPool, SlowRequestsGetAThreadEachUpToTheBound) {
  struct Case {
    std::size_t bound;
    int requests;
    int runningAtOnce;
  };
  // With a bound of 16, five requests get five threads. With a bound of 3, seven requests get
  // three, and the other four stay queued until the gate opens.
  for (const Case& c : {Case{16, 5, 5}, Case{3, 7, 3}}) {
    SCOPED_TRACE(c.bound);
    Gate gate;
    std::atomic<int> done{0};
    service::RequestPool pool(c.bound);
    for (int i = 0; i < c.requests; ++i) pool.enqueue(gate.request(done));
    ASSERT_TRUE(gate.waitForRunning(c.runningAtOnce));
    EXPECT_EQ(pool.threads(), static_cast<std::size_t>(c.runningAtOnce));
    gate.letGo();
    ASSERT_TRUE(waitFor([&] { return done == c.requests; }));
    EXPECT_EQ(pool.threads(), static_cast<std::size_t>(c.runningAtOnce));
  }
}

TEST(RequestPool, ShutdownAnswersWhatIsQueuedThenEndsItsThreads) {
  Gate gate;
  std::atomic<int> done{0};
  service::RequestPool pool(1);
  pool.enqueue(gate.request(done));
  // The only thread must be held inside the first request before the next two are added, so that
  // they are really waiting in the queue.
  ASSERT_TRUE(gate.waitForRunning(1));
  pool.enqueue([&] { ++done; });
  pool.enqueue([&] { ++done; });
  // Runs on a thread of its own because the first request is still held: a shutdown that waits for
  // it here would block before letGo() is reached.
  std::thread stopper([&] { pool.shutdown(); });
  gate.letGo();
  stopper.join();
  EXPECT_EQ(done, 3);
  EXPECT_EQ(pool.threads(), 0u);
}

}  // namespace
