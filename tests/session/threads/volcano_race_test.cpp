// Volcano sessions and the batch preview controller used from several threads at once (run
// under ThreadSanitizer): concurrent starts make one engine session, mute and stop race the
// engine's callbacks and the injection checks, and the controller's two-phase end runs while
// input forwarders, pauses and resumes keep going.
#include <atomic>
#include <barrier>
#include <thread>

#include "core/global_data.h"
#include "session/kavo_batch_control.h"
#include "session/ve_sdk.h"
#include "volcano_fixture.h"

namespace volcano_test {
namespace {

using namespace std::chrono_literals;

using PadControlVeRace = VolcanoTest;

TEST_F(PadControlVeRace, ConcurrentStartsMakeOneEngineSession) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    auto s = session(pad(kPad2));
    const auto hellos = phoneHellos(kPad2).size();
    constexpr int kThreads = 4;
    std::barrier together(kThreads);
    std::vector<std::thread> starters;
    for (int i = 0; i < kThreads; ++i) {
      starters.emplace_back([&] {
        together.arrive_and_wait();
        s->start2();
      });
    }
    for (auto& t : starters) t.join();
    ASSERT_TRUE(runUntil([&] { return s->isConnected(); }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(phoneHellos(kPad2).size(), hellos + 1);
    s->stop2();
  }
}

TEST_F(PadControlVeRace, MuteStopAndInjectionRaceTheEngine) {
  RecordingVeForm window;
  auto s = joined(window);
  std::atomic<bool> done{false};
  std::thread grid([&] {
    bool mute = false;
    while (!done) {
      s->setMuteState(mute, true);
      mute = !mute;
      std::this_thread::sleep_for(1ms);
    }
  });
  std::thread input([&] {
    int i = 0;
    while (!done) {
      s->sendNormalizedTouch(i % 3, 1, 0.3f, 0.6f, 720, 1280, 0, -1, kPad2);
      s->sendWindowsKey(13, nullptr, i % 2 == 0);
      ++i;
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int i = 0; i < 3; ++i) {
    s->requestAudioInjection(i % 2 == 0);
    advance(700ms);
    s->stop2();
    s->start2();
    runUntil([&] { return s->isConnected(); }, 5s);
  }
  done = true;
  grid.join();
  input.join();
  s->stop2();
}

// Each start asks the engine for the pod's next session, and the engine then lets go of the one
// before. A thread that read the session just before the stop still calls it afterwards: that
// call must meet a live session, never freed memory.
TEST_F(PadControlVeRace, APodClosedAndReopenedWhileInputFlowsNeverMeetsAFreedSession) {
  RecordingVeForm window;
  auto s = joined(window);
  std::vector<std::weak_ptr<VolcanoEngineSession>> earlier;
  std::atomic<bool> done{false};
  std::thread input([&] {
    int i = 0;
    while (!done) {
      s->sendTouch(VolcanoTouchPoint{1000 + i % 100, 2000, 0, i % 3});
      s->sendWindowsKey(13, nullptr, i % 2 == 0);
      s->sendMouseWheel(VolcanoEngineSession::WheelRecord{300, 400, 120});
      s->sendInputString("a", false);
      ++i;
    }
  });
  std::thread grid([&] {
    bool mute = false;
    while (!done) {
      s->setMuteState(mute, true);
      s->setVideoQuality(mute ? 9815 : 10815);
      if (const auto session = s->getSession()) session->connectionState();
      mute = !mute;
    }
  });
  for (int cycle = 0; cycle < 6; ++cycle) {
    SCOPED_TRACE(cycle);
    earlier.push_back(s->getSession());
    s->stop2();
    s->start2();
    ASSERT_TRUE(runUntil([&] { return s->isConnected(); }));
  }
  done = true;
  input.join();
  grid.join();
  // Nothing holds the earlier sessions now: the engine let them go, and so did every thread.
  for (std::size_t i = 0; i < earlier.size(); ++i) EXPECT_TRUE(earlier[i].expired()) << "session " << i << " held " << earlier[i].use_count();
  s->stop2();
}

TEST_F(PadControlVeRace, TheControllerEndsInOrderWhileForwardersRun) {
  auto batch = std::make_unique<KAVOBatchControl>();
  std::vector<std::string> pods;
  std::vector<std::unique_ptr<CountingSink>> sinks;
  const auto& set = GlobalData::instance().commonConfig()->volcanoCredentials2;
  std::string account = "local-volcengine-account";
  VolcanoPreviewBatchConfig config;
  for (int i = 101; i <= 108; ++i) {
    pods.push_back(genPad(i));
    sinks.push_back(std::make_unique<CountingSink>());
    batch->registerVideoSink(pods.back(), sinks.back().get());
    VolcanoPreviewPodEntry entry;
    entry.podId.assign(pods.back());
    config.pods.push_back(entry);
  }
  config.token = set.token.c_str();
  config.accountId = account.c_str();
  config.previewProfileId = 7513;
  batch->addPods(config);
  batch->startBatch(pods);
  ASSERT_TRUE(runUntil([&] {
    for (const auto& pod : pods) {
      if (!batch->isPodJoined(pod)) return false;
    }
    return true;
  }));
  std::atomic<bool> done{false};
  std::vector<std::thread> forwarders;
  for (int t = 0; t < 3; ++t) {
    forwarders.emplace_back([&, t] {
      int i = 0;
      while (!done) {
        const std::string& pod = pods[(i + t) % pods.size()];
        VolcanoPackedTouch touch;
        touch.down = i % 2;
        batch->sendTouchRecord(pod, touch);
        batch->sendTouchMove(pod, VolcanoMoveTouch{});
        if (i % 7 == 0) batch->sendKeyCode(pod, 4);
        if (i % 5 == 0) (i % 10 == 0 ? batch->pausePod(pod) : batch->resumePod(pod));
        batch->rebindVideoSink(pod);
        ++i;
      }
    });
  }
  std::this_thread::sleep_for(300ms);
  batch->beginDestroy();
  batch->cleanup();
  std::this_thread::sleep_for(100ms);
  VeSDK::instance().destroy();
  batch->releaseSdkObjectAfterEngineDestroy();
  std::this_thread::sleep_for(100ms);
  done = true;
  for (auto& t : forwarders) t.join();
  EXPECT_EQ(batch->getDiagCounters().batches, 0u);
  // The workers that could still hold its tasks stop before the controller goes.
  workers_.clear();
  batch.reset();
}

}  // namespace
}  // namespace volcano_test
