// Volcano batch previews of hundreds of pods, and event sync.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "platform/vendor/volcano/ve_engine.h"
#include "service/phones/phone_link_server.h"
#include "service/phones/simulated_phone.h"
#include "vendor_test_support.h"

namespace vendor_test {
namespace {

// Runs the Volcano engine's batch previews and event sync against one in-process service with 250
// generated phones, kept up for the whole suite. Engine callbacks land in recorders that guard
// their records with a mutex, and the test thread polls those records through waitUntil. A batch
// is created, given its listener and sinks, started, joined and then subscribed, and pictures are
// expected only after that last step. An event sync group first joins its targets, then takes a
// connected session as master, whose touch must turn up on the other phones.
class BatchEvents : public vecommon::BatchControlListener {
 public:
  void onBatchPodStartResult(int code, int, const std::vector<const char*>& pods) override {
    std::lock_guard<std::mutex> hold(lock_);
    // Only a success is kept, as the number of pods it covers: 250 for the whole batch, then 1 for
    // a restart.
    if (code == 0) startResults_.push_back(static_cast<int>(pods.size()));
  }
  void onPodJoin(const char* pod) override {
    std::lock_guard<std::mutex> hold(lock_);
    // A set, so a pod that joins a second time does not raise joined().
    joined_.insert(pod);
  }
  void onFirstVideoFrameArrived(const char* pod, int) override {
    std::lock_guard<std::mutex> hold(lock_);
    firstFrames_.insert(pod);
  }
  void onStop(const char*) override {}
  void onError(const char* pod, int code, const char*) override {
    std::lock_guard<std::mutex> hold(lock_);
    // Pod and code make one text such as "GEN00002 22000001", which error() looks up whole.
    errors_.insert(std::string(pod) + " " + std::to_string(code));
  }
  void onWarning(const char* pod, int code, const char*) override {
    std::lock_guard<std::mutex> hold(lock_);
    warnings_.insert(std::string(pod) + " " + std::to_string(code));
  }
  std::size_t joined() {
    std::lock_guard<std::mutex> hold(lock_);
    return joined_.size();
  }
  std::vector<int> startResults() {
    std::lock_guard<std::mutex> hold(lock_);
    // A copy made under the lock, so the caller can index it while callbacks add more.
    return startResults_;
  }
  bool firstFrame(const std::string& pod) {
    std::lock_guard<std::mutex> hold(lock_);
    return firstFrames_.count(pod) > 0;
  }
  bool error(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    return errors_.count(line) > 0;
  }
  bool warning(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    return warnings_.count(line) > 0;
  }

 private:
  std::mutex lock_;
  std::vector<int> startResults_;
  std::set<std::string> joined_, firstFrames_, errors_, warnings_;
};

// Counts only frames of the expected size with unpadded rows (a stride of 576 bytes), so waiting
// for a count also checks the level.
class CountingSink : public vecommon::VeExternalVideoSink {
 public:
  void onFrame(vecommon::VeVideoFrame* f) override {
    // The preview profile's level: 144 x 256.
    if (f && f->width() == 144 && f->height() == 256 && f->stride(0) == 144 * 4) ++frames;
  }
  // Atomic because the test polls it while frames may arrive on another thread.
  std::atomic<int> frames{0};
};

// Pads to five digits to match the generated fixture: 7 gives "GEN00007", eight characters and a
// terminator.
std::string podName(int i) {
  char code[16];
  std::snprintf(code, sizeof(code), "GEN%05d", i);
  return code;
}

// The service and its phones outlive each test while the engine is made anew, so a phone left slow
// or off would still be so in the next test.
class VolcanoBatchTest : public ::testing::Test {
 protected:
  // The highest pod number the tests use is 250, so at least that many phones are needed.
  static void SetUpTestSuite() { service_ = new LinkService(250, "2"); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    engine_ = CreateVeCloudRenderX();
    engine_->setLinkAddress("127.0.0.1", service_->linkPort());
  }
  void TearDown() override { delete engine_; }

