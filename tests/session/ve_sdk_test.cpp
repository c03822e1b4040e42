// The engine holder: one engine, the old engine logs, sync-master tracking over a running
// event sync of the service, and nothing after destroy.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/global_data.h"
#include "session/ve_sdk.h"
#include "vendor_test_support.h"
#include "volcano_fixture.h"

namespace volcano_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Checks VeSDK objects that each test builds on its own stack, apart from the singleton that
// VolcanoTest::SetUp prepares. The fixture seeds a temporary folder with matching and non-matching
// log names and makes sessions from the stored type "2" credentials. Results are read from return
// values, from the names left in the folder and from exact counts of captured log lines, which
// rely on the base SetUp clearing the capture first. The empty listener lets an event sync start
// without the test reacting to its callbacks.
class NoSyncEvents : public vecommon::IEventSyncListener {
 public:
  void onEventSyncError(int, const char*, const char*) override {}
  void onEventSyncResult(int, const std::vector<vecommon::SyncFailure>&) override {}
  void onMasterJoined() override {}
  void onTargetJoined(const char*) override {}
  void onTargetDropped(const char*) override {}
};

class VeSDKTest : public VolcanoTest {
 protected:
  void SetUp() override {
    VolcanoTest::SetUp();
    // The process id keeps test processes running side by side out of each other's folder.
    folder_ = fs::temp_directory_path() / ("ve-sdk-logs-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    // This creates folder_ itself too, plus a directory whose name fits the log pattern, so the
    // cleanup has to look at the entry's kind and not just its name.
    fs::create_directories(folder_ / "verender_folder.log");
    for (const char* name : {"verender_20260101.log", "verender_x.log", "other.log", "verender_1.txt"}) {
      std::ofstream(folder_ / name) << "old";
    }
  }
  void TearDown() override {
    fs::remove_all(folder_);
    VolcanoTest::TearDown();
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder_)) out.push_back(entry.path().filename().string());
    // directory_iterator promises no order, so the names are sorted before they are compared with
    // a fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }
  // The config borrows character pointers from user, account, pod and the stored credentials, so
  // these strings must stay alive until createSession has returned. The result is null once the
  // holder has been destroyed.
  std::shared_ptr<VolcanoEngineSession> engineSession(VeSDK& sdk, const std::string& pod) {
    const auto& set = GlobalData::instance().commonConfig()->volcanoCredentials2;
    std::string user = "pc_machine_10001", account = "local-volcengine-account";
    VolcanoSessionConfig config;
    config.externalSink = 1;
    config.userId = user.c_str();
    config.token = set.token.c_str();
    config.accountId = account.c_str();
    config.podId = pod.c_str();
    return sdk.createSession(config, &listener_);
  }

  fs::path folder_;
  // Passed by address to the sessions made here; as a fixture member it outlives the sessions a
  // test body holds.
  vecommon::ISessionListener listener_;
};

TEST_F(VeSDKTest, InitTwiceMakesOneEngine) {
  VeSDK sdk;
  EXPECT_EQ(sdk.engine(), nullptr);
  sdk.init();
  VeCloudRender* engine = sdk.engine();
  ASSERT_NE(engine, nullptr);
  sdk.init();
  EXPECT_EQ(sdk.engine(), engine);
}

TEST_F(VeSDKTest, OldEngineLogsGoWhenTheLogIsSwitchedOff) {
  // There is no init here: the cleanup needs only the folder, not an engine.
  VeSDK sdk;
  // A folder ending in "/" is searched directly; directories and other names stay.
  sdk.setLogConfig(false, folder_.string() + "/");
  // Of the five seeded entries the two files matching verender_*.log go, which leaves three.
  EXPECT_EQ(names(), (std::vector<std::string>{"other.log", "verender_1.txt", "verender_folder.log"}));

  std::ofstream(folder_ / "verender_20260102.log") << "old";
  VeSDK logging;
  logging.init();
  logging.setLogConfig(true, folder_.string());
  // Nothing deleted, and the engine writes its own log into the folder all the same.
  const auto kept = names();
  EXPECT_NE(std::find(kept.begin(), kept.end(), "verender_20260102.log"), kept.end());
  // Three entries left from before, the file just written and the engine's own log make five.
  EXPECT_EQ(kept.size(), 5u);

  logging.setLogConfig(false, folder_.string());
  logging.destroy();
  // A dated name has 21 characters: 9 for "verender_", 8 digits and 4 for ".log". The folder is
  // read after destroy, so logs of that form must be gone by then.
  for (const auto& name : names()) EXPECT_FALSE(name.rfind("verender_2", 0) == 0 && name.size() == 21) << name;
}

