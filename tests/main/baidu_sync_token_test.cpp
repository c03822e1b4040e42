// The Baidu sync-token callbacks and preview restarts of the main window: a sync-token reply
// stores and claims tokens, the start tasks on the four video threads, a sync stopped while
// they run, the outcome of a prewarm during a sync, and the restart tasks of one device.
#include <algorithm>

#include "baidu_token_fixture.h"
#include "core/global_data.h"
#include "core/time_utils.h"
#include "net/http_manager.h"
#include "platform/base/thread_registry.h"
#include "service/baidu_token_switches.h"

namespace main_test {
namespace {

using namespace std::chrono_literals;
using BaiduSyncToken = BaiduTokenTest;
using phonelink::Role;

// Fakes the state of a running sync by hand, so the tests can drive the token reply, the claim and
// the start tasks separately. A test first makes its sessions, then calls waitFor, then lets a
// reply or a direct claim arrive with the generation waitFor returned.
class BaiduSyncTokenRun : public BaiduTokenTest {
 protected:
  // A Baidu sync of this generation waiting for the tokens of these devices, their sessions
  // switched to the large flow.
  std::int64_t waitFor(const std::vector<int>& ids) {
    // Each id needs a device record and an entry in padControls, so baiduSession must have run for
    // it first; at() throws for an id without a session.
    auto shared = main_->baiduTokenShared();
    // fetch_add returns the old value, so adding one gives the number now stored. With 4 stored,
    // the sync gets 5, and a task still carrying 4 belongs to an earlier run.
    const std::int64_t generation = shared->baiduSyncGeneration.fetch_add(1) + 1;
    std::lock_guard<std::mutex> hold(shared->baiduSyncTargetMutex);
    // The generation and the token map change under one lock, so a reader holding the same mutex
    // never sees the new generation with the old map.
    shared->baiduSyncPendingGeneration = generation;
    shared->baiduSyncPendingTokens.clear();
    for (int id : ids) {
      // Keyed by pad code because the token reply is matched by code; the value leads back to the
      // equipment id.
      shared->baiduSyncPendingTokens[record(id)->padCode] = id;
      auto session = std::dynamic_pointer_cast<PadControlBD>(GlobalData::instance().padControls()->at(id));
      session->stopSyncPlayer();
    }
    // Counts devices not yet started, as opposed to tokens not yet claimed. With three ids it
    // begins at 3, and two successful starts leave the 1 that the completion line reports.
    shared->baiduPendingStartCount = static_cast<int>(ids.size());
    return generation;
  }