  // A batch made from texts that die as soon as it is created.
  vecommon::BatchControl* createBatch(int pods) {
    VolcanoPreviewBatchConfig config;
    std::string token = service_->volcanoToken(kUserId), client = "pc_external_machine_10001";
    for (int i = 1; i <= pods; ++i) {
      VolcanoPreviewPodEntry entry;
      entry.podId.assign(podName(i));
      entry.flag = 0;
      config.pods.push_back(entry);
    }
    // The config holds bare pointers into these strings, which must live until createBatchControl
    // returns.
    config.token = token.c_str();
    config.clientId = client.c_str();
    config.previewProfileId = 7513;
    config.flag88 = 1;
    config.field101 = 7200;
    vecommon::BatchControl* batch = engine_->createBatchControl(config);
    // Had the engine kept the pointers, it would now read x's and the later start would fail.
    std::fill(token.begin(), token.end(), 'x');
    std::fill(client.begin(), client.end(), 'x');
    return batch;
  }
  static LinkService* service_;
  VeCloudRender* engine_ = nullptr;
};
LinkService* VolcanoBatchTest::service_ = nullptr;

TEST_F(VolcanoBatchTest, TwoHundredFiftyPodsJoinAndOnlySubscribedOnesReachTheirSinks) {
  vecommon::BatchControl* batch = createBatch(250);
  ASSERT_NE(batch, nullptr);
  BatchEvents events;
  batch->setListener(&events);
  // A map's nodes never move, so the addresses handed to setVideoSink stay valid while more sinks
  // are added.
  std::map<std::string, CountingSink> sinks;
  for (int i = 1; i <= 250; ++i) batch->setVideoSink(podName(i).c_str(), &sinks[podName(i)]);
  EXPECT_TRUE(batch->hasPod("GEN00250"));
  EXPECT_FALSE(batch->hasPod("GEN00251"));
  EXPECT_EQ(batch->findPod("nope"), nullptr);
  batch->start(0);
  ASSERT_TRUE(waitUntil([&] { return !events.startResults().empty(); }));
  EXPECT_EQ(events.startResults()[0], 250);
  std::vector<std::string> all;
  for (int i = 1; i <= 250; ++i) all.push_back(podName(i));
  batch->joinPods(all);
  // 250 joins get 30 seconds instead of the default five.
  ASSERT_TRUE(waitUntil([&] { return events.joined() == 250; }, std::chrono::seconds(30)));
  EXPECT_EQ(batch->getPodState("GEN00007"), 1);
  // Joining alone must bring no pictures: ten of the 250 are subscribed, and the other 240 sinks
  // must still be at 0 below.
  for (int i = 1; i <= 10; ++i) batch->subscribe(podName(i).c_str());
  EXPECT_TRUE(batch->isSubscribed("GEN00003"));
  EXPECT_FALSE(batch->isAutoSubscribe("GEN00003"));
  EXPECT_TRUE(waitUntil([&] {
    for (int i = 1; i <= 10; ++i) {
      // A pod passes with three frames of the right size and its first-frame event, so both ways
      // of reporting are checked.
      if (sinks[podName(i)].frames < 3 || !events.firstFrame(podName(i))) return false;
    }
    return true;
  }, std::chrono::seconds(10)));
  for (int i = 11; i <= 250; ++i) EXPECT_EQ(sinks[podName(i)].frames, 0) << podName(i);

  // An unsubscribed pod's sink gets nothing once the call returns.
  batch->unsubscribe("GEN00001");
  // Read after unsubscribe has returned, so a frame delivered before that is already in the count.
  int after = sinks["GEN00001"].frames;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(sinks["GEN00001"].frames, after);

  // A cut pod leaves; a slow one warns.
  service_->phones().cutAfter("GEN00002", 10);
  EXPECT_TRUE(waitUntil([&] { return events.error("GEN00002 22000001"); }));
  EXPECT_EQ(batch->getPodState("GEN00002"), 0);
  service_->phones().slow("GEN00003", 150, 0);
  EXPECT_TRUE(waitUntil([&] { return events.warning("GEN00003 56010017"); }));
  // Takes the delay off again, as the phone is shared with the suite's other tests.
  service_->phones().slow("GEN00003", 0, 0);
  // Restarting the pod that left: a start result for it, then it joins again.
  batch->startPods({"GEN00002"}, 0);
  // The size is tested first, so the second entry is read only once it exists.
  EXPECT_TRUE(waitUntil([&] { return events.startResults().size() == 2 && events.startResults()[1] == 1; }));
  batch->joinPods({"GEN00002"});
  // Asks for the state because joined() still counts this pod from its first join.
  EXPECT_TRUE(waitUntil([&] { return batch->getPodState("GEN00002") == 1; }));

  batch->removePods({"GEN00004"});
  EXPECT_FALSE(batch->hasPod("GEN00004"));
  // The listener goes and the batch stops before events and sinks, both locals, are destroyed; the
  // engine itself lives on until TearDown.
  batch->setListener(nullptr);
  batch->stop(1);
}

// Turns callbacks into lines of text, so a test can wait for one exact event with its code and
// pod.
class SyncEvents : public vecommon::IEventSyncListener {
 public:
  void onEventSyncError(int code, const char*, const char* pod) override {
    add("error " + std::to_string(code) + " " + pod);
  }
  void onEventSyncResult(int code, const std::vector<vecommon::SyncFailure>& failures) override {
    add("result " + std::to_string(code) + " " + std::to_string(failures.size()));
  }
  void onMasterJoined() override { add("master joined"); }
  void onTargetJoined(const char* pod) override { add(std::string("joined ") + pod); }
  void onTargetDropped(const char* pod) override { add(std::string("dropped ") + pod); }
  // Searches everything recorded so far, so an event that came before the call counts too, and
  // order is not checked.
  bool wait(const std::string& line) {
    return waitUntil([&] {
      std::lock_guard<std::mutex> hold(lock_);
      return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    });
  }

