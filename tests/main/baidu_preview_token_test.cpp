// The main window's Baidu preview tokens and control-token prewarm against the local service
// and its phones, with the real Baidu library; the 20 ms flush, the retries and the 65000 ms
// time-out on the hand clock.
#include <algorithm>
#include <set>

#include "baidu_token_fixture.h"
#include "core/global_data.h"
#include "devices/pad_card_item.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "service/baidu_token_switches.h"
#include "video/video_box_bd.h"

namespace main_test {
namespace {

using namespace std::chrono_literals;
using BaiduPreviewTokenPrewarm = BaiduTokenTest;
using Element = service::BaiduTokenSwitches::Element;

constexpr int kPad = 101;
constexpr const char* kCode = "BD0000101";

// Asks for the device's preview token, whose reply the service leaves incomplete, until the
// first retry is scheduled.
class BaiduPreviewToken : public BaiduTokenTest {
 protected:
  // Callers must spoil the service's reply first. A failed ASSERT leaves only this helper, so they
  // check HasFatalFailure() after the call.
  void askUntilTheFirstRetry(PadControlBD& session) {
    session.setMuteState(false, true);
    ASSERT_TRUE(runUntil([&] { return main_->baiduPreviewBook().m_baiduPendingPreviewIds.count(kPad) == 1; }));
    // The hand clock moves only once the id is pending; moved earlier, the 20 ms would pass before
    // there was anything to flush.
    advance(20ms);
    ASSERT_TRUE(runUntil([&] {
      return logCount("Baidu preview token retry scheduled equipmentId=101 retryAttempt=1 delayMs=1500 "
                      "reason=response-incomplete") == 1;
    }));
  }
};

service::BaiduTokenSwitches& tokenSwitches(service::Service& service) {
  return service.context().store<service::BaiduTokenSwitches>();
}

TEST_F(BaiduPreviewToken, CardPreviewRunsFromTheGridsCallToFramesInItsBox) {
  openMain();
  auto pad = record(kPad);
  ASSERT_TRUE(pad);
  auto* card = new PadCardItem(*http_, service_->apiBaseUrl());
  ASSERT_TRUE(ui::GlobalManager::FillBox(card, L"kavo/pad_card_item_bd.xml"));
  // The card's display box is the Baidu preview box.
  auto* box = dynamic_cast<ui::VideoBoxBD*>(card->FindSubControl(L"display_box"));
  ASSERT_NE(box, nullptr);
  main_->GetRoot()->Add(card);
  card->initsubControls(pad, "1");
  ASSERT_EQ(card->getDisplayBox(), box);

  auto session = baiduSession(kPad);
  // The session is tied to the card before it starts, so that its frames have a box to go to.
  session->setPadCardItem(card);
  session->setCardPortrait(0);
  EXPECT_EQ(box->getPortrait(), 0);
  const int before = tokenCount(true);
  // 15 + 101 % 4 gives thread 16, the one the gate below holds. The lambda captures the session by
  // value, so the task has its own handle when it runs.
  nbase::PostTask(15 + kPad % 4, [session] { session->setMuteState(false, true); });
  ASSERT_TRUE(runUntil([&] { return main_->baiduPreviewBook().m_baiduPendingPreviewIds.count(kPad) == 1; }));
  // stays() takes the unwanted condition and passes if it does not come true in the given time.
  // The hand clock has not moved, so the pending id must not be sent yet.
  EXPECT_TRUE(stays([&] { return tokenCount(true) != before; }, 100ms));

  // The answer is applied while the device's video thread is held: the start waits for it.
  auto gate = std::make_unique<ThreadGate>(15 + kPad % 4);
  advance(20ms);
  ASSERT_TRUE(runUntil([&] { return tokenCount(true) == before + 1; }));
  const Json::Value body = tokenBodies(true).back();
  ASSERT_EQ(body["instanceCodeList"].size(), 1u);
  EXPECT_EQ(body["instanceCodeList"][0].asString(), kCode);
  EXPECT_EQ(body["grantControl"].asString(), "CONTROL");
  EXPECT_EQ(body["idleTime"].asInt(), 1800);
  ASSERT_TRUE(runUntil([&] { return pad->baiduConnection().hasPreviewData(); }));
  // The request id is dropped once the reply has been handled, so the check after this looks at a
  // finished reply and not at one still on its way.
  EXPECT_TRUE(runUntil([&] { return main_->baiduPreviewBook().m_baiduPreviewRequestIds.empty(); }));
  // The record already holds complete preview data here; only the held video thread keeps the
  // session from starting, as opening the gate then shows.
  EXPECT_TRUE(stays([&] { return session->isStarting() || session->isConnected(); }, 200ms));
  gate->open();
  ASSERT_TRUE(runUntil([&] { return session->isConnected(); }));
  EXPECT_FALSE(session->isPreviewTokenPending());

  ASSERT_TRUE(runUntil([&] { return box->havePic(); }));
  // Size and pixels are read between lock and unlock, so that a new frame cannot change the buffer
  // during the loop. At 4 bytes a pixel, 288 x 512 makes 589824 bytes, of which at least one must
  // be above zero.
  box->lockFrameBuffer();
  EXPECT_EQ(box->getFrameWidth(), 288);
  EXPECT_EQ(box->getFrameHeight(), 512);
  int lit = 0;
  for (int i = 0; i < 288 * 512 * 4; ++i) lit += box->getFrameBuffer()[i] > 0;
  box->unlockFrameBuffer();
  EXPECT_GT(lit, 0);
  // The session id must not appear in any log line.
  EXPECT_EQ(logCount(pad->baiduConnection().sessionId), 0);
  session->stop2();
}

// The box goes with its card (a refresh that removes the device, the end of the main window):
// once the session lets go of the card, no picture reaches the box any more.
TEST_F(BaiduPreviewToken, ACardItsSessionLetGoOfGetsNoMorePictures) {
  openMain();
  auto pad = record(kPad);
  ASSERT_TRUE(pad);
  auto* card = new PadCardItem(*http_, service_->apiBaseUrl());
  ASSERT_TRUE(ui::GlobalManager::FillBox(card, L"kavo/pad_card_item_bd.xml"));
  main_->GetRoot()->Add(card);
  card->initsubControls(pad, "1");
  auto* box = dynamic_cast<ui::VideoBoxBD*>(card->getDisplayBox());
  ASSERT_NE(box, nullptr);
  auto session = baiduSession(kPad);
  session->setPadCardItem(card);
  // With the preview data in the record beforehand, the session starts without a token request, so
  // this test needs no 20 ms flush.
  givePreviewToken(*pad);
  nbase::PostTask(15 + kPad % 4, [session] { session->setMuteState(false, true); });
  ASSERT_TRUE(runUntil([&] { return session->isConnected() && box->havePic(); }));
  // Pictures keep coming while the card is bound: a cleared box gets the next one.
  box->setDstFormat(-1, 288, 512, 1);
  ASSERT_TRUE(runUntil([&] { return box->havePic(); }));

  session->setPadCardItem(nullptr);
  // The box is cleared after the session has let go of the card. In the other order a frame
  // arriving in between could fill it again and the check below would fail.
  box->setDstFormat(-1, 288, 512, 1);
  EXPECT_TRUE(stays([&] { return box->havePic(); }, 600ms));
  // The stream is still up, so the empty box comes from the released card and not from a lost
  // connection.
  EXPECT_TRUE(session->isConnected());
  session->stop2();
}

TEST_F(BaiduPreviewToken, OneFlushSendsBatchesOfTwoHundredAndOnlyTheFirstOnTheTokenThread) {
  openMain();
  for (int i = 0; i < 450; ++i) {
    char code[16];
    // Five padded digits give every code the same length, such as BDX00007 for i = 7; with the
    // closing zero that is 9 of the 16 bytes.
    std::snprintf(code, sizeof(code), "BDX%05d", i);
    clientOnlyRecord(500000 + i, code);
    baiduSession(500000 + i);
  }
  // With this flag set, the first batch of the flush goes to the fixed token thread and the others
  // go to the pool.
  main_->baiduPreviewBook().m_baiduInitialPreviewBatch = true;
  for (int i = 0; i < 450; ++i) main_->queueBaiduPreviewToken(500000 + i);
  main_->queueBaiduPreviewToken(500007);  // twice within the 20 ms: sent once
  const int before = tokenCount(true);
  auto gate = std::make_unique<ThreadGate>(12);
  // The gate must really hold the token thread before the clock moves, or the first batch could
  // slip out ahead of the other two.
  ASSERT_TRUE(runUntil([&] { return gate->entered(); }));
  advance(20ms);
  // Checked without waiting: the batches must be cut and logged by the time advance() returns. 450
  // ids give 200, 200 and 50, and the second queueing of 500007 adds nothing.
  EXPECT_EQ(logCount("Baidu preview token batch request instanceCount=200"), 2);
  EXPECT_EQ(logCount("Baidu preview token batch request instanceCount=50"), 1);
  EXPECT_EQ(logCount("Baidu initial preview token batch routed to fixed HTTP thread instanceCount=200"), 1);
  std::set<std::string> requestIds;
  // Each device maps to the id of the request that carries it, so 450 entries must share three
  // different ids.
  for (const auto& [id, requestId] : main_->baiduPreviewBook().m_baiduPreviewRequestIds) requestIds.insert(requestId);
  EXPECT_EQ(requestIds.size(), 3u);
  // The pool sends the other two while the token thread is held.
  ASSERT_TRUE(runUntil([&] { return tokenCount(true) == before + 2; }));
  // The count standing still at two shows that the third request is waiting for the held thread
  // and was not passed to the pool.
  EXPECT_TRUE(stays([&] { return tokenCount(true) != before + 2; }, 300ms));
  gate->open();
  ASSERT_TRUE(runUntil([&] { return tokenCount(true) == before + 3; }));
  std::vector<int> sizes;
  std::set<std::string> codes;
  auto bodies = tokenBodies(true);
  // Only the last three bodies belong to this flush. The pool's two may arrive in either order, so
  // the sizes are sorted before they are compared.
  for (auto it = bodies.end() - 3; it != bodies.end(); ++it) {
    sizes.push_back(static_cast<int>((*it)["instanceCodeList"].size()));
    for (const auto& code : (*it)["instanceCodeList"]) codes.insert(code.asString());
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int>{50, 200, 200}));
  EXPECT_EQ(codes.size(), 450u);
  // The held one is the first batch.
  EXPECT_EQ(bodies.back()["instanceCodeList"].size(), 200u);
  // Ids are batched in the order they were queued, so the batch for the token thread begins with
  // the code of i = 0.
  EXPECT_EQ(bodies.back()["instanceCodeList"][0].asString(), "BDX00000");
}

TEST_F(BaiduPreviewToken, CompleteDataStartsAtOnceWithoutARequest) {
  openMain();
  auto pad = record(kPad);
  auto session = baiduSession(kPad);
  const int before = tokenCount(true);
  session->setMuteState(false, true);  // no preview data yet: it asks
  ASSERT_TRUE(runUntil([&] { return main_->baiduPreviewBook().m_baiduPendingPreviewIds.count(kPad) == 1; }));
  // The data arrives between the queueing and the flush. The flush then finds the record complete
  // and starts the session, and the request count stays at "before".
  givePreviewToken(*pad);
  advance(20ms);
  ASSERT_TRUE(runUntil([&] { return session->isConnected(); }));
  EXPECT_EQ(tokenCount(true), before);
  EXPECT_FALSE(session->isPreviewTokenPending());
  // A device started this way must leave no retry count behind.
  EXPECT_TRUE(main_->baiduPreviewBook().m_baiduPreviewRetryCounts.empty());
  session->stop2();
}

TEST_F(BaiduPreviewToken, IncompleteElementIsRetriedTwiceThenFailsForGood) {
  openMain();
  // NoScreen gives an element with a session id but without screen information, which the log line
  // below confirms; one missing part is enough to make the reply incomplete.
  tokenSwitches(*service_).setElement(kCode, Element::NoScreen);
  auto session = baiduSession(kPad);
  const int before = tokenCount(true);
  askUntilTheFirstRetry(*session);
  // A fatal failure inside the helper does not end the test by itself, and the steps below rely on
  // a scheduled retry.
  if (HasFatalFailure()) return;
  EXPECT_EQ(logCount("Baidu preview token response incomplete equipmentId=101 padCode=BD0000101 sessionIdEmpty=false "
                     "hasScreenInfo=false"),
            1) << dumpLog("incomplete");
  // One millisecond short of the 1500 ms delay, the first request must still be the only one.
  advance(1499ms);
  EXPECT_TRUE(stays([&] { return tokenCount(true) != before + 1; }, 150ms));
  // When the delay is over the id only goes back into the pending set; the request leaves after a
  // further 20 ms flush.
  advance(1ms);
  ASSERT_TRUE(runUntil([&] { return main_->baiduPreviewBook().m_baiduPendingPreviewIds.count(kPad) == 1; }));
  advance(20ms);
  ASSERT_TRUE(runUntil([&] {
    return logCount("Baidu preview token retry scheduled equipmentId=101 retryAttempt=2 delayMs=3000 "
                    "reason=response-incomplete") == 1;
  }));
  // The first request and one retry have gone out so far. The second retry, due after 3000 ms,
  // makes the third and last.
  EXPECT_EQ(tokenCount(true), before + 2);
  advance(3000ms);
  ASSERT_TRUE(runUntil([&] { return main_->baiduPreviewBook().m_baiduPendingPreviewIds.count(kPad) == 1; }));
  advance(20ms);
  ASSERT_TRUE(runUntil([&] {
    return logCount("Baidu preview token terminal failure equipmentId=101") == 1;
  }));
  // The failure still counts as eligible for a retry; the limit of two retries is what ends it.
  EXPECT_EQ(logCount("retryCount=2 reason=response-incomplete retryEligible=true"), 1);
  EXPECT_EQ(tokenCount(true), before + 3);
  // The count is removed with the final failure, so a later request does not begin with used-up
  // retries.
  EXPECT_TRUE(main_->baiduPreviewBook().m_baiduPreviewRetryCounts.empty());
  EXPECT_FALSE(session->isConnected());
}

// A card emptied far from the view while its token was asked for stays dark: neither the retry
// nor a late complete reply starts its preview.
TEST_F(BaiduPreviewToken, ACardEmptiedMeanwhileIsNeitherRetriedNorStarted) {
  openMain();
  auto pad = record(kPad);
  auto* card = new PadCardItem(*http_, service_->apiBaseUrl());
  ASSERT_TRUE(ui::GlobalManager::FillBox(card, L"kavo/pad_card_item_bd.xml"));
  main_->GetRoot()->Add(card);
  card->initsubControls(pad, "1");
  auto session = baiduSession(kPad);
  session->setPadCardItem(card);
  tokenSwitches(*service_).setElement(kCode, Element::NoScreen);
  askUntilTheFirstRetry(*session);
  if (HasFatalFailure()) return;
  // The card is emptied while the retry waits and stays bound to the session. The retry looks at
  // the card when it comes due and then cancels itself.
  card->emptyCard();
  advance(1500ms);
  ASSERT_TRUE(runUntil([&] {
    return logCount("Baidu preview token retry canceled equipmentId=101 retryAttempt=1 reason=card-emptied") == 1;
  }));
  EXPECT_TRUE(main_->baiduPreviewBook().m_baiduPreviewRetryCounts.empty());

  // A complete reply for the hollow card writes the record and starts nothing.
  tokenSwitches(*service_).setElement(kCode, Element::Normal);
  // Queued directly, not through setMuteState, so a complete reply arrives although the card is
  // empty.
  main_->queueBaiduPreviewToken(kPad);
  advance(20ms);
  ASSERT_TRUE(runUntil([&] { return pad->baiduConnection().hasPreviewData(); }));
  // Waits until the reply has been handled in full; otherwise the check below could pass just
  // because nothing had been processed yet.
  ASSERT_TRUE(runUntil([&] { return main_->baiduPreviewBook().m_baiduPreviewRequestIds.empty(); }));
  EXPECT_TRUE(stays([&] { return session->isStarting() || session->isConnected(); }, 300ms));
  // The card goes with the main window, so the session lets go of it before the test ends.
  session->setPadCardItem(nullptr);
}

// Each way a batch can fail fails its device with its own reason.
TEST_F(BaiduPreviewToken, FailuresCarryTheirReasons) {
  openMain();
  auto pad = record(kPad);
  auto session = baiduSession(kPad);
  const std::string path = api("/pcPadManage/getSingleToken");
  // arrange prepares the failure before the request is queued; afterFlush does what is possible
  // only once the request has gone out, such as letting it time out.
  struct Case {
    const char* reason;
    std::function<void()> arrange;
    std::function<void()> afterFlush;
  };
  const Case cases[] = {
      {"business-failure", [&] { answer(path, R"({"code":500,"msg":"busy","data":null})"); }, [] {}},
      {"transport-failure",
       [&] {
         service::Switch cut;
         cut.cutConnection = true;
         service_->context().switches().set(path, cut);
       },
       [] {}},
      {"timeout", [&] { tokenSwitches(*service_).hold(); },
       [&] {
         // The request must have reached the service and be held there before 65000 ms pass, so
         // that the failure is a time-out of a sent request.
         ASSERT_TRUE(runUntil([&] { return tokenSwitches(*service_).heldCount() == 1; }));
         advance(65000ms);
       }},
  };
  for (const Case& c : cases) {
    // Each case expects exactly one matching log line, so lines from the case before must go
    // first.
    clearLogLines();
    c.arrange();
    main_->queueBaiduPreviewToken(kPad);
    advance(20ms);
    c.afterFlush();
    EXPECT_TRUE(runUntil([&] {
      return logCount(std::string("Baidu preview token retry scheduled equipmentId=101 retryAttempt=1 delayMs=1500 reason=") +
                      c.reason) == 1;
    })) << c.reason;
    clearSwitch(path);
    // Without this the next case would continue the count and log retryAttempt=2 with a longer
    // delay instead of retryAttempt=1.
    main_->baiduPreviewBook().m_baiduPreviewRetryCounts.clear();
  }
  // The reply that comes after the time-out writes the record and starts nothing.
  tokenSwitches(*service_).release();
  ASSERT_TRUE(runUntil([&] { return pad->baiduConnection().hasPreviewData(); }));
  EXPECT_TRUE(stays([&] { return session->isStarting() || session->isConnected(); }, 300ms));
}

TEST_F(BaiduPreviewToken, DuringBaiduSyncRepliesChangeNothingAndFailuresAreFinal) {
  openMain();
  auto pad = record(kPad);
  baiduSession(kPad);
  // Running state and supplier type together mark a Baidu sync; both are set before the request is
  // queued.
  GlobalData::instance().viewState()->syncRunning = 1;
  GlobalData::instance().viewState()->syncSupplierType = "1";
  main_->queueBaiduPreviewToken(kPad);
  advance(20ms);
  ASSERT_TRUE(runUntil([&] { return logCount("Baidu preview token terminal failure equipmentId=101") == 1; }));
  // The service's reply is not spoiled here. During the sync it is not written to the record, so
  // the device counts as incomplete and fails at once: no retry made, none allowed.
  EXPECT_EQ(logCount("retryCount=0 reason=response-incomplete retryEligible=false"), 1);
  EXPECT_TRUE(pad->baiduConnection().sessionId.empty());
}

TEST_F(BaiduPreviewToken, CodeTheListDoesNotKnowIsSentAndItsElementIgnored) {
  openMain();
  auto known = record(kPad);
  auto unlisted = record(201);
  // Only the lookup from code to id is removed; the record itself remains, so the test can see
  // that it is left untouched.
  GlobalData::instance().devices()->padCodeToId.erase("BD0000201");
  // This call sends the request directly, with the given request id, so no flush on the hand clock
  // is needed.
  main_->reqBaiduReplacementToken({kCode, "BD0000201"}, "req-unknown", true, false);
  ASSERT_TRUE(runUntil([&] { return known->baiduConnection().hasPreviewData(); }));
  EXPECT_EQ(tokenBodies(true).back()["instanceCodeList"].size(), 2u);
  // The known device was filled from the same reply, so that reply has already arrived when this
  // watch begins.
  EXPECT_TRUE(stays([&] { return !unlisted->baiduConnection().sessionId.empty(); }, 200ms));
}

// ---- control-token prewarm ----

TEST_F(BaiduPreviewTokenPrewarm, OneRequestForEveryRunningBaiduDeviceWithoutACachedToken) {
  openMain();
  std::vector<std::string> expected;
  {
    // The expected codes are worked out from the records: Baidu supplier, status other than 2, and
    // cvmStatus 100 or 101.
    auto tables = GlobalData::instance().devices();
    for (int id : tables->allPadIds) {
      auto pad = tables->findPad(id);
      if (pad && pad->supplierType == "1" && pad->status != 2 && (pad->cvmStatus == 100 || pad->cvmStatus == 101)) {
        expected.push_back(pad->padCode);
      }
    }
  }
  ASSERT_FALSE(expected.empty());
  // Opening the main window must cost exactly one control-token request, however many devices need
  // a token.
  ASSERT_EQ(tokenCount(false), 1);
  const Json::Value body = tokenBodies(false).front();
  std::vector<std::string> sent;
  for (const auto& code : body["instanceCodeList"]) sent.push_back(code.asString());
  // The list was in server order then; the cards have been sorted since.
  std::sort(sent.begin(), sent.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(body["idleTime"].asInt(), GlobalData::instance().systemConfig()->baiduLargeStreamIdleSeconds);
  auto pad = record(kPad);
  EXPECT_TRUE(pad->baiduConnection().hasCachedToken());
  // The prewarm fills only the cached session id. The plain sessionId belongs to a running preview
  // and must stay empty here.
  EXPECT_TRUE(pad->baiduConnection().sessionId.empty());
  EXPECT_FALSE(main_->isRefreshing());
  EXPECT_TRUE(main_->baiduTokenShared()->m_baiduPrewarmInFlight.empty());

  // The next refresh asks only for devices whose token is missing; a running preview keeps its
  // session id.
  pad->updateBaiduConnection([](BaiduConnection& c) {
    c.sessionId = "preview-session";
    c.cachedSessionId.clear();
  });
  main_->reqPadInfoAllList(false);
  ASSERT_TRUE(runUntil([&] { return tokenCount(false) == 2 && !main_->isRefreshing(); }));
  ASSERT_EQ(tokenBodies(false).back()["instanceCodeList"].size(), 1u);
  EXPECT_EQ(tokenBodies(false).back()["instanceCodeList"][0].asString(), kCode);
  ASSERT_TRUE(runUntil([&] { return pad->baiduConnection().hasCachedToken(); }));
  EXPECT_EQ(pad->baiduConnection().sessionId, "preview-session");
}

TEST_F(BaiduPreviewTokenPrewarm, PausedDuringBaiduSync) {
  openMain();
  // Opening the window has already prewarmed once, so the test compares with this count and not
  // with zero.
  const int before = tokenCount(false);
  GlobalData::instance().viewState()->syncRunning = 1;
  GlobalData::instance().viewState()->syncSupplierType = "1";
  main_->reqPadInfoAllList(false);
  ASSERT_TRUE(runUntil([&] { return logCount("Baidu control token prewarm paused during active sync") == 1; }));
  // Skipping the prewarm must not leave the refresh waiting for a token reply.
  EXPECT_TRUE(runUntil([&] { return !main_->isRefreshing(); }));
  EXPECT_EQ(tokenCount(false), before);
}

// A prewarm that fails, in transport or at the server, releases its pad codes and lets the
// refresh finish; the next refresh asks again.
TEST_F(BaiduPreviewTokenPrewarm, FailureReleasesItsCodesAndTheRefreshGoesOn) {
  const std::string path = api("/pcPadManage/getSingleToken");
  service::Switch cut;
  cut.cutConnection = true;
  // The switch must be in place before the window opens, because opening it sends the first
  // prewarm.
  service_->context().switches().set(path, cut);
  openMain();
  // The list's refresh may end before the token it asked for has failed: the test waits for the
  // failure itself.
  ASSERT_TRUE(runUntil([&] {
    return main_->initialLoadStarted() && !main_->isRefreshing() &&
           logCount("reqBaiduToken failed, continue initPadControlList msg=transport-failure code=") > 0;
  }));
  EXPECT_EQ(logCount("Baidu control token prewarm transport failed instanceCount="), 1);
  EXPECT_EQ(logCount("reqBaiduToken failed, continue initPadControlList msg=transport-failure code="), 1);
  // Codes left in this set would count as still being asked for, and the next refresh would leave
  // them out.
  EXPECT_TRUE(main_->baiduTokenShared()->m_baiduPrewarmInFlight.empty());
  EXPECT_FALSE(main_->isLoadingTipsShown());

  // The second failure is of another kind: the request is answered, but with an error code in the
  // reply.
  answer(path, R"({"code":500,"msg":"busy","data":null})");
  main_->reqPadInfoAllList(false);
  ASSERT_TRUE(runUntil([&] { return tokenCount(false) == 2 && !main_->isRefreshing(); }));
  EXPECT_EQ(logCount("Baidu control token prewarm failed instanceCount="), 1);
  // Equal code lists show that the first failure released every code it had claimed. The cut
  // request is recorded by the service too, as body 0.
  EXPECT_EQ(tokenBodies(false)[1]["instanceCodeList"], tokenBodies(false)[0]["instanceCodeList"]);
  EXPECT_TRUE(main_->baiduTokenShared()->m_baiduPrewarmInFlight.empty());
}

}  // namespace
}  // namespace main_test
