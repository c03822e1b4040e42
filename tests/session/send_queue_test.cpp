// A session's send queue: writes in posting order off the caller's thread, and a close that
// waits for the write under way, drops the rest and refuses later writes.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "session/send_queue.h"
#include "tests/support/deadline.h"

namespace {

using namespace std::chrono_literals;

TEST(SendQueue, WritesRunInOrderOffTheCallersThread) {
  SendQueue queue;
  std::mutex lock;
  std::condition_variable done;
  std::vector<int> order;
  std::thread::id ranOn;
  for (int i = 0; i < 5; ++i) {
    queue.post([&, i] {
      std::lock_guard<std::mutex> hold(lock);
      order.push_back(i);
      ranOn = std::this_thread::get_id();
      done.notify_all();
    });
  }
  std::unique_lock<std::mutex> hold(lock);
  ASSERT_TRUE(done.wait_until(hold, test_support::deadlineIn(5s), [&] { return order.size() == 5; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_NE(ranOn, std::this_thread::get_id());
}

// The write under way stands for one blocked on a phone that stopped reading: close waits for it
// (the caller ends it first, as a session's stop ends its sources), and nothing posted later runs.
TEST(SendQueue, CloseWaitsForTheWriteUnderWayAndRefusesLaterWrites) {
  SendQueue queue;
  std::mutex lock;
  std::condition_variable changed;
  bool started = false, release = false, finished = false;
  int later = 0;
  queue.post([&] {
    std::unique_lock<std::mutex> hold(lock);
    started = true;
    changed.notify_all();
    changed.wait(hold, [&] { return release; });
    finished = true;
  });
  {
    std::unique_lock<std::mutex> hold(lock);
    ASSERT_TRUE(changed.wait_until(hold, test_support::deadlineIn(5s), [&] { return started; }));
  }
  std::thread closer([&] { queue.close(); });
  // The close cannot end before the write does, which is let go only now.
  {
    std::lock_guard<std::mutex> hold(lock);
    release = true;
  }
  changed.notify_all();
  closer.join();
  EXPECT_TRUE(finished);
  queue.post([&] { ++later; });
  queue.close();
  EXPECT_EQ(later, 0);
}

}  // namespace
