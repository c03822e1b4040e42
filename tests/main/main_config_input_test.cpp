// Configuration and the input-method setting as the main window keeps them in step with the
// local service: the stored values, failing and mismatched keys, the upload bodies the service
// receives, who wins when both sides changed, and the failed upload kept pending.

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/storage_manager.h"
#include "main/input_method_sync.h"
#include "main_fixture.h"
#include "platform/kit/label.h"
#include "video/shared_d3d9ex_pool.h"

namespace main_test {
namespace {

using namespace std::chrono_literals;

TEST_F(MainWindowTest, StartUpConfigurationIsStored) {
  // The limit is static and may still hold a value from an earlier test. Starting from 0 shows
  // that the 4 below came from the service.
  SharedD3d9ExPool::setConfiguredDeviceLimit(0);
  openMain();
  const SystemConfigInfo& system = *GlobalData::instance().systemConfig();
  EXPECT_EQ(system.volcengineAccountId, "local-volcengine-account");
  EXPECT_EQ(system.videoQuality, "2");
  EXPECT_EQ(system.largeStreamWindowMaxNumber, "16");
  EXPECT_EQ(system.baiduLargeStreamIdleSeconds, 1800);
  EXPECT_EQ(system.volcanoLargeStreamIdleSeconds, 2700);
  EXPECT_EQ(system.getVolcanoStreamConfig().small.profileId, 7513);
  EXPECT_EQ(system.getBaiduStreamConfig().small.fps, 10);
  EXPECT_EQ(SharedD3d9ExPool::getConfiguredDeviceLimit(), 4);
  const CommonConfigInfo& common = *GlobalData::instance().commonConfig();
  EXPECT_EQ(common.volcanoProductId, "local-volcano-product");
  EXPECT_EQ(common.baiduShortNumber, 6);
  EXPECT_EQ(common.adbButtonSwitch, 1);
  EXPECT_EQ(common.cvmStatusTexts.at(103), "已关机");
}

TEST_F(MainWindowTest, FailedAndMismatchedKeysKeepValuesTheDeviceLimitFallsToZero) {
  openMain();
  {
    std::lock_guard<std::mutex> guard(records().lock);
    // The value 10 is there to be noticed: if the failed answer were used after all, the idle time
    // would no longer be 1800.
    records().failingKeys.insert("pc_baidu_large_stream_idle_time");
    records().systemConfig["pc_baidu_large_stream_idle_time"] = "10";
    // The device-limit request is answered under the name video_scale and the video_scale request
    // under an unknown one. So 0.5 could reach videoScale only if an answer were stored by the key
    // it names and not checked against the key asked for.
    records().answeredAs["pc_shared_d3d9ex_max_device_count"] = "video_scale";
    records().systemConfig["video_scale"] = "0.5";  // the answer of the device-limit request only
    records().answeredAs["video_scale"] = "unknown_key";
    // A zero idle time is refused like a failed one, so the 2700 from start-up must remain.
    records().systemConfig["pc_volcano_large_stream_idle_time"] = "0";
  }
  const int before = count(api("/configure/getSystemConfig"));
  // Ten minutes on the test clock set off the next round of reads, twelve requests in all. The
  // count shows that they reached the service, not that their answers were handled, which is why
  // the device limit is waited for separately.
  advance(600000ms);
  ASSERT_TRUE(runUntil([&] { return count(api("/configure/getSystemConfig")) == before + 12; }));
  ASSERT_TRUE(runUntil([&] { return SharedD3d9ExPool::getConfiguredDeviceLimit() == 0; }));
  ui_->RunUntilIdle();
  const SystemConfigInfo& system = *GlobalData::instance().systemConfig();
  EXPECT_EQ(system.baiduLargeStreamIdleSeconds, 1800);
  EXPECT_EQ(system.volcanoLargeStreamIdleSeconds, 2700);
  EXPECT_EQ(system.videoScale, "1.0");  // the answer for another key stored nothing
}

// Tests the exchange between the stored mode and the service's record for the user. A read
// delivers the record's id, an upload needs that id, and a local change stays dirty() until an
// upload of it succeeds.
class InputMethodTest : public MainWindowTest {
 protected:
  // The uploads in the order the service recorded them, parsed again on each call. A text that
  // does not parse still adds an entry, so the size is the number of uploads.
  std::vector<Json::Value> puts() {
    std::vector<Json::Value> bodies;
    for (const auto& text : records().putBodies()) {
      Json::Value body;
      parseJsonString(text, body);
      bodies.push_back(body);
    }
    return bodies;
  }
  int serverMode() {
    std::lock_guard<std::mutex> guard(records().lock);
    // 10001 is the user id that the fixture's SetUp signs in with.
    return records().inputMethods[10001].localInputMethod;
  }
  void setServer(std::int64_t id, int mode) {
    // Id and mode change under one lock, so that a read cannot get the new id with the old mode.
    std::lock_guard<std::mutex> guard(records().lock);
    records().inputMethods[10001].id = id;
    records().inputMethods[10001].localInputMethod = mode;
  }
  // Tells only that no request is under way. After a refused upload it is true while the change is
  // still dirty(), so the tests ask for that separately.
  bool settled() { return !main_->inputMethodSync().reading() && !main_->inputMethodSync().uploading(); }
  bool optionSelected(const wchar_t* name) { return dynamic_cast<ui::Option*>(main_->FindControl(name))->IsSelected(); }
};

TEST_F(InputMethodTest, ServerValueAppliedThenALocalChangeIsUploaded) {
  setServer(5001, 1);
  openMain();
  ASSERT_TRUE(runUntil([&] { return settled() && main_->inputMethodSync().readDone(); }));
  EXPECT_EQ(isLocalInputMethodMode(), 1);
  EXPECT_TRUE(optionSelected(L"option_local_input_method"));
  main_->onInputMethodChanged(0);
  ASSERT_TRUE(runUntil([&] { return settled() && !main_->inputMethodSync().dirty(); }));
  ASSERT_EQ(puts().size(), 1u);
  EXPECT_EQ(puts()[0]["localInputMethod"].asInt(), 0);
  // The id was learnt from the read and goes back with the upload.
  EXPECT_EQ(puts()[0]["id"].asInt64(), 5001);
  EXPECT_EQ(puts()[0]["useRealMachineClipboard"].asInt(), 1);
  EXPECT_EQ(serverMode(), 0);
  EXPECT_TRUE(optionSelected(L"option_cloud_input_method"));
  main_->onInputMethodChanged(7);  // refused
  ui_->RunUntilIdle();
  EXPECT_EQ(records().putBodies().size(), 1u);
}

TEST_F(InputMethodTest, AChangeDuringTheFirstReadWinsAndIsUploadedOnce) {
  setServer(5001, 0);
  service::Switch slow;
  slow.delay = 400ms;
  // Has to be set before the window opens, because the first read starts with it. The delay leaves
  // time to make a change while that read is still running.
  service_->context().switches().set(api("/user/system/config"), slow);
  // Waiting for the device list here could let the delayed read finish before the change is made.
  openMain(false);
  ASSERT_TRUE(runUntil([&] { return main_->inputMethodSync().reading(); }));
  main_->onInputMethodChanged(1);  // no id yet: the upload waits for the read
  // All three are needed: between the end of the read and the start of the upload nothing is under
  // way, yet the change is still dirty.
  ASSERT_TRUE(runUntil([&] { return main_->inputMethodSync().configId() == 5001 && settled() && !main_->inputMethodSync().dirty(); }, 15s));
  ASSERT_EQ(puts().size(), 1u);
  EXPECT_EQ(puts()[0]["localInputMethod"].asInt(), 1);
  EXPECT_EQ(isLocalInputMethodMode(), 1);
  EXPECT_EQ(serverMode(), 1);
}

TEST_F(InputMethodTest, InvalidReadsChangeNothing) {
  StorageManager::instance().setInt("setting_input_method_mode", 1);
  // In turn: a mode out of range, an id of 0, no id, a mode given as text, and data that is no
  // object. The stored mode is 1, so accepting one of the bodies with mode 0 would show at once.
  const char* bodies[] = {R"({"id":5001,"localInputMethod":2,"useRealMachineClipboard":0})",
                          R"({"id":0,"localInputMethod":0,"useRealMachineClipboard":0})",
                          R"({"localInputMethod":0,"useRealMachineClipboard":0})",
                          R"({"id":5001,"localInputMethod":"0","useRealMachineClipboard":0})", R"("text")"};
  for (const char* body : bodies) {
    {
      Json::Value data;
      parseJsonString(body, data);
      std::lock_guard<std::mutex> guard(records().lock);
      records().inputMethodDataOverride = data;
    }
    const int reads = count(api("/user/system/config"));
    // The first body is met by the read at start-up, the others by a refresh. The refreshes are
    // not held back, although no time passes between them, because no valid read has been made
    // yet.
    if (!main_) {
      openMain();
    } else {
      main_->refreshInputMethodConfig("network-recovered");
    }
    ASSERT_TRUE(runUntil([&] { return count(api("/user/system/config")) == reads + 1 && settled(); })) << body;
    EXPECT_EQ(isLocalInputMethodMode(), 1) << body;
    EXPECT_FALSE(main_->inputMethodSync().readDone()) << body;  // the next read is still the first
    EXPECT_EQ(main_->inputMethodSync().configId(), 0) << body;
  }
  EXPECT_TRUE(records().putBodies().empty());
}

TEST_F(InputMethodTest, AFailedUploadStaysPendingAndTheNextReadUploadsIt) {
  setServer(5001, 0);
  openMain();
  ASSERT_TRUE(runUntil([&] { return settled() && main_->inputMethodSync().readDone(); }));
  setServer(6001, 0);  // the record was replaced: the upload of id 5001 is refused
  main_->onInputMethodChanged(1);
  // The body is counted as well, since settled() may also hold before the upload has begun.
  ASSERT_TRUE(runUntil([&] { return settled() && records().putBodies().size() == 1; }));
  ui_->RunUntilIdle();
  EXPECT_TRUE(main_->inputMethodSync().dirty());
  // Lets the workers finish what they have queued, so that a retry started on its own would be
  // counted below.
  ASSERT_TRUE(drain());
  EXPECT_EQ(records().putBodies().size(), 1u);  // not retried by itself
  // The next trigger reads the record again and uploads the change under its new id instead of
  // putting the server's mode back.
  main_->refreshInputMethodConfig("network-recovered");
  ASSERT_TRUE(runUntil([&] { return settled() && !main_->inputMethodSync().dirty(); }));
  ASSERT_EQ(puts().size(), 2u);
  EXPECT_EQ(puts()[1]["id"].asInt64(), 6001);
  EXPECT_EQ(puts()[1]["localInputMethod"].asInt(), 1);
  EXPECT_EQ(serverMode(), 1);
  EXPECT_EQ(isLocalInputMethodMode(), 1);
  EXPECT_TRUE(optionSelected(L"option_local_input_method"));
}

TEST_F(InputMethodTest, TwoQuickChangesUploadTheLastOneAfterTheFirst) {
  setServer(5001, 0);
  openMain();
  ASSERT_TRUE(runUntil([&] { return settled() && main_->inputMethodSync().readDone(); }));
  service::Switch slow;
  slow.delay = 300ms;
  // Slows the uploads too, as they use the same path, so the second change comes while the first
  // is still being sent.
  service_->context().switches().set(api("/user/system/config"), slow);
  main_->onInputMethodChanged(1);
  main_->onInputMethodChanged(0);
  EXPECT_EQ(records().putBodies().size(), 0u);
  ASSERT_TRUE(runUntil([&] { return settled() && !main_->inputMethodSync().dirty(); }));
  // The second change restores the mode the server began with, yet it must be sent, because the
  // first upload has set the server to 1 by then.
  ASSERT_EQ(puts().size(), 2u);
  EXPECT_EQ(puts()[0]["localInputMethod"].asInt(), 1);
  EXPECT_EQ(puts()[1]["localInputMethod"].asInt(), 0);
  EXPECT_EQ(serverMode(), 0);
}

TEST_F(InputMethodTest, RefreshTriggersAreThrottledWhileNothingIsPending) {
  openMain();
  ASSERT_TRUE(runUntil([&] { return settled() && main_->inputMethodSync().readDone(); }));
  const int reads = count(api("/user/system/config"));
  main_->refreshInputMethodConfig("network-recovered");
  main_->SendMessage(WM_POWERBROADCAST, 18);
  ui_->RunUntilIdle();
  EXPECT_EQ(count(api("/user/system/config")), reads);
  // One millisecond past the five minutes during which further triggers are ignored.
  advance(300001ms);
  ASSERT_TRUE(runUntil([&] { return settled(); }));
  const int later = count(api("/user/system/config"));
  main_->SendMessage(WM_POWERBROADCAST, 18);
  // The read set off by the message before starts a new five minutes, so two messages in a row
  // make one read.
  main_->SendMessage(WM_POWERBROADCAST, 7);
  ASSERT_TRUE(runUntil([&] { return count(api("/user/system/config")) == later + 1 && settled(); }));
  ui_->RunUntilIdle();
  EXPECT_EQ(count(api("/user/system/config")), later + 1);
  // The network coming back reads again once the five minutes are over.
  advance(300001ms);
  EventBus<>::instance().post("EVENT_NETWORK_RECOVERED");
  ASSERT_TRUE(runUntil([&] { return count(api("/user/system/config")) == later + 2 && settled(); }));
}

}  // namespace
}  // namespace main_test
