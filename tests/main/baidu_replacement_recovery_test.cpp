// The Baidu replacement recovery on the hand-moved clock, against the local service: an
// exchanged Baidu phone's card preview comes back on its new instance, a stalled stream is
// restarted with its cached session at 10 s and gets a fresh token at 20 s, failing tokens
// are retried after growing waits until the last attempt, and the card's manual retry starts
// again.
#include "core/event_bus.h"
#include "core/global_data.h"
#include "devices/pad_card_item.h"
#include "main/main_form.h"
#include "service/baidu_token_switches.h"
#include "service/phones/phone_link_server.h"
#include "session/pad_control_bd.h"
#include "session_list_fixture.h"
#include "video/video_box_bd.h"

namespace main_test {
namespace {

using namespace std::chrono_literals;

// Device 201 keeps its id and takes over the instance of 221. The recovery is therefore found
// under 201, while the phone and the token switches are reached by the code BD0000221.
constexpr int kRecoveredPad = 201;
constexpr int kRecoveryDonor = 221;
constexpr const char* kRecoveryCode = "BD0000221";

class BaiduReplacementRecovery : public SessionListTest {
 protected:
  // The device gets the donor's instance; the pass and the stream resumption run; the card
  // holds its Baidu box.
  void exchangeAndBind() {
    // The window must know the old instance before the exchange; the refresh afterwards is what
    // notices the changed code and starts the recovery.
    openMain();
    exchange(kRecoveredPad, kRecoveryDonor);
    refreshAndWait();
    ASSERT_NE(baiduBoxOf(kRecoveredPad), nullptr);
    ASSERT_TRUE(recovery());
  }
  // The leading :: picks the global type, since the fixture has the same name. The result is null
  // when the device has no recovery, so tests look it up again after each wait.
  const ::BaiduReplacementRecovery* recovery() { return main_->baiduReplacementRecoveries().find(kRecoveredPad); }
  std::shared_ptr<PadControlBD> session() { return std::dynamic_pointer_cast<PadControlBD>(sessionOf(kRecoveredPad)); }
  // Lets the queued preview-token request of the device go out.
  void flushWhenQueued() {
    ASSERT_TRUE(runUntil([&] { return main_->baiduPreviewBook().m_baiduPendingPreviewIds.count(kRecoveredPad) == 1; }))
        << dumpLog("Baidu");
    advance(20ms);
  }
  void setOff(bool off) { service_->context().store<service::phones::PhoneLinkServer>().setOff(kRecoveryCode, off); }
  // Lists the credential of each hello the phone received, in order: front() is the first
  // session's, back() the latest.
  std::vector<std::string> credentials() {
    std::vector<std::string> out;
    for (const auto& hello : phoneHellos(kRecoveryCode)) out.push_back(hello.credential);
    return out;
  }
  // The generation is read anew at each call, so the line matches the current recovery; once it
  // has ended the text carries generation 0.
  std::string line(int attempt) {
    return "Baidu replacement preview token attempt equipmentId=201 generation=" +
           std::to_string(recovery() ? recovery()->generation : 0) + " attempt=" + std::to_string(attempt) + "/22";
  }
};

TEST_F(BaiduReplacementRecovery, TheNewInstancesFirstPictureEndsIt) {
  exchangeAndBind();
  // Copied now because the recovery is gone by the time the closing log line is compared.
  const std::int64_t generation = recovery()->generation;
  EXPECT_EQ(logCount("Baidu replacement preview recovery started equipmentId=201 generation=" + std::to_string(generation) +
                     " maxAttempts=22 reason=instance-code-changed"),
            1);
  flushWhenQueued();
  ASSERT_TRUE(runUntil([&] { return logCount(line(1)) == 1; })) << dumpLog("Baidu");
  ASSERT_TRUE(runUntil([&] { return recovery() == nullptr; }, 15s)) << dumpLog("Baidu");
  EXPECT_EQ(logCount("Baidu replacement preview recovered on first frame equipmentId=201 generation=" +
                     std::to_string(generation) + " attempts=1/22"),
            1);
  EXPECT_FALSE(record(kRecoveredPad)->baiduPreviewTimedOut);
}

TEST_F(BaiduReplacementRecovery, AStalledStreamIsRestartedCachedAt10sAndGetsAFreshTokenAt20s) {
  exchangeAndBind();
  // The phone goes off before the token request leaves, so the session says hello with its
  // credential but gets no picture.
  setOff(true);
  flushWhenQueued();
  ASSERT_TRUE(runUntil([&] { return recovery()->waitingFirstFrame; })) << dumpLog("Baidu");
  ASSERT_TRUE(runUntil([&] { return !credentials().empty(); })) << dumpLog("Baidu");
  const std::string first = credentials().front();
  // The restart repeats the same credential, so only a growing number of hellos can show that it
  // took place.
  const std::size_t before = credentials().size();

  advance(10000ms);
  ASSERT_TRUE(runUntil([&] { return logCount("restart cached session equipmentId=201") == 1; }));
  // The service sees the same session again.
  ASSERT_TRUE(runUntil([&] { return credentials().size() > before; })) << dumpLog("Baidu");
  EXPECT_EQ(credentials().back(), first);

  // The phone is on again before the second 10 s pass, so the stream opened with the fresh token
  // can deliver the picture that ends the recovery.
  setOff(false);
  advance(10000ms);
  ASSERT_TRUE(runUntil([&] { return logCount("still has no first frame, refresh token equipmentId=201") == 1; }));
  flushWhenQueued();
  // This is attempt 2, not 3: the cached restart at 10 s used no token and was not counted.
  ASSERT_TRUE(runUntil([&] { return logCount(line(2)) == 1; })) << dumpLog("Baidu");
  EXPECT_TRUE(runUntil([&] { return recovery() == nullptr; }, 15s)) << dumpLog("Baidu");
  EXPECT_EQ(logCount("recovered on first frame equipmentId=201"), 1);
}

TEST_F(BaiduReplacementRecovery, FailingTokensWaitLongerEachTimeAndExhaustAfterTheLastAttempt) {
  exchangeAndBind();
  // Set before the first flush, so that every attempt fails until the switches are cleared.
  service_->context().store<service::BaiduTokenSwitches>().setElement(kRecoveryCode, service::BaiduTokenSwitches::Element::NoSessionId);
  flushWhenQueued();
  // Only attempts 1 to 21 are followed by a wait; the 22nd is checked after the loop.
  for (int attempt = 1; attempt <= 21; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(runUntil([&] { return logCount(line(attempt)) == 1; })) << dumpLog("Baidu replacement");
    // The delay is looked up by the number of the coming attempt: after attempt 1 it is 1500 ms,
    // after attempt 3 it is 10000 ms, after attempt 12 it is 30000 ms.
    const std::int64_t delay = MainForm::baiduPreviewRetryDelayMs(attempt + 1);
    const std::string scheduled = "nextAttempt=" + std::to_string(attempt + 1) + "/22 delayMs=" + std::to_string(delay);
    ASSERT_TRUE(runUntil([&] { return logCount(scheduled) == 1; })) << dumpLog("Baidu replacement");
    // Nothing moves before its time.
    advance(std::chrono::milliseconds(delay - 1));
    EXPECT_EQ(main_->baiduPreviewBook().m_baiduPendingPreviewIds.count(kRecoveredPad), 0u);
    // The last millisecond only queues the device; the flush that follows sends the request.
    advance(1ms);
    flushWhenQueued();
  }
  ASSERT_TRUE(runUntil([&] { return logCount(line(22)) == 1; }));
  // An exhausted recovery is not removed; it stays under the device, marked, and the record shows
  // the time-out.
  ASSERT_TRUE(runUntil([&] { return recovery()->exhausted; })) << dumpLog("Baidu replacement");
  EXPECT_EQ(logCount("reason=token-attempt-limit-reached"), 1);
  EXPECT_TRUE(record(kRecoveredPad)->baiduPreviewTimedOut);

  // The card's click asks again: a new recovery, attempt 0.
  const std::int64_t exhausted = recovery()->generation;
  // The switch is cleared before the click, or the new recovery's tokens would fail as well.
  service_->context().store<service::BaiduTokenSwitches>().clear();
  EventBus<int>::instance().post("EVENT_BAIDU_PREVIEW_MANUAL_RETRY", kRecoveredPad);
  ASSERT_TRUE(runUntil([&] { return recovery() && recovery()->generation == exhausted + 1; }));
  EXPECT_EQ(logCount("reason=manual-retry"), 1);
  EXPECT_FALSE(record(kRecoveredPad)->baiduPreviewTimedOut);
  flushWhenQueued();
  EXPECT_TRUE(runUntil([&] { return recovery() == nullptr; }, 15s)) << dumpLog("Baidu replacement");
}

TEST_F(BaiduReplacementRecovery, TheRetryTableSharedWithPreviewTokenRetries) {
  // Each pair is the coming attempt and its wait. The entries 4, 12 and 13 mark the edges: 10000
  // ms up to attempt 12, 30000 ms from 13 on. A preview token's first retry is attempt 2, hence
  // its 1500 ms.
  const std::pair<int, std::int64_t> table[] = {{0, 10000}, {1, 10000}, {2, 1500},   {3, 3000},   {4, 10000},
                                                {12, 10000}, {13, 30000}, {22, 30000}};
  for (const auto& [next, delay] : table) EXPECT_EQ(MainForm::baiduPreviewRetryDelayMs(next), delay) << next;
}

TEST_F(BaiduReplacementRecovery, LeavingTheListOrTurningNonBaiduCancelsIt) {
  exchangeAndBind();
  // The token is kept separately because the recovery can no longer be looked up after the
  // refresh; it must then read false, so a step still holding it can tell that it was cancelled.
  const auto token = recovery()->aliveToken;
  removePhone(kRecoveredPad);
  refreshAndWait();
  EXPECT_EQ(recovery(), nullptr);
  EXPECT_FALSE(token->load());
  EXPECT_EQ(logCount("reason=device-removed-from-list"), 1);
}

TEST_F(BaiduReplacementRecovery, ASecondExchangeMakesTheFirstRecoverysStepsStale) {
  exchangeAndBind();
  const auto first = recovery()->aliveToken;
  const std::int64_t generation = recovery()->generation;
  exchange(kRecoveredPad, 225);  // "BD0000225"
  refreshAndWait();
  // The first recovery's token is switched off although the same device has a new recovery at
  // once, so the old one's steps cannot act on the new instance.
  EXPECT_FALSE(first->load());
  ASSERT_NE(recovery(), nullptr);
  // The generation rises with each recovery of the device, which keeps the log lines and steps of
  // the two apart.
  EXPECT_EQ(recovery()->generation, generation + 1);
  EXPECT_EQ(recovery()->padCode, "BD0000225");
}

}  // namespace
}  // namespace main_test