TEST_F(VeSDKTest, SyncMasterBindPauseAndClear) {
  VeSDK sdk;
  sdk.init();
  // The base SetUp aimed only the singleton's engine at the service; this local engine needs the
  // address as well.
  sdk.engine()->setLinkAddress("127.0.0.1", service_->linkPort());
  const auto sessionA = engineSession(sdk, genPad(61));
  const auto sessionB = engineSession(sdk, genPad(62));
  VolcanoEngineSession* a = sessionA.get();
  VolcanoEngineSession* b = sessionB.get();
  ASSERT_TRUE(a && b);
  // Not active yet.
  EXPECT_FALSE(sdk.bindSyncMasterSession(a));
  EXPECT_EQ(LogLines::instance().errorCount("Volcano sync master session bind rejected eventSyncActive=false"), 1);

  const auto& set = GlobalData::instance().commonConfig()->volcanoCredentials2;
  // The params keep pointers into these strings, so they are named locals that last for the whole
  // test.
  std::string user = "pc_machine_10001", round = "round_id_1";
  VolcanoBatchControlParams params;
  params.token = set.token.c_str();
  params.ak = set.ak.c_str();
  params.sk = set.sk.c_str();
  params.productId = set.productId.c_str();
  params.userId = user.c_str();
  params.roundId = round.c_str();
  params.podIds.push_back(VeString(genPad(61)));
  params.podIds.push_back(VeString(genPad(62)));
  // Declared after sdk and so destroyed before it: the sync that reports to this listener has to
  // end first, which clearSyncMasterTracking does at the end of the test.
  NoSyncEvents events;
  ASSERT_TRUE(sdk.startEventSync(params, &events));
  // The bind above was refused because no sync was active, so the test waits for status 2 before
  // it tries again.
  ASSERT_TRUE(vendor_test::waitUntil([&] { return sdk.engine()->getEventSyncStatus() == 2; }));

  EXPECT_TRUE(sdk.bindSyncMasterSession(a));
  EXPECT_EQ(LogLines::instance().count("Volcano sync master session bind result=true switchingMaster=false"), 1);
  // Binding the current master again succeeds but is only logged as skipped.
  EXPECT_TRUE(sdk.bindSyncMasterSession(a));
  EXPECT_EQ(LogLines::instance().count("Volcano sync master session bind skipped sameSession=true"), 1);
  // Switching from a to b first resets the old master, then binds the new one with
  // switchingMaster=true.
  EXPECT_TRUE(sdk.bindSyncMasterSession(b));
  EXPECT_EQ(LogLines::instance().count("Volcano sync master session reset result=true"), 1);
  EXPECT_EQ(LogLines::instance().count("Volcano sync master session bind result=true switchingMaster=true"), 1);
  EXPECT_EQ(sdk.syncMasterSession(), b);

  // Only the current master can be paused; the refusal for a leaves b bound, as the next pause
  // shows.
  EXPECT_FALSE(sdk.pauseSyncMasterSession(a));
  EXPECT_EQ(LogLines::instance().errorCount("Volcano sync master session pause rejected currentSessionMismatch=true"), 1);
  EXPECT_TRUE(sdk.pauseSyncMasterSession(b));
  EXPECT_EQ(sdk.syncMasterSession(), nullptr);
  // The first pause cleared the master, so a second one fails for another reason: there is no
  // master at all.
  EXPECT_FALSE(sdk.pauseSyncMasterSession(b));
  EXPECT_EQ(LogLines::instance().errorCount("Volcano sync master session pause rejected masterSessionReady=false"), 1);

  // Pausing left the event sync active, so a new master can be bound without another start.
  EXPECT_TRUE(sdk.bindSyncMasterSession(a));
  EXPECT_TRUE(sdk.clearSyncMasterSession(b));  // not the master: nothing happens
  // The text stops before the result value, so a clear logged with either outcome would be
  // counted.
  EXPECT_EQ(LogLines::instance().count("Volcano sync master session clear result="), 0);
  EXPECT_TRUE(sdk.clearSyncMasterSession(a));
  EXPECT_EQ(LogLines::instance().count("Volcano sync master session clear result=true"), 1);
  EXPECT_EQ(sdk.syncMasterSession(), nullptr);

  // A master is bound again so that the tracking clear has one to drop and logs hadSession=true.
  // Unlike clearSyncMasterSession, this call also ends the event sync, and the engine's status
  // returns to 0.
  EXPECT_TRUE(sdk.bindSyncMasterSession(a));
  sdk.clearSyncMasterTracking();
  EXPECT_EQ(LogLines::instance().count("Volcano sync master tracking cleared reason=event-sync-stop hadSession=true"), 1);
  EXPECT_FALSE(sdk.eventSyncActive());
  EXPECT_EQ(sdk.engine()->getEventSyncStatus(), 0);
}

TEST_F(VeSDKTest, NothingReachesTheEngineAfterDestroy) {
  VeSDK sdk;
  sdk.init();
  sdk.setLogConfig(false, folder_.string());
  // Written after setLogConfig has done its cleanup, so only destroy can be what removes it.
  std::ofstream(folder_ / "verender_late.log") << "old";
  sdk.destroy();
  EXPECT_EQ(LogLines::instance().count("VeSDK::destroy end providerDestroySkipped=true"), 1);
  EXPECT_FALSE(fs::exists(folder_ / "verender_late.log"));
  EXPECT_EQ(engineSession(sdk, genPad(63)), nullptr);
  VolcanoPreviewBatchConfig config;
  EXPECT_EQ(sdk.createBatchControl(config), nullptr);
  vecommon::ISessionListener listener;
  // The listener's address merely serves as a non-null pointer and is no session, so bind has to
  // refuse on the missing engine before using it. The log confirms this with engineReady=false and
  // sessionReady=true.
  EXPECT_FALSE(sdk.bindSyncMasterSession(reinterpret_cast<VolcanoEngineSession*>(&listener)));
  EXPECT_EQ(LogLines::instance().errorCount("Volcano sync master session bind rejected engineReady=false sessionReady=true"), 1);
  NoSyncEvents events;
  EXPECT_FALSE(sdk.startEventSync(VolcanoBatchControlParams(), &events));
  // Clearing stays allowed without an engine and reports that there was no master.
  sdk.clearSyncMasterTracking();
  EXPECT_EQ(LogLines::instance().count("Volcano sync master tracking cleared reason=event-sync-stop hadSession=false"), 1);
  // A later init makes a new engine.
  sdk.init();
  EXPECT_NE(sdk.engine(), nullptr);
}

}  // namespace
}  // namespace volcano_test
