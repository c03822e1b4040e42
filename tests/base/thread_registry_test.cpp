/*
 * Exercises posting work to threads by integer id: taking an id, refusing a second holder,
 * refusing posts to ids nobody holds, and freeing an id on stop. A test starts TestThread workers,
 * whose Init registers and whose Cleanup unregisters on the worker itself, then posts by id and
 * collects what ran in a Recorder. No id is shared between two tests, so a registration in one
 * cannot decide the outcome of another.
 */
#include <gtest/gtest.h>

#include "test_support.h"

TEST(ThreadRegistry, StartReturnsWithTheIdRegisteredAndRefusesDuplicates) {
  TestThread first(101);
  TestThread second(101);
  ASSERT_TRUE(first.Start());
  EXPECT_TRUE(first.registered);
  EXPECT_NE(first.init_thread, std::this_thread::get_id());
  ASSERT_TRUE(second.Start());
  // Start succeeds although 101 is taken: the refusal shows only in the flag that Init stored.
  EXPECT_FALSE(second.registered);

  Recorder<std::thread::id> ran;
  EXPECT_TRUE(nbase::PostTask(101, [&] { ran.Add(std::this_thread::get_id()); }));
  ASSERT_TRUE(ran.WaitForCount(1));
  // The refused worker must not have displaced the holder, so the task still lands on the first
  // thread.
  EXPECT_EQ(ran.Values()[0], first.init_thread);
}

// Threads started side by side are each registered once their wait returns, and one stopped
// before anybody waited for it still runs its hooks and frees its id.
TEST(ThreadRegistry, ThreadsStartedSideBySideAreRegisteredOnceWaitedFor) {
  TestThread first(105);
  TestThread second(106);
  ASSERT_TRUE(first.StartAsync());
  ASSERT_TRUE(second.StartAsync());
  // Refused although nobody has waited for the first start yet.
  EXPECT_FALSE(first.StartAsync());
  first.WaitUntilStarted();
  second.WaitUntilStarted();
  EXPECT_TRUE(first.registered);
  EXPECT_TRUE(second.registered);
  Recorder<int> ran;
  EXPECT_TRUE(nbase::PostTask(105, [&] { ran.Add(105); }));
  EXPECT_TRUE(nbase::PostTask(106, [&] { ran.Add(106); }));
  ASSERT_TRUE(ran.WaitForCount(2));

  TestThread unwaited(107);
  ASSERT_TRUE(unwaited.StartAsync());
  unwaited.Stop();
  EXPECT_EQ(unwaited.cleanup_thread, unwaited.init_thread);
  EXPECT_FALSE(nbase::PostTask(107, [] {}));
}

TEST(ThreadRegistry, PostingToAnUnknownIdIsRefused) {
  bool ran = false;
  EXPECT_FALSE(nbase::PostTask(19, [&] { ran = true; }));
  EXPECT_FALSE(nbase::PostDelayedTask(21, [&] { ran = true; }, std::chrono::milliseconds(1)));
  EXPECT_FALSE(nbase::PostRepeatedTask(19, [&] { ran = true; }, std::chrono::milliseconds(1)));
  EXPECT_FALSE(ran);
}

TEST(ThreadRegistry, ThreadWithoutLoopCannotRegister) {
  // A plain std::thread runs no message loop, so there is nothing a posted task could be queued
  // on.
  std::thread plain([] { EXPECT_FALSE(nbase::RegisterThread(102)); });
  plain.join();
  EXPECT_FALSE(nbase::PostTask(102, [] {}));
}

TEST(ThreadRegistry, IdIsFreeAgainAfterStop) {
  {
    TestThread worker(103);
    ASSERT_TRUE(worker.Start());
    worker.Stop();
    EXPECT_EQ(worker.cleanup_thread, worker.init_thread);
  }
  EXPECT_FALSE(nbase::PostTask(103, [] {}));
  TestThread again(103);
  ASSERT_TRUE(again.Start());
  EXPECT_TRUE(again.registered);
}

TEST(ThreadRegistry, TasksFromManyThreadsRunOneAtATimeInPostingOrder) {
  TestThread worker(104);
  ASSERT_TRUE(worker.Start());
  Recorder<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 300; ++i) {
    // Each post comes from a fresh thread; the joins keep the posting order known.
    std::thread poster([&, i] {
      nbase::PostTask(104, [&, i] {
        // fetch_add returns the count before the add, so anything but 0 means another task was
        // still inside.
        if (running.fetch_add(1) != 0) overlapped = true;
        order.Add(i);
        running.fetch_sub(1);
      });
    });
    poster.join();
  }
  ASSERT_TRUE(order.WaitForCount(300));
  std::vector<int> expected(300);
  for (int i = 0; i < 300; ++i) expected[i] = i;
  EXPECT_EQ(order.Values(), expected);
  EXPECT_FALSE(overlapped);
}
