// Events reported from several threads at once, read back from the local service.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "telemetry/launch_state_tracker.h"
#include "telemetry/quality_session.h"
#include "telemetry/telemetry_post.h"
#include "telemetry/telemetry_reporter.h"
#include "temp_logs.h"
#include "telemetry_service.h"

namespace {

// Four threads send ten events each through one reporter, so the service must hold 4 * 10 = 40
// records at the end.
TEST(ConcurrentReports, EventsFromManyThreadsAllArrive) {
  TelemetryService service;
  ASSERT_TRUE(service.started());
  TempLogs dir;
  TelemetryPost post([&] { return service.endpoint(); }, 64);
  QualitySession quality(post);
  LaunchStateTracker tracker(dir.logs(), quality);
  TelemetryReporter reporter(post, tracker);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 10; ++n) {
        reporter.reportEvent("PC_CLICK_THREAD_" + std::to_string(t), {{"n", std::to_string(n)}}, "kavo-page-log");
      }
    });
  }
  // Joined first, so that every event has been handed over; a zero count seen earlier could be
  // just a pause between two events.
  for (auto& t : threads) t.join();
  ASSERT_TRUE(waitFor([&] { return post.inFlight() == 0; }));

  const Json::Value all = service.records();
  ASSERT_EQ(all.size(), 40u);
  // The set drops repeats, so 40 entries mean that no two events share a uid.
  std::set<std::string> uids;
  for (const Json::Value& record : all) uids.insert(record["logs"][0]["eventUid"].asString());
  EXPECT_EQ(uids.size(), 40u);
  // Which thread reports last is left open, but the stored point must be one whole name.
  EXPECT_TRUE(std::regex_match(tracker.currentFunctionPoint(), std::regex("PC_CLICK_THREAD_[0-3]")));
}

}  // namespace
