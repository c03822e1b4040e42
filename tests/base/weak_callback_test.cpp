/*
 * Checks closures tied to an owner's life or to a flag that can be cancelled: while valid they run
 * and return their result, afterwards a call does nothing.
 */
#include <gtest/gtest.h>

#include <memory>

#include "test_support.h"

namespace {
class Owner : public nbase::SupportWeakCallback {
 public:
  explicit Owner(Recorder<int>* ran) : ran_(ran) {}
  nbase::Closure Report(int value) {
    return ToWeakCallback([this, value] { ran_->Add(value); });
  }

 private:
  Recorder<int>* ran_;
};
}  // namespace

TEST(WeakCallback, ClosureQueuedOnAnotherThreadIsDroppedOnceTheOwnerDies) {
  TestThread worker(120);
  ASSERT_TRUE(worker.Start());
  Recorder<int> ran;
  Gate gate;
  auto owner = std::make_unique<Owner>(&ran);

  // Holds the worker so that the owner is destroyed while its closure is still queued.
  nbase::PostTask(120, [&] { gate.Wait(); });
  nbase::PostTask(120, owner->Report(1));
  owner.reset();
  gate.Open();

  Recorder<int> done;
  // Tasks run in posting order, so once this marker has run, the owner's closure has had its turn.
  nbase::PostTask(120, [&] { done.Add(0); });
  ASSERT_TRUE(done.WaitForCount(1));
  EXPECT_TRUE(ran.Values().empty());
}

TEST(WeakCallback, LiveOwnerRunsAndReturnsValues) {
  Recorder<int> ran;
  Owner owner(&ran);
  owner.Report(7)();
  EXPECT_EQ(ran.Values(), std::vector<int>{7});

  auto twice = owner.ToWeakCallback([](int x) { return x * 2; });
  EXPECT_EQ(twice(21), 42);
}

TEST(WeakCallback, CancelDropsEarlierClosuresButNotLaterOnes) {
  nbase::WeakCallbackFlag flag;
  int runs = 0;
  auto before = flag.ToWeakCallback([&] { ++runs; });
  flag.Cancel();
  auto after = flag.ToWeakCallback([&] { ++runs; });
  before();
  after();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(before.Expired());
  EXPECT_FALSE(after.Expired());

  auto dropped_value = flag.ToWeakCallback([] { return 5; });
  flag.Cancel();
  // A dropped call still has to return something: 0 for an int, not the 5 of the body.
  EXPECT_EQ(dropped_value(), 0);
}
