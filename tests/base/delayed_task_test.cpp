/*
 * Tests delayed and repeated tasks against a manual clock, so due times are reached by Advance and
 * not by real waiting. A test posts to a worker, moves the clock, then uses Drain or WaitForCount
 * to let the worker catch up before it checks what ran. Gates hold a worker inside a task where
 * the order of events matters.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "test_support.h"

using std::chrono::milliseconds;

class DelayedTasks : public ::testing::Test {
 protected:
  void SetUp() override { nbase::SetClockForTesting(&clock_); }
  // The real clock is put back before clock_ is destroyed with the fixture.
  void TearDown() override { nbase::SetClockForTesting(nullptr); }

  // A marker posted after the clock moved runs after every task that became due.
  void Drain(int id) {
    Recorder<int> done;
    nbase::PostTask(id, [&] { done.Add(1); });
    ASSERT_TRUE(done.WaitForCount(1));
  }

  nbase::ManualClock clock_;
};

TEST_F(DelayedTasks, RunWhenDueInOrderOfDueTime) {
  TestThread worker(110);
  ASSERT_TRUE(worker.Start());
  Recorder<std::string> ran;
  nbase::PostDelayedTask(110, [&] { ran.Add("late"); }, milliseconds(800));
  nbase::PostDelayedTask(110, [&] { ran.Add("early"); }, milliseconds(300));
  nbase::PostDelayedTask(110, [&] { ran.Add("early twin"); }, milliseconds(300));

  // At 299 ms nothing is due; one more makes 300 and runs both early tasks in the order posted.
  // Another 500 reaches 800 for the late one.
  clock_.Advance(milliseconds(299));
  Drain(110);
  EXPECT_TRUE(ran.Values().empty());

  clock_.Advance(milliseconds(1));
  Drain(110);
  EXPECT_EQ(ran.Values(), (std::vector<std::string>{"early", "early twin"}));

  clock_.Advance(milliseconds(500));
  ASSERT_TRUE(ran.WaitForCount(3));
  EXPECT_EQ(ran.Values().back(), "late");
}

TEST_F(DelayedTasks, StopRunsQueuedWorkAndDropsWhatIsNotDue) {
  Recorder<std::string> ran;
  Gate gate;
  {
    TestThread worker(111);
    ASSERT_TRUE(worker.Start());
    // Holds the worker so the tasks below are still waiting when the clock moves. At 10 ms "due"
    // has come due, while "not due" has 990 ms left and is dropped by Stop.
    nbase::PostTask(111, [&] { gate.Wait(); });
    nbase::PostTask(111, [&] { ran.Add("queued"); });
    nbase::PostDelayedTask(111, [&] { ran.Add("due"); }, milliseconds(10));
    nbase::PostDelayedTask(111, [&] { ran.Add("not due"); }, milliseconds(1000));
    clock_.Advance(milliseconds(10));
    // The gate opens from another thread because Stop may block this one until the worker
    // finishes.
    std::thread opener([&] { gate.Open(); });
    worker.Stop();
    opener.join();
  }
  EXPECT_EQ(ran.Values(), (std::vector<std::string>{"queued", "due"}));
}

TEST_F(DelayedTasks, RepeatedTaskRunsEveryPeriodUpToItsCount) {
  TestThread worker(112);
  ASSERT_TRUE(worker.Start());
  Recorder<int> ticks;
  int count = 0;
  ASSERT_TRUE(nbase::PostRepeatedTask(112, [&] { ticks.Add(++count); }, milliseconds(100), 3));
  // Five periods pass but the count is 3, so the last two must add no tick.
  for (int i = 1; i <= 5; ++i) {
    clock_.Advance(milliseconds(100));
    Drain(112);
  }
  EXPECT_EQ(ticks.Values(), (std::vector<int>{1, 2, 3}));
}

TEST_F(DelayedTasks, RepeatedTaskKeepsItsRhythmWhenTheClockMovesDuringARun) {
  TestThread worker(114);
  ASSERT_TRUE(worker.Start());
  Recorder<int> ticks;
  Gate gate;
  std::atomic<bool> first{true};
  ASSERT_TRUE(nbase::PostRepeatedTask(114, [&] {
    ticks.Add(1);
    // exchange returns true only once, so just the first run blocks.
    if (first.exchange(false)) gate.Wait();
  }, milliseconds(100)));
  clock_.Advance(milliseconds(100));
  ASSERT_TRUE(ticks.WaitForCount(1));
  // The second period passes while the first run is still under way.
  clock_.Advance(milliseconds(100));
  gate.Open();
  // The second run was due at 200 ms, which passed during the first. It must come without another
  // Advance; timing it from the end of the first run would put it at 300.
  ASSERT_TRUE(ticks.WaitForCount(2));
  Drain(114);
  EXPECT_EQ(ticks.Values().size(), 2u);
}

TEST_F(DelayedTasks, OwnerBoundRepeatedTaskStopsWhenTheFlagIsCancelled) {
  TestThread worker(113);
  ASSERT_TRUE(worker.Start());
  Recorder<int> ticks;
  nbase::WeakCallbackFlag flag;
  ASSERT_TRUE(nbase::PostRepeatedTask(113, flag.ToWeakCallback([&] { ticks.Add(1); }), milliseconds(50)));
  clock_.Advance(milliseconds(50));
  Drain(113);
  clock_.Advance(milliseconds(50));
  Drain(113);
  EXPECT_EQ(ticks.Values().size(), 2u);

  // The worker was drained just before, so no run is under way when the flag is cancelled.
  flag.Cancel();
  for (int i = 0; i < 3; ++i) {
    clock_.Advance(milliseconds(50));
    Drain(113);
  }
  EXPECT_EQ(ticks.Values().size(), 2u);
}
