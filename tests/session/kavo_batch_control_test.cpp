// The Volcano batch preview controller against the engine stand-in and the service's phones,
// its delayed work on the hand clock: the two join waves, what a join subscribes, warning and
// pod-left recovery, cloud-operation stops and their skips, removal and the two-phase end.
#include <thread>

#include "core/global_data.h"
#include "platform/base/thread_registry.h"
#include "service/phones/phone_stream.h"
#include "service/phones/simulated_phone.h"
#include "session/kavo_batch_control.h"
#include "session/ve_sdk.h"
#include "vendor_test_support.h"
#include "volcano_fixture.h"

namespace volcano_test {
namespace {

using namespace std::chrono_literals;

class KAVOBatchControlTest : public VolcanoTest {
 protected:
  static void SetUpTestSuite() { startService(260); }
  // A batch of the pods made the way the preview start makes it.
  void create(KAVOBatchControl& batch, const std::vector<std::string>& pods) {
    const auto& set = GlobalData::instance().commonConfig()->volcanoCredentials2;
    config_.pods.clear();
    for (const auto& pod : pods) {
      VolcanoPreviewPodEntry entry;
      entry.podId.assign(pod);
      entry.flag = 0;
      config_.pods.push_back(entry);
    }
    config_.token = set.token.c_str();
    config_.productId = set.productId.c_str();
    config_.accountId = account_.c_str();
    config_.previewProfileId = 7513;
    batch.addPods(config_);
    batch.startBatch(pods);
  }
  std::vector<bool> casting(const std::string& pod) {
    std::vector<bool> out;
    for (const auto& stream : service_->phone(pod)->streams()) out.push_back(stream->castingVideo());
    return out;
  }
  void phone(const std::string& pod, const std::string& action, const Json::Value& body) {
    ASSERT_TRUE(postService("/_test/phone/" + pod + "/" + action, body));
  }
  // A pod-left recovery round runs on worker 15 and schedules the next one before it ends (after
  // its log line): once a task posted behind it has run, the next round waits on the hand clock.
  void drainRecoveryThread() {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(nbase::PostTask(15, [ran] { *ran = true; }));
    ASSERT_TRUE(runUntil([ran] { return ran->load(); }));
  }

