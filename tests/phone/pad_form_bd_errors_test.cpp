// The Baidu phone window's stream outcome: the records of entering a phone and of the large
// stream's start and end, the error boxes and the hand-back of the stream at the close.
#include <gtest/gtest.h>

#include "baidu_phone_fixture.h"
#include "core/global_data.h"
#include "core/pad_info.h"
#include "core/time_utils.h"
#include "platform/kit/label.h"
#include "platform/kit/windows_manager.h"
#include "session/pad_control_bd.h"
#include "session/session_error_policy.h"
#include "telemetry/quality_session.h"

namespace phone_test {
namespace {

using namespace std::chrono_literals;

// Drives a Baidu phone window to a close or a failure, then reads back from the local service what
// was reported about it. Most tests open a playing window, post an error code or change the
// simulated phone, and wait with runUntil, because records and boxes turn up some time after the
// call that causes them. The helpers count quality reports and pick out end records, so a test can
// require exactly one end for a stream.
class PadFormBDErrorsTest : public BaiduPhoneTest {
 protected:
  // Quality exception reports of a stream failure, of either kind.
  std::size_t qualityReports() {
    std::size_t count = 0;
    // Both kinds are summed, so a caller can only tell that the total grew, not which kind was
    // sent.
    for (const char* type : {"video_freeze_or_disconnect", "cloud_phone_connection_failure"}) {
      const Json::Value uploads = getService("/open/event/analysisLog/records?eventId=" + quality::qualityEventIdForType(type));
      // A reply that is not an array counts as no reports.
      count += uploads.isArray() ? uploads.size() : 0;
    }
    return count;
  }
  std::vector<Json::Value> endRecords(const std::string& padCode) {
    std::vector<Json::Value> out;
    for (const auto& record : streamRecords(padCode)) {
      if (record["streamType"].asString() == "end") out.push_back(record);
    }
    return out;
  }
};

TEST_F(PadFormBDErrorsTest, ClosingAfterNinetySecondsReportsOneStartAndOneEnd) {
  // The clock is set before the window opens because the stream id is built from it: the pad code,
  // an underscore and 1800000000000. Advancing it by 90000 then gives exactly that duration.
  utils::setTimeForTesting(1'800'000'000'000);
  auto pad = baiduPad();
  PadFormBD* window = openPlaying(pad);
  ASSERT_NE(window, nullptr);
  utils::advanceTimeForTesting(90000);
  closeBaidu(window);
  ASSERT_TRUE(runUntil([&] { return streamRecords(pad->padCode).size() == 2; }));
  const auto records = streamRecords(pad->padCode);
  // The two records may be listed in either order, so each is picked by its streamType and not by
  // its position.
  const Json::Value& start = records[0]["streamType"].asString() == "start" ? records[0] : records[1];
  const Json::Value& end = records[0]["streamType"].asString() == "end" ? records[0] : records[1];
  EXPECT_EQ(start["streamType"].asString(), "start");
  EXPECT_EQ(start["streamId"].asString(), pad->padCode + "_1800000000000");
  EXPECT_EQ(end["streamId"], start["streamId"]);
  EXPECT_EQ(end["duration"].asString(), "90000");
  EXPECT_EQ(end["endReason"].asString(), "主动");
  // 2 is the value without group sync; the group sync test below expects 1.
  EXPECT_EQ(end["controlType"].asString(), "2");
  EXPECT_EQ(end["clientType"].asString(), "pc");
  EXPECT_FALSE(start.isMember("endTime"));
  EXPECT_TRUE(runUntil([&] { return !pageEvents("ON_EVENT_ENTER_POD", pad->padCode).empty(); }));
  EXPECT_EQ(pageEvents("ON_EVENT_ENTER_POD", pad->padCode)[0]["content"].asString(), "baidu");
  EXPECT_TRUE(runUntil([&] { return !requestBodies("/cloud/padStream/stop").empty(); }));
}

TEST_F(PadFormBDErrorsTest, ErrorsReportEndOnceAndOpenTheirBox) {
  struct Case {
    int code;
    const wchar_t* box;
    const char* reason;
    bool quality;
  };
  // 196614 is the one row that ends as a time-out and sends no quality report. The last two codes
  // have no text of their own, so their box shows the number itself.
  const Case cases[] = {
      {196621, L"云机已断开连接，请点击重连", "断连", true},
      {196614, L"由于您长时间未操作", "超时", false},
      {196626, L"云手机已到期，请尽快续费", "断连", true},
      {262254, L"您的网络状况不太好，重连超时", "断连", true},
      {196646, L"当前云机在线会话数已达您的账户上限", "断连", true},
      {12345, L"云手机发生错误，请重新连接，错误码：12345", "断连", true},
      {-7, L"错误码：-7", "断连", true},
  };
  auto pad = baiduPad();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Every case uses the same pad, so an end record from the round before would break the count
    // of exactly one below.
    serviceClearTelemetry();
    PadFormBD* window = openPlaying(pad);
    ASSERT_NE(window, nullptr);
    const std::size_t qualityBefore = qualityReports();
    // A refused token is fetched again by itself a few times; its box comes once they are spent.
    const bool retried = sessionErrorPolicy(SessionBackend::baidu, c.code).retry == SessionRetry::renewAndRestart;
    // One post more than kMaxBurst uses up the automatic retries, and the last one brings the box.
    // Asking the policy keeps the table free of a retry column; codes with another policy are
    // posted once.
    for (int post = retried ? RetryBudget::kMaxBurst + 1 : 1; post > 0; --post) PadFormBase::postErrorCb(window, c.code);
    ASSERT_TRUE(runUntil([&] { return hasNotice(c.box); }));
    ASSERT_TRUE(runUntil([&] { return endRecords(pad->padCode).size() == 1; }));
    EXPECT_EQ(endRecords(pad->padCode)[0]["endReason"].asString(), c.reason);
    ASSERT_TRUE(runUntil([&] { return !pageEvents("ON_EVENT_ENTER_POD_ERR", pad->padCode).empty(); }));
    const Json::Value failure = pageEvents("ON_EVENT_ENTER_POD_ERR", pad->padCode)[0];
    EXPECT_EQ(failure["failReason"].asString(), std::to_string(c.code));
    EXPECT_EQ(failure["status"].asString(), "2");
    // A report that must not come can only be shown by waiting, so that branch gives it 300 ms to
    // appear; the other branch stops as soon as the count grows.
    if (c.quality) EXPECT_TRUE(runUntil([&] { return qualityReports() > qualityBefore; }));
    else EXPECT_FALSE(runUntil([&] { return qualityReports() > qualityBefore; }, 300ms));
    // The error leaves the window open behind its box.
    EXPECT_EQ(baiduWindowOf(pad->equipmentId), window);
    // The window and any boxes left are destroyed, and the lookup must be empty before the next
    // case opens the same device again.
    nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
    for (ui::Window* box : ui::TopLevelWindowsTopFirst()) box->DestroyWindow();
    ASSERT_TRUE(runUntil([&] { return baiduWindowOf(pad->equipmentId) == nullptr; }));
    // The close after an error sends no second end record.
    runUntil([] { return false; }, 200ms);
    EXPECT_EQ(endRecords(pad->padCode).size(), 1u);
    // The control map is global and outlives the window, so it is emptied to keep this case's
    // failed session out of the next one.
    GlobalData::instance().padControls()->clear();
  }
}

TEST_F(PadFormBDErrorsTest, ExpiredPhoneClosesOnAnyAnswer) {
  PadFormBD* window = openPlaying(baiduPad());
  ASSERT_NE(window, nullptr);
  PadFormBase::postErrorCb(window, 196626);
  ASSERT_TRUE(runUntil([&] { return hasNotice(L"云手机已到期"); }));
  // Answer 2 closes the window here, while the idle test below gives answer 0 and keeps its
  // window.
  ASSERT_TRUE(answerBox(2));
  EXPECT_TRUE(runUntil([&] { return baiduWindowOf(kBaiduIds[0]) == nullptr; }));
}

TEST_F(PadFormBDErrorsTest, ASimulatedIdleTimeOutEndsTheStreamAsATimeOut) {
  auto pad = baiduPad();
  PadFormBD* window = openPlaying(pad);
  ASSERT_NE(window, nullptr);
  // The time-out comes from the simulated phone and not from postErrorCb, so the way from the
  // stream to the record is covered too.
  ASSERT_TRUE(postService("/_test/phone/" + pad->padCode + "/idle", Json::Value(Json::objectValue)));
  ASSERT_TRUE(runUntil([&] { return endRecords(pad->padCode).size() == 1; }));
  EXPECT_EQ(endRecords(pad->padCode)[0]["endReason"].asString(), "超时");
  EXPECT_TRUE(runUntil([&] { return hasNotice(L"由于您长时间未操作"); }));
  ASSERT_TRUE(answerBox(0));
  EXPECT_TRUE(runUntil([&] { return window->isFirstFrameShown(); }));
  EXPECT_EQ(baiduWindowOf(pad->equipmentId), window);
}

TEST_F(PadFormBDErrorsTest, APhoneOutOfReachEndsInTheReconnectTimeOutBoxWithoutADelayBadge) {
  auto pad = baiduPad();
  PadFormBD* window = openPlaying(pad);
  ASSERT_NE(window, nullptr);
  auto* badge = ui::findControl<ui::Label>(window, L"label_pad_delay");
  ASSERT_NE(badge, nullptr);
  // Gives the badge a text first; otherwise the empty text checked after the cut would prove
  // nothing.
  window->updateDelayBadge(40);
  Json::Value on;
  on["on"] = true;
  ASSERT_TRUE(postService("/_test/phone/" + pad->padCode + "/unreachable", on));
  ASSERT_TRUE(runUntil([&] { return hasNotice(L"您的网络状况不太好，重连超时"); }));
  EXPECT_EQ(badge->GetText(), L"");
  // A delay measured before the cut, arriving late, shows nothing on the dead stream.
  window->updateDelayBadge(40);
  EXPECT_EQ(badge->GetText(), L"");
  // Started again, the stream has its badge back.
  on["on"] = false;
  // The phone has to be reachable again before the restart, or the new connection would meet the
  // same cut.
  ASSERT_TRUE(postService("/_test/phone/" + pad->padCode + "/unreachable", on));
  ASSERT_TRUE(window->restartLargeStreamConnection());
  // The delay is fed in only after the first picture, since the badge ignores one while the stream
  // is dead.
  ASSERT_TRUE(runUntil([&] { return window->isFirstFrameShown(); }));
  window->updateDelayBadge(40);
  EXPECT_EQ(badge->GetText(), L"40ms");
}

TEST_F(PadFormBDErrorsTest, GroupSyncMarksTheRecordsAsSyncControl) {
  // Set before the window opens, so that the start record is marked as well as the end record.
  GlobalData::instance().viewState()->syncRunning = 1;
  auto pad = baiduPad();
  PadFormBD* window = openPlaying(pad);
  ASSERT_NE(window, nullptr);
  closeBaidu(window);
  ASSERT_TRUE(runUntil([&] { return streamRecords(pad->padCode).size() == 2; }));
  for (const auto& record : streamRecords(pad->padCode)) EXPECT_EQ(record["controlType"].asString(), "1");
}

TEST_F(PadFormBDErrorsTest, AntiFraudRequestOnlyForAPhoneAuthorisedToTheUser) {
  // Only the first pad gets the user's id, and it must be there before its window opens. The
  // second window is opened as well, so that the single request found below means something.
  baiduPad(0)->authorizedUserId = std::to_string(kUser);
  PadFormBD* authorised = openPlaying(baiduPad(0));
  ASSERT_NE(authorised, nullptr);
  PadFormBD* own = openPlaying(baiduPad(1));
  ASSERT_NE(own, nullptr);
  ASSERT_TRUE(runUntil([&] { return !requestBodies("/userEquipment/antiFraudScreenshot").empty(); }));
  // A request for the other phone would have been sent by now.
  ASSERT_TRUE(drain());
  const auto bodies = requestBodies("/userEquipment/antiFraudScreenshot");
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NE(bodies[0].find(baiduPad(0)->padCode), std::string::npos);
}

TEST_F(PadFormBDErrorsTest, HandBackStopsEverythingForAPendingExchange) {
  auto pad = baiduPad();
  PadFormBD* window = openPlaying(pad);
  ASSERT_NE(window, nullptr);
  // Fetched before the close, because the window must not be used afterwards.
  auto session = window->session();
  pad->setOperationPrompt(1, pad->padCode);
  closeBaidu(window);
  // Nothing waits here: the pad's flags and the session's players must already be cleared when
  // closeBaidu returns.
  EXPECT_FALSE(pad->largeWindowOpen);
  EXPECT_EQ(pad->largeWindowStamp, 0);
  EXPECT_FALSE(session->hasControlPlayer());
  EXPECT_FALSE(session->hasPreviewPlayer());
  EXPECT_FALSE(session->isLargeFlow());
}

}  // namespace
}  // namespace phone_test
