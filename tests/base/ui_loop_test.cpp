/*
 * Runs a UI message loop on the test's own thread and checks that posts wake it, delayed tasks
 * come due, the longest task is recorded, and a throwing task does not end a loop.
 * RunOnCurrentThreadWithLoop blocks, so a test puts its work into on_init, which posts tasks to id
 * 0 or to a worker. One of the tasks must call Quit on the UI loop, or the run would not return;
 * the results are checked after that.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "test_support.h"

// The UI thread role: a UI loop on the calling thread under id 0, woken by posts from workers.
class UIThread : public nbase::FrameworkThread {
 public:
  UIThread() : nbase::FrameworkThread("MainThread") {}
  std::function<void()> on_init;

 protected:
  void Init() override {
    nbase::RegisterThread(0);
    // Called after id 0 is registered, so that posts to 0 made inside the hook are accepted.
    if (on_init) on_init();
  }
  void Cleanup() override { nbase::UnregisterThread(); }
};

TEST(UIMessageLoop, WorkerPostWakesTheLoopAndQuitEndsIt) {
  TestThread worker(130);
  ASSERT_TRUE(worker.Start());
  UIThread ui;
  std::thread::id ran_on;
  // Needs no lock: the tasks that fill it run on the UI thread, which reads it only after the loop
  // has ended.
  std::vector<int> order;
  ui.on_init = [&] {
    nbase::PostTask(130, [&] {
      // Posted from the worker while the UI loop sleeps in GLib.
      for (int i = 0; i < 3; ++i) nbase::PostTask(0, [&, i] { order.push_back(i); });
      // Posted last, so the three pushes before it have run by the time the loop quits.
      nbase::PostTask(0, [&] {
        ran_on = std::this_thread::get_id();
        nbase::MessageLoop::current()->Quit();
      });
    });
  };
  ui.RunOnCurrentThreadWithLoop(nbase::FrameworkThread::LoopType::kUI);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(nbase::PostTask(0, [] {}));
}

TEST(UIMessageLoop, DelayedTaskRunsOnTheUIThread) {
  nbase::ManualClock clock;
  nbase::SetClockForTesting(&clock);
  UIThread ui;
  TestThread worker(131);
  ASSERT_TRUE(worker.Start());
  bool ran = false;
  ui.on_init = [&] {
    nbase::PostDelayedTask(0, [&] {
      ran = true;
      nbase::MessageLoop::current()->Quit();
    }, std::chrono::milliseconds(800));
    // Must follow the delayed post. The task is due at start + 800 ms and the advance lands
    // exactly there; advancing first would make it due at 1600 ms, which this clock does not
    // reach.
    nbase::PostTask(131, [&] { clock.Advance(std::chrono::milliseconds(800)); });
  };
  ui.RunOnCurrentThreadWithLoop(nbase::FrameworkThread::LoopType::kUI);
  nbase::SetClockForTesting(nullptr);
  EXPECT_TRUE(ran);
}

// The benches bound how long one task holds the UI thread, and need to know which one it was.
TEST(UIMessageLoop, TheLongestTaskIsReportedWithWhereItWasPostedFrom) {
  nbase::ManualClock clock;
  nbase::SetClockForTesting(&clock);
  UIThread ui;
  nbase::UIMessageLoop::LongestTask longest;
  nbase::UIMessageLoop::LongestTask afterTaking;
  ui.on_init = [&] {
    // Busy for a while in steady time: the test clock only decides what is due.
    const auto busy = [] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
      while (std::chrono::steady_clock::now() < until) {
      }
    };
    nbase::PostTask(0, [] {});
    // The constant shares the line with the post, so __LINE__ is the line the report has to name.
    nbase::PostTask(0, busy); const int postedAt = __LINE__;
    nbase::PostTask(0, [&, postedAt] {
      auto* loop = dynamic_cast<nbase::UIMessageLoop*>(nbase::MessageLoop::current());
      longest = loop->TakeLongestTask();
      // Taking the record also clears it, so the second take gives zero time and no origin. The
      // task doing the taking is still running and is not counted yet.
      afterTaking = loop->TakeLongestTask();
      EXPECT_NE(longest.from.find("ui_loop_test.cpp:" + std::to_string(postedAt)), std::string::npos) << longest.from;
      loop->Quit();
    });
  };
  ui.RunOnCurrentThreadWithLoop(nbase::FrameworkThread::LoopType::kUI);
  nbase::SetClockForTesting(nullptr);
  EXPECT_GE(longest.took, std::chrono::milliseconds(20));
  EXPECT_EQ(afterTaking.took, std::chrono::nanoseconds(0));
  EXPECT_TRUE(afterTaking.from.empty());
}

// One failing task must not end a thread that every later task of the program depends on.
TEST(TaskErrors, AThrowingTaskIsReportedWithItsOriginAndTheLoopCarriesOn) {
  struct Report {
    std::string file;
    int thread;
    std::string what;
  };
  Recorder<Report> reports;
  nbase::SetTaskErrorReporter([&](const nbase::Location& from, int thread, const std::string& what) {
    reports.Add({from.file_name(), thread, what});
  });
  TestThread worker(132);
  ASSERT_TRUE(worker.Start());
  UIThread ui;
  Recorder<int> ran;
  ui.on_init = [&] {
    nbase::PostTask(132, [] { throw std::runtime_error("worker fault"); });
    nbase::PostTask(132, [&] { ran.Add(132); });
    // An int carries no message, so it is reported as "unknown exception".
    nbase::PostTask(0, [] { throw 7; });
    nbase::PostDelayedTask(0, [] { throw std::logic_error("delayed fault"); }, std::chrono::milliseconds(1));
    // Due after the fault at 1 ms, so that one is thrown before the loop quits.
    nbase::PostDelayedTask(0, [&] {
      ran.Add(0);
      nbase::MessageLoop::current()->Quit();
    }, std::chrono::milliseconds(5));
  };
  ui.RunOnCurrentThreadWithLoop(nbase::FrameworkThread::LoopType::kUI);
  ASSERT_TRUE(ran.WaitForCount(2));
  ASSERT_TRUE(reports.WaitForCount(3));
  // The reporter refers to the local recorder, so it is removed before the recorder goes away.
  nbase::SetTaskErrorReporter({});
  std::map<std::string, Report> byText;
  // Reports from two threads arrive in no fixed order, so they are looked up by text.
  for (const auto& r : reports.Values()) byText[r.what] = r;
  ASSERT_EQ(byText.size(), 3u);
  EXPECT_EQ(byText["worker fault"].thread, 132);
  EXPECT_EQ(byText["unknown exception"].thread, 0);
  EXPECT_EQ(byText["delayed fault"].thread, 0);
  for (const auto& [text, r] : byText) EXPECT_NE(r.file.find("ui_loop_test.cpp"), std::string::npos) << text;
}