 private:
  void add(std::string l) {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.push_back(std::move(l));
  }
  std::mutex lock_;
  std::vector<std::string> lines_;
};

TEST_F(VolcanoBatchTest, EventSyncOfThreePodsJoinsThemAndMirrorsTheMastersTouch) {
  SyncEvents sync;
  {
    // The parameters and their texts die with this block, so the engine must have taken what it
    // needs when startEventSync returns.
    VolcanoBatchControlParams params;
    std::string token = service_->volcanoToken(kUserId), user = "pc_machine_10001";
    params.token = token.c_str();
    params.userId = user.c_str();
    // The fourth pad belongs to another user; its refusal must not keep the other three out.
    for (const char* pod : {"GEN00101", "GEN00102", "GEN00103", "OTHER0001"}) params.podIds.push_back(VeString(pod));
    ASSERT_TRUE(engine_->startEventSync(params, &sync));
  }
  // "result 1 1" is code 1 with one failure in the list, the pad of the other user.
  for (const char* pod : {"joined GEN00101", "joined GEN00102", "joined GEN00103", "result 1 1"}) {
    EXPECT_TRUE(sync.wait(pod)) << pod;
  }
  EXPECT_TRUE(sync.wait("error 30008005 OTHER0001"));
  EXPECT_EQ(engine_->getEventSyncStatus(), 2);

  // No callback is needed here, as the test follows the master through connectionState.
  class Quiet : public vecommon::ISessionListener {};
  Quiet quiet;
  VolcanoSessionConfig config;
  std::string token = service_->volcanoToken(kUserId);
  config.token = token.c_str();
  config.userId = "pc_machine_10001";
  config.podId = "GEN00101";
  config.externalSink = 1;
  VolcanoEngineSession* master = engine_->createSession(config, &quiet);
  master->startSession();
  ASSERT_TRUE(waitUntil([&] { return master->connectionState() == 3; }));
  ASSERT_TRUE(engine_->setEventSyncMaster(master));
  EXPECT_TRUE(sync.wait("master joined"));
  // Half of the 0..65535 range on both axes is (360, 640) on a 720 x 1280 screen, the point both
  // followers must record.
  master->sendTouchPoint({32768, 32768, 0, 0});
  for (const char* pod : {"GEN00102", "GEN00103"}) {
    auto follower = service_->phone(pod);
    EXPECT_TRUE(waitUntil([&] {
      auto in = follower->inputs();
      return !in.empty() && in.back() == "touch 0 0:360,640";
    })) << pod;
  }
  service_->phones().setOff("GEN00103", true);
  EXPECT_TRUE(sync.wait("dropped GEN00103"));
  // Switched back on for later users of the shared phones.
  service_->phones().setOff("GEN00103", false);
  master->stopSession();
  engine_->stopEventSync();
  EXPECT_EQ(engine_->getEventSyncStatus(), 0);
}

}  // namespace
}  // namespace vendor_test
