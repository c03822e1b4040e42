// Baidu group sync from the main window against the local service: which ticked devices become
// targets, connection data reused within 300000 ms, token requests of at most 200 pad codes,
// the ten phones' large streams, the readiness time-out and the stop.
#include <set>

#include "core/global_data.h"
#include "core/time_utils.h"
#include "main/main_form.h"
#include "service/phones/phone_link_server.h"
#include "session/pad_control_bd.h"
#include "session_list_fixture.h"

namespace main_test {
namespace {

using namespace std::chrono_literals;

// Pinning the time lets token ages be written as plain offsets: a tokenTimeMs of kSyncNow - 300000
// is exactly 300000 ms old while the clock stands.
constexpr std::int64_t kSyncNow = 1800000000000;

class BaiduGroupSync : public SessionListTest {
 protected:
  void SetUp() override {
    SessionListTest::SetUp();
    utils::setTimeForTesting(kSyncNow);
  }
  void TearDown() override {
    utils::releaseTimeForTesting();
    SessionListTest::TearDown();
  }
  // Moves the utils time and the fixture's clock by the same amount, so that time stamps and
  // timers do not drift apart within a test.
  void pass(std::chrono::milliseconds delta) {
    utils::advanceTimeForTesting(delta.count());
    advance(delta);
  }
  // Clears every tick before setting the wanted ones, so the selection afterwards is exactly the
  // given ids. An id without a record is skipped silently.
  void tickOnly(const std::vector<int>& ids) {
    auto tables = GlobalData::instance().devices();
    for (auto& [id, pad] : tables->padInfos) {
      if (pad) pad->selected = false;
    }
    for (int id : ids) {
      if (auto pad = tables->findPad(id)) pad->selected = true;
    }
  }
  // The supplier type must be set before the call; "1" is the value Baidu devices carry in
  // supplierType.
  void startSync() {
    GlobalData::instance().viewState()->syncSupplierType = "1";
    main_->startBaiduSync();
  }
  // Returns one list of pad codes for each control-token request, prewarm requests included.
  // Callers therefore look at the last list or search for particular codes instead of counting the
  // lists.
  std::vector<std::vector<std::string>> syncBodies() {
    std::vector<std::vector<std::string>> out;
    for (const Json::Value& body : tokenBodies(false)) {
      std::vector<std::string> codes;
      for (const auto& code : body["instanceCodeList"]) codes.push_back(code.asString());
      out.push_back(codes);
    }
    return out;
  }
};

TEST_F(BaiduGroupSync, FourHundredFiftyTargetsAskInBatchesOf200) {
  openMain();
  // The prewarm's request is counted by tokenCount(false) too. Waiting for its response keeps it
  // out of the three requests expected on top of "before".
  ASSERT_TRUE(runUntil([&] { return logCount("Baidu control token prewarm response") >= 1; }));
  const int before = tokenCount(false);
  std::vector<int> ids;
  // 450 devices fill two batches of 200 and leave 50 for the third. Each gets a record, a session
  // and a place among the shown ids.
  for (int i = 0; i < 450; ++i) {
    const int id = 500000 + i;
    clientOnlyRecord(id, "BDX" + std::to_string(id));
    baiduSession(id);
    ids.push_back(id);
    GlobalData::instance().shownPadIds().push_back(id);
  }
  tickOnly(ids);
  startSync();
  ASSERT_TRUE(runUntil([&] { return tokenCount(false) == before + 3; })) << dumpLog("Baidu sync");
  for (const char* batch : {"batchIndex=1/3 instanceCount=200", "batchIndex=2/3 instanceCount=200",
                            "batchIndex=3/3 instanceCount=50"}) {
    EXPECT_EQ(logCount(std::string("Baidu sync token request generation=") +
                       std::to_string(main_->baiduTokenShared()->baiduSyncGeneration.load()) + " " + batch),
              1)
        << batch;
  }
  // The set joins the batches whatever order they arrived in; the first and the last code show
  // that neither end of the range was dropped.
  std::set<std::string> asked;
  for (const auto& body : syncBodies()) asked.insert(body.begin(), body.end());
  EXPECT_EQ(asked.count("BDX500000"), 1u);
  EXPECT_EQ(asked.count("BDX500449"), 1u);
  main_->stopSync();
}

TEST_F(BaiduGroupSync, ConnectionDataUpTo300000msOldIsReused) {
  openMain();
  ASSERT_TRUE(runUntil([&] { return !main_->isRefreshing(); }));
  for (int id : {201, 217}) {
    giveControlToken(*record(id));
  }
  // The two ages sit on either side of the limit: 300000 ms still counts as a hit, 300001 ms is a
  // miss, so only BD0000217 is asked for.
  record(201)->updateBaiduConnection([](BaiduConnection& c) { c.tokenTimeMs = kSyncNow - 300000; });
  record(217)->updateBaiduConnection([](BaiduConnection& c) { c.tokenTimeMs = kSyncNow - 300001; });
  tickOnly({201, 217});
  clearLogLines();
  const int before = tokenCount(false);
  startSync();
  EXPECT_EQ(logCount("totalCount=2 cacheHitCount=1 cacheMissCount=1 initialRequestCount=1"), 1) << dumpLog("Baidu sync");
  ASSERT_TRUE(runUntil([&] { return tokenCount(false) == before + 1; }));
  EXPECT_EQ(syncBodies().back(), std::vector<std::string>{"BD0000217"});
  main_->stopSync();
}

TEST_F(BaiduGroupSync, NoQualifyingDeviceTurnsTheSyncBackOff) {
  openMain();
  tickOnly({205, 213, 241});  // billing stopped and oversold, stopped, billing stopped
  startSync();
  EXPECT_TRUE(hasNotice(L"没有可建立同步连接的百度设备"));
  EXPECT_EQ(GlobalData::instance().viewState()->syncRunning, 0);
}

TEST_F(BaiduGroupSync, TenPhonesStreamAndOneThatNeverConnectsStopsTheRunAfter10s) {
  auto& phones = service_->context().store<service::phones::PhoneLinkServer>();
  phones.setControlLimit(16);
  const std::vector<int> ids = {101, 201, 217, 221, 237, 205, 209, 213, 225, 229};
  openMain();
  // The refresh below carries the new running state into the records; without it the ticks on
  // these five would not make them targets.
  for (int id : {205, 209, 213, 225, 229}) {
    changePhone(id, R"({"status":1,"cvmStatus":100})");
    ASSERT_TRUE(phones.setOff(padCodeOf(id), false));
  }
  refreshAndWait();
  tickOnly(ids);
  // Switched off only after the refresh, so the device is still listed as running and becomes a
  // target, but its stream cannot connect: nine of ten.
  ASSERT_TRUE(phones.setOff("BD0000229", true));
  startSync();
  EXPECT_TRUE(main_->isLoadingTipsShown());
  std::vector<std::shared_ptr<PadControlBD>> sessions;
  for (int id : ids) sessions.push_back(std::dynamic_pointer_cast<PadControlBD>(sessionOf(id)));
  ASSERT_TRUE(runUntil(
      [&] {
        int connected = 0;
        // The null check counts an id without a Baidu session as not connected.
        for (const auto& s : sessions) connected += s && s->isControlConnected();
        return connected == 9;
      },
      20s))
      << dumpLog("Baidu sync");
  // 99 steps of 100 ms make 9900 ms, at which the sync must still run; the next step reaches 10000
  // ms and triggers the time-out.
  for (int i = 0; i < 99; ++i) pass(100ms);
  EXPECT_EQ(GlobalData::instance().viewState()->syncRunning, 1);
  pass(100ms);
  ASSERT_TRUE(runUntil([&] { return hasNotice(L"同步连接超时，已自动关闭同步（9/10），请重试"); })) << dumpLog("Baidu sync");
  EXPECT_EQ(GlobalData::instance().viewState()->syncRunning, 0);
  EXPECT_FALSE(main_->isLoadingTipsShown());
}

}  // namespace
}  // namespace main_test