  // The sync-token request of the main window for these pad codes, its reply handed to
  // onBaiduSyncTokens on the HTTP worker.
  void requestSyncTokens(const std::vector<std::string>& codes, std::int64_t generation) {
    // Held by shared_ptr because the reply callback runs after this function has returned and
    // still needs the generation, the batch numbers and the code-to-id map.
    auto request = std::make_shared<BaiduSyncTokenRequest>();
    request->generation = generation;
    request->batchIndex = 1;
    request->batchCount = 1;
    request->instanceCount = codes.size();
    request->sentMs = utils::getTimeInMilliseconds();
    Json::Value body(Json::objectValue);
    for (const auto& code : codes) {
      body["instanceCodeList"].append(code);
      // Resolves the ids now, while building the request; at() throws if the device tables don't
      // know the code.
      request->padToId[code] = GlobalData::instance().devices()->padCodeToId.at(code);
    }
    body["grantControl"] = "CONTROL";
    body["idleTime"] = 1800;
    body["isPreview"] = false;
    auto shared = main_->baiduTokenShared();
    // The callback captures the shared state and the request, not the fixture or the window. The
    // error callback is empty, so a failed request shows up as the caller's runUntil running out
    // of time.
    http_->http_post(service_->apiBaseUrl() + "/pcPadManage/getSingleToken", body.toStyledString(),
                     [shared, request](const Json::Value& reply) { MainForm::onBaiduSyncTokens(shared, *request, reply); },
                     [](int, const std::wstring&) {});
  }
};

// Traces one reply of three items of which BD0000201 has no session id: three responses, two valid
// tokens, two claimed and started, one token and one start still pending.
TEST_F(BaiduSyncTokenRun, ReplyStoresCompleteItemsAndStartsTheirFollowers) {
  openMain();
  for (int id : {101, 201, 221}) baiduSession(id);
  service_->context().store<service::BaiduTokenSwitches>().setElement("BD0000201", service::BaiduTokenSwitches::Element::NoSessionId);
  const std::int64_t generation = waitFor({101, 201, 221});
  // Taken before the request, so the later comparison counts just the connections made by this
  // sync.
  const auto before101 = phoneHellos("BD0000101").size();
  requestSyncTokens({"BD0000101", "BD0000201", "BD0000221"}, generation);
  ASSERT_TRUE(runUntil([&] {
    return logCount("Baidu sync token start completed generation=" + std::to_string(generation) +
                    " source=sync-response startedCount=2 pendingStartCount=1") == 1;
  }));
  EXPECT_EQ(logCount("Baidu sync token response item incomplete batchIndex=1/1 padCode=BD0000201 sessionIdEmpty=true "
                     "hasControlInfo=true"),
            1);
  EXPECT_EQ(logCount("Baidu sync token response generation=" + std::to_string(generation) +
                     " batchIndex=1/1 instanceCount=3 responseCount=3 validTokenCount=2"),
            1);
  EXPECT_EQ(logCount("Baidu sync token claimed generation=" + std::to_string(generation) +
                     " source=sync-response claimedCount=2 remainingTokenCount=1"),
            1);
  EXPECT_TRUE(record(101)->baiduConnection().hasControlData());
  EXPECT_GT(record(101)->baiduConnection().tokenTimeMs, 0);
  // An incomplete item must leave the record untouched; storing half of it would give the device
  // an address without a session.
  EXPECT_FALSE(record(201)->baiduConnection().hasControlData());
  // The completion line counts starts, not connections, so each session still has to be waited
  // for.
  for (int id : {101, 221}) {
    auto session = std::dynamic_pointer_cast<PadControlBD>(GlobalData::instance().padControls()->at(id));
    EXPECT_TRUE(runUntil([&] { return session->isControlConnected(); })) << id;
  }
  // Exactly one more hello, in the control role: the start connected once and did not also open a
  // preview connection.
  EXPECT_EQ(phoneHellos("BD0000101").size(), before101 + 1);
  EXPECT_EQ(phoneHellos("BD0000101").back().role, Role::Control);
  // The device without a usable token stays in the map, where a later reply of the same generation
  // can still claim it.
  EXPECT_EQ(main_->baiduTokenShared()->baiduSyncPendingTokens.count("BD0000201"), 1u);
}

// A target whose token the prewarm was already fetching is started by the prewarm's reply,
// which leaves the token in the cache.
TEST_F(BaiduSyncTokenRun, PrewarmReplyStartsAWaitingFollower) {
  openMain();
  auto session = baiduSession(101);
  // Wipes the connection data, so the control connection seen below can only rest on what the
  // prewarm's reply stored.
  record(101)->updateBaiduConnection([](BaiduConnection& c) { c = BaiduConnection(); });
  // The wait has to be registered before the request goes out. A reply arriving earlier would find
  // no pending code and claim nothing.
  const std::int64_t generation = waitFor({101});
  main_->reqBaiduReplacementToken({"BD0000101"}, "prewarm-during-sync", false, false);
  ASSERT_TRUE(runUntil([&] {
    return logCount("Baidu sync token claimed generation=" + std::to_string(generation) +
                    " source=prewarm claimedCount=1 remainingTokenCount=0") == 1;
  }));
  EXPECT_TRUE(runUntil([&] { return session->isControlConnected(); }));
  // The reply must also clear the in-flight mark, not just claim the token.
  EXPECT_TRUE(main_->baiduTokenShared()->m_baiduPrewarmInFlight.empty());
  session->stop2();
}

// Calls the reply handler directly, without the service, because the reply has to be malformed:
// code 200, but data is a string instead of an array. The batch numbers 2 and 3 come back in the
// log as 2/3, and the waiting token stays in the map.
TEST_F(BaiduSyncTokenRun, ReplyWithoutDataClaimsNothing) {
  openMain();
  baiduSession(101);
  const std::int64_t generation = waitFor({101});
  auto request = std::make_shared<BaiduSyncTokenRequest>();
  request->generation = generation;
  request->batchIndex = 2;
  request->batchCount = 3;
  request->instanceCount = 1;
  Json::Value reply;
  reply["code"] = 200;
  reply["data"] = "none";
  MainForm::onBaiduSyncTokens(main_->baiduTokenShared(), *request, reply);
  EXPECT_EQ(logCount("Baidu sync token response has no data array batchIndex=2/3 instanceCount=1"), 1);
  EXPECT_EQ(main_->baiduTokenShared()->baiduSyncPendingTokens.size(), 1u);
}

// Devices in all four buckets, each with a token the phone link does not know.
class BaiduSyncTokenBuckets : public BaiduSyncTokenRun {
 protected:
  // The records must exist before baiduSession looks them up. The made-up session id and port 1
  // give complete control data that leads to no phone, which is enough here because these tests
  // count starts and not connections.
  std::vector<std::shared_ptr<PadControlBD>> fourSessions() {
    std::vector<std::shared_ptr<PadControlBD>> sessions;
    for (int id = 400; id < 404; ++id) {
      // Id 400 becomes BDS00400; codes() lists the same strings literally, so the two have to
      // change together.
      auto pad = clientOnlyRecord(id, "BDS00" + std::to_string(id));
      pad->updateBaiduConnection([](BaiduConnection& c) {
        c.sessionId = "unknown";
        c.controlIp = "127.0.0.1";
        c.controlPort = 1;
      });
      sessions.push_back(baiduSession(id));
    }
    return sessions;
  }
  std::vector<std::string> codes() { return {"BDS00400", "BDS00401", "BDS00402", "BDS00403"}; }
};

// The four devices are started by tasks on different threads, yet the totals must appear once,
// from whichever task finishes last: started 4, pending 4 - 4 = 0.
TEST_F(BaiduSyncTokenBuckets, FourBucketsLogOneCompletion) {
  openMain();
  auto sessions = fourSessions();
  const std::int64_t generation = waitFor({400, 401, 402, 403});
  main_->claimBaiduSyncTokens(codes(), generation, "sync-response");
  ASSERT_TRUE(runUntil([&] { return logCount("Baidu sync token start completed") == 1; }));
  EXPECT_TRUE(stays([&] { return logCount("Baidu sync token start completed") > 1; }, 200ms));
  EXPECT_EQ(logCount("source=sync-response startedCount=4 pendingStartCount=0"), 1);
  EXPECT_EQ(logCount("claimedCount=4 remainingTokenCount=0"), 1);
  // A claim of an older run takes nothing.
  main_->claimBaiduSyncTokens(codes(), generation - 1, "prewarm");
  EXPECT_EQ(logCount("source=prewarm"), 0);
  for (auto& s : sessions) s->stop2();
}

// Covers the gap between claiming tokens and running the start tasks. The tasks have to compare
// their generation again when they run, since the claim itself was still valid.
TEST_F(BaiduSyncTokenBuckets, SyncStoppedWhileItsTasksWaitStartsNothing) {
  openMain();
  auto sessions = fourSessions();
  const std::int64_t generation = waitFor({400, 401, 402, 403});
  std::vector<std::unique_ptr<ThreadGate>> gates;
  for (int thread = 15; thread <= 18; ++thread) gates.push_back(std::make_unique<ThreadGate>(thread));
  // Posting a gate does not mean its thread is held yet. Waiting for all four to enter ensures
  // that the start tasks queue behind the gates and cannot run before the generation changes.
  for (auto& gate : gates) ASSERT_TRUE(runUntil([&] { return gate->entered(); }));
  main_->claimBaiduSyncTokens(codes(), generation, "sync-response");
  // Comes after the claim and before the gates open. Moved earlier, it would test a refused claim;
  // moved later, the tasks could already have started their sessions.
  main_->baiduTokenShared()->baiduSyncGeneration.fetch_add(1);  // the sync stops
  for (auto& gate : gates) gate->open();
  ASSERT_TRUE(runUntil([&] { return logCount("Baidu sync token start completed") == 1; }));
  // The completion line is still written when nothing starts, and the pending count keeps its full
  // 4.
  EXPECT_EQ(logCount("source=sync-response startedCount=0 pendingStartCount=4"), 1);
  EXPECT_TRUE(stays([&] { return logCount("Baidu sync token start completed") > 1; }, 200ms));
  for (auto& s : sessions) EXPECT_FALSE(s->isStarting());
}

// Splits one sync into two tasks on two threads: devices 400 and 401 reuse their tokens, 402 and
// 403 wait for new ones.
TEST_F(BaiduSyncTokenBuckets, PrepareStopsThePreviewsAndStartsTheReusedTokens) {
  openMain();
  auto sessions = fourSessions();
  auto shared = main_->baiduTokenShared();
  const std::int64_t generation = shared->baiduSyncGeneration.fetch_add(1) + 1;
  shared->baiduPendingStartCount = 4;
  // The 2 is the number of tasks that share these counts, not the number of devices. It has to
  // match the two posts below for the single summary line to come out.
  auto counts = std::make_shared<SyncTaskCounts>(2);
  SyncTask reused{shared, generation, "", {}, counts, utils::getTimeInMilliseconds()};
  // Copied before any target is added, so both tasks point to the same counts and shared state but
  // own separate target lists.
  SyncTask fresh = reused;
  for (int i = 0; i < 4; ++i) {
    SyncStartTarget target;
    target.equipmentId = 400 + i;
    target.session = sessions[static_cast<std::size_t>(i)];
    target.reuseToken = i < 2;
    (i < 2 ? reused : fresh).targets.push_back(target);
  }
  nbase::PostTask(15, [reused] { MainForm::onBaiduSyncPrepared(reused); });
  nbase::PostTask(16, [fresh] { MainForm::onBaiduSyncPrepared(fresh); });
  // Together the tasks prepare 2 + 2 = 4 sessions and start 2 at once, which lowers the pending
  // count from 4 to 2.
  ASSERT_TRUE(runUntil([&] { return logCount("Baidu sync prepare completed generation=" + std::to_string(generation) +
                                             " preparedCount=4 reusedStartCount=2 pendingTokenStartCount=2") == 1; }));
  // Holds for all four sessions: those still waiting for a token are switched to the large flow as
  // well.
  for (auto& s : sessions) EXPECT_TRUE(s->isLargeFlow());
  for (auto& s : sessions) s->stop2();
}

// Uses the loading tips as the visible sign: they stay up while the rebuild is skipped and
// disappear once the control list is rebuilt.
TEST_F(BaiduSyncToken, PrewarmOutcomeRebuildsTheControlsOnlyOutsideABaiduSync) {
  openMain();
  GlobalData::instance().viewState()->syncRunning = 1;
  GlobalData::instance().viewState()->syncSupplierType = "1";
  main_->showLoadingTips(true);
  main_->onBaiduPreloadDuringSync();
  EXPECT_EQ(logCount("Baidu control token prewarm skipped control reinitialization during active sync"), 1);
  EXPECT_TRUE(main_->isLoadingTipsShown());
  main_->onReqBaiduTokenFailed("busy");
  EXPECT_EQ(logCount("reqBaiduToken failed, continue initPadControlList msg=busy"), 1);
  EXPECT_EQ(logCount("Baidu control token prewarm failure skipped control reinitialization during active sync"), 1);
  EXPECT_TRUE(main_->isLoadingTipsShown());

  // Another supplier's sync does not hold the Baidu controls back.
  GlobalData::instance().viewState()->syncSupplierType = "2";
  // The rebuilt list shows its first cards in a task of its own, and the tips go with them.
  main_->onBaiduPreloadDuringSync();
  EXPECT_TRUE(runUntil([&] { return !main_->isLoadingTipsShown(); }));
  // The successful rebuild took the tips down, so they are raised again to give the failure path
  // something to remove.
  main_->showLoadingTips(true);
  main_->onReqBaiduTokenFailed("busy");
  EXPECT_TRUE(runUntil([&] { return !main_->isLoadingTipsShown(); }));
}

// Runs the restart tasks with a recovery flag that is false, then with one that is true. The hello
// count tells a real reconnect from a session that was simply left alone.
TEST_F(BaiduSyncToken, RestartTasksActOnlyForTheirLiveRecovery) {
  openMain();
  auto pad = record(101);
  givePreviewToken(*pad);
  auto session = baiduSession(101);
  // resumeExchangePreviewTask turns the muted preview on.
  nbase::PostTask(16, [] { MainForm::resumeExchangePreviewTask(101); });
  ASSERT_TRUE(runUntil([&] { return session->isConnected(); }));
  EXPECT_TRUE(runUntil([&] {
    const auto inputs = phoneInputs("BD0000101");
    return std::find(inputs.begin(), inputs.end(), "cast 1 0") != inputs.end();
  }));
  const auto hellos = phoneHellos("BD0000101").size();

  // False stands for a recovery that has been replaced. Both tasks must return without touching
  // the session: no new hello and no lost connection for 300 ms.
  auto replaced = std::make_shared<std::atomic<bool>>(false);
  nbase::PostTask(16, [replaced] { MainForm::retryBaiduPreviewTask(101, replaced); });
  nbase::PostTask(16, [replaced] { MainForm::restartBaiduPreviewTask(101, replaced); });
  EXPECT_TRUE(stays([&] { return phoneHellos("BD0000101").size() != hellos || !session->isConnected(); }, 300ms));

  auto active = std::make_shared<std::atomic<bool>>(true);
  nbase::PostTask(16, [active] { MainForm::restartBaiduPreviewTask(101, active); });
  // A plain restart reuses the stored token: one more hello, and the session id is still there
  // afterwards.
  ASSERT_TRUE(runUntil([&] { return phoneHellos("BD0000101").size() == hellos + 1 && session->isConnected(); }));
  EXPECT_FALSE(pad->baiduConnection().sessionId.empty());

  // A fresh restart drops the preview token and asks the window for a new one.
  const int before = tokenCount(true);
  nbase::PostTask(16, [active] { MainForm::retryBaiduPreviewTask(101, active); });
  // The request for a new token passes through the window's queue on the UI thread, so the pending
  // id is waited for and not read straight away.
  ASSERT_TRUE(runUntil([&] { return main_->baiduPreviewBook().m_baiduPendingPreviewIds.count(101) == 1; }));
  // Checked while the id is still queued, because the reply that follows brings a new token.
  EXPECT_TRUE(pad->baiduConnection().sessionId.empty());
  advance(20ms);
  ASSERT_TRUE(runUntil([&] { return tokenCount(true) == before + 1 && session->isConnected(); }));
  session->stop2();
}

}  // namespace
}  // namespace main_test