  VolcanoPreviewBatchConfig config_;
  std::string account_ = "local-volcengine-account";
};

TEST_F(KAVOBatchControlTest, TwoHundredFiftyPodsJoinAHundredThenTheRestAfterASecond) {
  KAVOBatchControl batch;
  std::vector<std::string> pods;
  for (int i = 1; i <= 250; ++i) pods.push_back(genPad(i));
  create(batch, pods);
  auto joinedCount = [&] {
    int n = 0;
    for (const auto& pod : pods) n += batch.isPodJoined(pod);
    return n;
  };
  ASSERT_TRUE(runUntil([&] { return joinedCount() == 100; }, 20s));
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(batch.isPodJoined(pods[i])) << pods[i];
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(joinedCount(), 100);
  advance(1000ms);
  EXPECT_TRUE(runUntil([&] { return joinedCount() == 250; }, 30s));
  EXPECT_EQ(LogLines::instance().count("KAVOBatchControl::onBatchPodStartResult PostDelayedTask res:0"), 1);
  // Without sinks no pod is subscribed.
  const auto counters = batch.getDiagCounters();
  EXPECT_EQ(counters.batches, 1u);
  EXPECT_EQ(counters.sinks, 0u);
  EXPECT_EQ(counters.subscriptions, 0u);
  batch.beginDestroy();
  batch.cleanup();
}

TEST_F(KAVOBatchControlTest, AJoinSubscribesOnlyAPodWithASink) {
  KAVOBatchControl batch;
  const std::string bare = genPad(11), shown = genPad(12);
  CountingSink sink;
  batch.registerVideoSink(shown, &sink);
  create(batch, {bare, shown});
  ASSERT_TRUE(runUntil([&] { return batch.isPodJoined(bare) && batch.isPodJoined(shown); }));
  EXPECT_TRUE(runUntil([&] { return sink.frames() > 0; }));
  EXPECT_TRUE(runUntil([&] { return casting(shown) == std::vector<bool>{true}; }));
  // The phone casts a new stream until it reads the client's first cast, which follows the join.
  EXPECT_TRUE(runUntil([&] { return casting(bare) == std::vector<bool>{false}; }));
  EXPECT_TRUE(batch.isPodRunning(shown));
  EXPECT_FALSE(batch.isPodRunning(bare));
  const auto counters = batch.getDiagCounters();
  EXPECT_EQ(counters.sinks, 1u);
  EXPECT_EQ(counters.subscriptions, 1u);
  EXPECT_EQ(LogLines::instance().count("KAVOBatchControl::onPodJoin subscribe podid " + shown + " hasSink true"), 1);

  // Resuming twice subscribes once; pausing a pod never marked unsubscribes nothing.
  batch.resumePod(bare);
  batch.resumePod(bare);
  EXPECT_TRUE(runUntil([&] { return casting(bare) == std::vector<bool>{true}; }));
  EXPECT_EQ(batch.getDiagCounters().subscriptions, 2u);
  batch.pausePod(genPad(13));
  batch.pausePod(bare);
  EXPECT_TRUE(runUntil([&] { return casting(bare) == std::vector<bool>{false}; }));

  // Removing a pod also drops its sink registration.
  batch.removePods({shown});
  EXPECT_EQ(batch.getDiagCounters().sinks, 0u);
  EXPECT_FALSE(batch.hasPod(shown));
  batch.cleanup();
}

TEST_F(KAVOBatchControlTest, APodPausedBeforeItJoinsStaysUnsubscribedUntilResumed) {
  // The grid stops a card out of view before its pod has joined: the join leaves it silent.
  KAVOBatchControl batch;
  const std::string away = genPad(14);
  CountingSink sink;
  batch.registerVideoSink(away, &sink);
  batch.pausePod(away);
  create(batch, {away});
  ASSERT_TRUE(runUntil([&] { return batch.isPodJoined(away); }));
  EXPECT_TRUE(runUntil([&] { return casting(away) == std::vector<bool>{false}; }));
  EXPECT_FALSE(batch.isPodRunning(away));
  EXPECT_EQ(sink.frames(), 0);

  // Scrolled into view it streams.
  batch.resumePod(away);
  EXPECT_TRUE(runUntil([&] { return casting(away) == std::vector<bool>{true}; }));
  EXPECT_TRUE(runUntil([&] { return sink.frames() > 0; }));
  batch.cleanup();
}

TEST_F(KAVOBatchControlTest, ASlowPodIsResubscribedOncePerFirstFrame) {
  KAVOBatchControl batch;
  const std::string pod = genPad(21);
  CountingSink sink;
  batch.registerVideoSink(pod, &sink);
  create(batch, {pod});
  ASSERT_TRUE(runUntil([&] { return sink.frames() > 0; }));
  Json::Value slow;
  slow["delayMs"] = 150;
  phone(pod, "slow", slow);
  const std::string resubscribed = "KAVOBatchControl SDK warning recovery resubscribed once podId=" + pod;
  const std::string firstFrame = "KAVOBatchControl::onFirstVideoFrameArrived podid " + pod;
  ASSERT_TRUE(runUntil([&] { return LogLines::instance().count(resubscribed) >= 2; }, 15s));
  phone(pod, "slow", Json::Value(Json::objectValue));
  // Each resubscribe was earned by a first frame since the one before.
  const auto lines = LogLines::instance().matching("KAVOBatchControl");
  int frames = 0, recoveries = 0;
  for (const auto& line : lines) {
    if (line.find(firstFrame) != std::string::npos) ++frames;
    if (line.find(resubscribed) != std::string::npos) {
      ++recoveries;
      EXPECT_LE(recoveries, frames);
    }
  }
  // A warning for a pod whose mark is off is ignored.
  batch.pausePod(pod);
  batch.onWarning(pod.c_str(), 56010017, "slow");
  EXPECT_EQ(LogLines::instance().count("KAVOBatchControl SDK warning recovery ignored unsubscribed podId=" + pod), 1);
  batch.cleanup();
}

TEST_F(KAVOBatchControlTest, APodThatLeftIsRestartedThreeTimesThenLeftAlone) {
  KAVOBatchControl batch;
  const std::string pod = genPad(31);
  CountingSink sink;
  batch.registerVideoSink(pod, &sink);
  create(batch, {pod});
  ASSERT_TRUE(runUntil([&] { return sink.frames() > 0; }));
  const auto hellosBefore = phoneHellos(pod).size();
  Json::Value cut;
  cut["bytes"] = 0;
  phone(pod, "cut", cut);
  ASSERT_TRUE(runUntil([&] { return LogLines::instance().count("KAVOBatchControl::onError podid " + pod + " code 22000001") == 1; }));
  // The phone stays away: every restart is refused.
  Json::Value off;
  off["off"] = true;
  phone(pod, "off", off);
  const std::string requested = "KAVOBatchControl pod-left recovery requested count=1 result=0";
  drainRecoveryThread();
  advance(499ms);
  EXPECT_EQ(LogLines::instance().count(requested), 0);
  advance(1ms);
  EXPECT_TRUE(runUntil([&] { return LogLines::instance().count(requested + " attemptMin=1 attemptMax=1") == 1; }));
  // Each restart ends in the phone's refusal.
  const std::string left = "KAVOBatchControl::onError podid " + pod + " code ";
  for (int attempt = 2; attempt <= 3; ++attempt) {
    // The phone took the last restart's hello and refused it: a restart while that stream is still
    // open would reuse it. Seconds pass between restarts on the hand clock, none in the test.
    ASSERT_TRUE(runUntil([&] {
      return phoneHellos(pod).size() == hellosBefore + attempt - 1 && LogLines::instance().count(left) == attempt;
    })) << phoneHellos(pod).size() - hellosBefore << " new hellos, " << LogLines::instance().count(left) << " left";
    drainRecoveryThread();
    advance(2999ms);
    EXPECT_EQ(LogLines::instance().count(requested), attempt - 1);
    advance(1ms);
    EXPECT_TRUE(runUntil([&] { return LogLines::instance().count(requested) == attempt; }));
  }
  EXPECT_EQ(LogLines::instance().count("exhaustedCount=1"), 1);
  EXPECT_TRUE(runUntil([&] { return phoneHellos(pod).size() == hellosBefore + 3; }));
  for (int i = 0; i < 3; ++i) advance(3000ms);
  drainRecoveryThread();
  EXPECT_EQ(LogLines::instance().count(requested), 3);
  EXPECT_EQ(phoneHellos(pod).size(), hellosBefore + 3);
  // An exhausted pod ignores further pod-left reports until its episode ends.
  batch.onError(pod.c_str(), 22000001, "left");
  advance(500ms);
  drainRecoveryThread();
  EXPECT_EQ(LogLines::instance().count(requested), 3);
  off["off"] = false;
  phone(pod, "off", off);
  batch.cleanup();
}

TEST_F(KAVOBatchControlTest, ACloudOperationStopsEachPodOnceAndSkipsOneStart) {
  KAVOBatchControl batch;
  const std::string pod = genPad(41);
  // Without a batch object nothing is stopped and no skip recorded.
  EXPECT_TRUE(batch.stopForCloudOperation({pod}, "reboot").empty());
  EXPECT_FALSE(batch.suppressImmediateStart(pod));
  EXPECT_TRUE(batch.stopForCloudOperation({"", ""}, "reboot").empty());

  create(batch, {pod});
  ASSERT_TRUE(runUntil([&] { return batch.isPodJoined(pod); }));
  EXPECT_EQ(batch.stopForCloudOperation({pod, pod, ""}, "reboot"), std::vector<std::string>{pod});
  EXPECT_FALSE(batch.hasPod(pod));
  EXPECT_EQ(LogLines::instance().count(
                "KAVOBatchControl cloud-operation preview stop submitted operation=reboot targetCount=1 stopCount=1 result=0"),
            1);
  EXPECT_TRUE(batch.suppressImmediateStart(pod));
  EXPECT_FALSE(batch.suppressImmediateStart(pod));

  // Two stops before any start pass: two skips.
  batch.stopForCloudOperation({pod}, "factory-reset");
  batch.stopForCloudOperation({pod}, "factory-reset");
  EXPECT_TRUE(batch.suppressImmediateStart(pod));
  EXPECT_TRUE(batch.suppressImmediateStart(pod));
  EXPECT_FALSE(batch.suppressImmediateStart(pod));

  batch.beginDestroy();
  EXPECT_TRUE(batch.stopForCloudOperation({pod}, "reboot").empty());
  EXPECT_FALSE(batch.suppressImmediateStart(pod));
  EXPECT_EQ(LogLines::instance().count("KAVOBatchControl cloud-operation preview stop skipped operation=reboot count=1 batchPresent=true"),
            1);
  batch.cleanup();
}

TEST_F(KAVOBatchControlTest, TheTwoPhaseEndStopsTheBatchThenReleasesIt) {
  KAVOBatchControl batch;
  const std::string pod = genPad(51);
  CountingSink sink;
  batch.registerVideoSink(pod, &sink);
  create(batch, {pod});
  ASSERT_TRUE(runUntil([&] { return sink.frames() > 0; }));
  batch.beginDestroy();
  batch.cleanup();
  batch.cleanup();
  EXPECT_EQ(LogLines::instance().count("KAVOBatchControl::cleanup phase1 begin"), 1);
  EXPECT_EQ(LogLines::instance().count("KAVOBatchControl::cleanup async stop dispatched"), 1);
  const int frames = sink.frames();
  EXPECT_TRUE(runUntil([&] { return phoneStreams(pod) == 0; }));
  EXPECT_EQ(sink.frames(), frames);
  // Nothing reaches the engine after the stop.
  batch.resumePod(pod);
  batch.sendKeyCode(pod, 3);
  EXPECT_FALSE(batch.hasPod(pod));
  VeSDK::instance().destroy();
  batch.releaseSdkObjectAfterEngineDestroy();
  EXPECT_EQ(batch.getDiagCounters().batches, 0u);
  EXPECT_EQ(LogLines::instance().count("KAVOBatchControl::releaseSdkObjectAfterEngineDestroy"), 1);
}

}  // namespace
}  // namespace volcano_test
