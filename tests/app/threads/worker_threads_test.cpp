/*
 * Starts the program's worker threads through MainThread and checks them by posting tasks to their
 * ids. The tasks report back through state on the test's stack, so the tests wait for them, or
 * stop the workers, before reading the results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/main_thread.h"
#include "platform/base/thread_registry.h"

namespace {

struct Seen {
  int registeredId;
  std::thread::id thread;
};

TEST(WorkerThreads, EachIdRunsOnItsOwnThreadAndOthersAreRefused) {
  MainThread main;
  main.createWorkerThreads();

  std::mutex lock;
  std::condition_variable arrived;
  std::map<int, Seen> seen;
  for (const auto& row : kWorkerThreads) {
    // The id is copied because the loop moves on before the task may run; the rest is shared by
    // reference.
    EXPECT_TRUE(nbase::PostTask(row.id, [&, id = row.id] {
      std::lock_guard<std::mutex> hold(lock);
      seen[id] = {nbase::CurrentThreadId(), std::this_thread::get_id()};
      arrived.notify_all();
    })) << row.id;
  }
  for (int refused : {19, 21, -1}) EXPECT_FALSE(nbase::PostTask(refused, [] {})) << refused;

  {
    std::unique_lock<std::mutex> hold(lock);
    ASSERT_TRUE(arrived.wait_for(hold, std::chrono::seconds(10), [&] { return seen.size() == kWorkerThreads.size(); }));
  }
  std::set<std::thread::id> threads;
  // The expected ids are 1 to 20 without 19, which makes 19 threads. Equal sizes of the set and
  // the table show that no two ids share a thread.
  for (int id = 1; id <= 20; ++id) {
    if (id == 19) continue;
    ASSERT_EQ(seen.count(id), 1u) << id;
    EXPECT_EQ(seen[id].registeredId, id);
    EXPECT_NE(seen[id].thread, std::this_thread::get_id());
    threads.insert(seen[id].thread);
  }
  EXPECT_EQ(threads.size(), kWorkerThreads.size());

  main.stopWorkerThreads();
  EXPECT_FALSE(nbase::PostTask(1, [] {}));
}

// Work queued before the stop still runs: the close event posted during clean-up is sent.
TEST(WorkerThreads, StopRunsQueuedTasksFirst) {
  MainThread main;
  main.createWorkerThreads();
  std::atomic<int> done{0};
  for (int i = 0; i < 50; ++i) {
    // Fifty sleeps of 200 microseconds take at least 10 ms on one thread, so the stop normally
    // arrives with tasks still queued.
    ASSERT_TRUE(nbase::PostTask(2, [&done] {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      ++done;
    }));
  }
  main.stopWorkerThreads();
  EXPECT_EQ(done.load(), 50);
}

}  // namespace
