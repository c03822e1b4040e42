/*
 * Checks a task queue that runs posted work on one thread of its own. Promises and futures fix the
 * moment at which each test stops the queue, so results don't hang on scheduling. Tests end with
 * stop and then join, which makes what the tasks wrote readable.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/task_queue.h"

TEST(TaskQueue, RunsInPostingOrderOnOneThread) {
  TaskQueue queue;
  std::mutex mutex;
  std::vector<int> order;
  std::set<std::thread::id> threads;
  std::promise<void> done;
  // Posted from different threads, one after the other.
  for (int i = 0; i < 3; ++i) {
    // Joining each poster before the next starts fixes the posting order as 0, 1, 2.
    std::thread([&, i] {
      queue.post([&, i] {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(i);
        threads.insert(std::this_thread::get_id());
      });
    }).join();
  }
  queue.post([&] { done.set_value(); });
  // Waiting comes before stop, because stop drops tasks that are still queued.
  done.get_future().wait();
  queue.stop();
  queue.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST(TaskQueue, StopLetsRunningTaskFinishAndDropsQueued) {
  TaskQueue queue;
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> aDone{false};
  std::atomic<int> laterRuns{0};
  queue.post([&] {
    started.set_value();
    released.wait();
    aDone = true;
  });
  queue.post([&] { ++laterRuns; });
  queue.post([&] { ++laterRuns; });
  // Without this wait, stop could come before the first task had begun and drop it too.
  started.get_future().wait();
  queue.stop();
  // The release must precede join, or join would wait for a task that is itself waiting.
  release.set_value();
  queue.join();
  EXPECT_TRUE(aDone);
  EXPECT_EQ(laterRuns, 0);
}

TEST(TaskQueue, PostAfterStopRunsNothing) {
  TaskQueue queue;
  queue.stop();
  std::atomic<bool> ran{false};
  queue.post([&] { ran = true; });
  queue.join();
  EXPECT_FALSE(ran);
}

TEST(TaskQueue, ThrowingTaskDoesNotEndWorker) {
  TaskQueue queue;
  std::promise<void> next;
  queue.post([] { throw std::runtime_error("task failed"); });
  queue.post([&] { next.set_value(); });
  // The bounded wait turns a dead worker into a failure instead of a hang.
  EXPECT_EQ(next.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  queue.stop();
  queue.join();
}

TEST(TaskQueue, IdleStopAndJoinReturnPromptly) {
  TaskQueue queue;
  queue.stop();
  queue.join();
  SUCCEED();
}
