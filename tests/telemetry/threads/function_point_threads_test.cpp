// The function point is written by every reporting thread and read by the crash handler
// without a lock: no reader ever sees half of one text and half of another.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/function_point_cell.h"
#include "telemetry/launch_state_tracker.h"
#include "telemetry/quality_session.h"
#include "telemetry/telemetry_post.h"
#include "telemetry/telemetry_reporter.h"
#include "temp_logs.h"
#include "telemetry_service.h"  // pool threads and waitFor

namespace {

using kavo::telemetry::FunctionPointCell;

// Texts whose length is tied to their letter, so a torn read shows.
std::string textOf(int i) { return std::string(10 + (i % 26) * 4, static_cast<char>('a' + i % 26)); }

// An empty text passes, since a reader may copy before the first set. Otherwise the first letter
// fixes the whole text: one starting with 'c' must be 10 + 2 * 4 = 18 times 'c', so a wrong length
// or a mixed letter fails.
bool whole(const std::string& text) {
  if (text.empty()) return true;
  const int letter = text[0] - 'a';
  return letter >= 0 && letter < 26 && text == textOf(letter);
}

TEST(FunctionPointCell, ReadersNeverSeeATornText) {
  FunctionPointCell cell;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      char out[FunctionPointCell::kMaxBytes];
      while (!done) {
        // copyTo's return value gives the length, so nothing here relies on a terminating zero in
        // the buffer.
        if (!whole(std::string(out, cell.copyTo(out)))) ++torn;
      }
    });
  }
  for (int i = 0; i < 200000; ++i) cell.set(textOf(i));
  done = true;
  // The readers use cell, done and torn by reference, so they must end before the count is judged
  // and the locals go.
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  // 199999 % 26 is 7, so the last text set is 38 times 'h'.
  EXPECT_EQ(cell.get(), textOf(199999));
}

TEST(FunctionPointThreads, ReportersAndTheCrashRecord) {
  TempLogs dir;
  TelemetryPost post([] { return std::string("https://127.0.0.1:1/open/event/analysisLog"); });
  QualitySession quality(post);
  LaunchStateTracker tracker(dir.logs(), quality);
  tracker.beginLaunch();
  // The second alternative covers a read that comes before any writer has set its text. An empty
  // text matches neither and fails.
  const std::regex point("PC_CLICK_T[0-3]_[0-9]+|PC_APP_STARTUP_FAILURE");

  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int n = 0; n < 100; ++n) tracker.setFunctionPoint("PC_CLICK_T" + std::to_string(w) + "_" + std::to_string(n));
    });
  }
  for (int i = 0; i < 60; ++i) {
    const std::string now = tracker.currentFunctionPoint();
    EXPECT_TRUE(std::regex_match(now, point)) << now;
    // The crash record is written from this thread halfway through the reads, with no wait for the
    // writers, so its function point may come from whichever of them wrote last.
    if (i == 30) tracker.writePendingCrash("crash while reporting");
  }
  for (auto& t : writers) t.join();

  const auto crash = dir.values("pending_crash.ini");
  ASSERT_EQ(crash.at("exception"), "crash while reporting");
  // The record may lack a function point; when it has one, it must be a complete text.
  if (crash.count("functionPoint")) {
    EXPECT_TRUE(std::regex_match(crash.at("functionPoint"), point));
  }
  EXPECT_TRUE(std::regex_match(dir.values("current_function_point.ini").at("functionPoint"), point));
}

TEST(FunctionPointThreads, ReportsFromManyThreadsToADeadHost) {
  // Declared first and so destroyed last: the pool threads outlive the post, the tracker and the
  // reporter that are built after them.
  std::vector<std::unique_ptr<IdThread>> pool;
  for (int id : {2, 3, 4, 6, 7}) {
    pool.push_back(std::make_unique<IdThread>(id));
    pool.back()->Start();
  }
  TempLogs dir;
  TelemetryPost post([] { return std::string("https://127.0.0.1:1/open/event/analysisLog"); });
  QualitySession quality(post);
  LaunchStateTracker tracker(dir.logs(), quality);
  TelemetryReporter reporter(post, tracker);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 50; ++n) {
        reporter.reportEvent("PC_CLICK_THREAD_" + std::to_string(t), {{"n", std::to_string(n)}}, "kavo-page-log");
        EXPECT_LE(post.inFlight(), TelemetryPost::kDefaultMaxInFlight);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Reports still under way must end before post and the objects around it are destroyed.
  EXPECT_TRUE(waitFor([&] { return post.inFlight() == 0; }));
  // Which thread reports last is open, so each of the four names is accepted.
  EXPECT_TRUE(std::regex_match(tracker.currentFunctionPoint(), std::regex("PC_CLICK_THREAD_[0-3]")));
}

}  // namespace
