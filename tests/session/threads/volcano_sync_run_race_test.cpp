// The Volcano sync run under the engine's threads: joins and drop-outs of many pods from
// several threads while the UI thread draws the notice and a new run begins.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "session/volcano_sync_run.h"

namespace {

TEST(VolcanoEventSyncRace, JoinsFromEngineThreadsWhileTheNoticeIsDrawn) {
  VolcanoSyncRun run;
  std::vector<std::string> pods;
  for (int i = 0; i < 400; ++i) pods.push_back("P" + std::to_string(i));
  run.begin(pods, 1);
  std::atomic<int> emptied{0};
  std::atomic<int> refreshes{0};
  std::vector<std::thread> engine;
  for (int t = 0; t < 4; ++t) {
    engine.emplace_back([&, t] {
      for (int i = t; i < 400; i += 4) {
        bool noneLeft = false;
        if (run.markJoined(pods[static_cast<std::size_t>(i)], noneLeft) && noneLeft) ++emptied;
        if (run.claimStatusRefresh()) ++refreshes;
      }
    });
  }
  std::atomic<bool> done{false};
  std::thread ui([&] {
    while (!done.load()) {
      const VolcanoSyncNotice notice = run.notice();
      EXPECT_LE(notice.joined, 400);
      run.clearStatusRefresh();
    }
  });
  for (auto& thread : engine) thread.join();
  done = true;
  ui.join();
  EXPECT_EQ(run.pendingCount(), 0u);
  EXPECT_EQ(emptied.load(), 1);
  EXPECT_GE(refreshes.load(), 1);
  run.reset();
  EXPECT_EQ(run.pendingCount(), 0u);
}

}  // namespace
