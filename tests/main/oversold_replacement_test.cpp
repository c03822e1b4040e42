// The replacement of an oversold device's cloud phone: one request at a time, the five-minute
// block after a failure of either kind, the new pad code wherever the reply puts it, and what a
// success changes, against the local service.
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/time_utils.h"
#include "main_fixture.h"
#include "ops/oversold_replacement.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "service/replacement_switches.h"

namespace main_test {
namespace {

using namespace std::chrono_literals;

constexpr int kBaiduOversold = 225;   // supplier type "1", cvmStatus 114
constexpr int kVolcanoOversold = 215;  // supplier type "4", cvmStatus 114

// Two kinds of time are moved by hand in these tests: utils::advanceTimeForTesting carries the
// clock across the retry block, while advance() drives the delayed list refresh.
class OversoldReplacement : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // The clock is fixed before the window opens, so that times taken during opening and times
    // taken later by the test come from the same clock.
    utils::setTimeForTesting(1800000000000);
    openMain();
  }
  void TearDown() override {
    // The fixed clock is set through a free function and not held by the fixture, so it has to be
    // given back here or it would outlast the test.
    utils::releaseTimeForTesting();
    MainWindowTest::TearDown();
  }
  static std::shared_ptr<PadInfo> pad(int id) { return GlobalData::instance().devices()->findPad(id); }
  static void trigger(int id) { EventBus<int>::instance().post("EVENT_OVERSOLD_REPLACEMENT", id); }
  // Counts the replacement requests of one device over both paths, so a test need not know which
  // path the supplier type selects. A body that does not parse or names another device is not
  // counted.
  int sent(int id) {
    int n = 0;
    for (const char* path : {"/kcCloudOper/replacement", "/kcCloudOper/replacementLocal"}) {
      for (const auto& r : requests(api(path))) {
        Json::Value body;
        if (parseJsonString(r.body, body) && jsonInt(body, "equipmentId") == id) ++n;
      }
    }
    return n;
  }
  bool inFlight(int id) {
    // The tables handle is held while the window's book is read, and lives until the return.
    auto tables = GlobalData::instance().devices();
    return main_->padListBook().oversoldReplacementsInFlight.count(id) > 0;
  }
  // Sends for the device and waits for the answer to have been applied.
  void replaceAndSettle(int id) {
    // The count is taken first because a test may send more than once for a device. The wait needs
    // both conditions: a device that has not sent yet is also not in flight. While the device is
    // blocked no request goes out, so the wait fails. An ASSERT in a helper leaves only the
    // helper, and the calling test runs on.
    const int before = sent(id);
    trigger(id);
    ASSERT_TRUE(runUntil([&] { return sent(id) == before + 1 && !inFlight(id); }));
    ui_->RunUntilIdle();
  }
  void shape(const std::string& s) { service_->context().store<service::ReplacementSwitches>().setShape(s); }
};

TEST_F(OversoldReplacement, ASuccessMovesTheRecordToTheNewPhoneAndRefreshesHalfASecondLater) {
  const std::string old = pad(kBaiduOversold)->padCode;
  trigger(kBaiduOversold);
  trigger(kBaiduOversold);  // while the first is unanswered: nothing
  ASSERT_TRUE(runUntil([&] { return !inFlight(kBaiduOversold); }));
  ui_->RunUntilIdle();
  // One request after two triggers: the second was dropped, not queued until the first was
  // answered.
  ASSERT_EQ(requests(api("/kcCloudOper/replacement")).size(), 1u);
  Json::Value body;
  ASSERT_TRUE(parseJsonString(requests(api("/kcCloudOper/replacement"))[0].body, body));
  EXPECT_EQ(jsonInt(body, "equipmentId"), kBaiduOversold);
  // The type is checked before the value because asBool() also converts numbers, so a 1 in place
  // of true would otherwise pass.
  EXPECT_TRUE(body["whetherNormalReplace"].isBool() && body["whetherNormalReplace"].asBool());
  EXPECT_TRUE(body["holdDataFlag"].isBool() && !body["holdDataFlag"].asBool());

  // The local service forms the new code by adding "R1" to the old one.
  const std::string fresh = old + "R1";
  auto record = pad(kBaiduOversold);
  EXPECT_EQ(record->padCode, fresh);
  EXPECT_EQ(record->cvmStatus, 100);
  EXPECT_EQ(record->oversoldStatus, 0);
  EXPECT_TRUE(record->padCodeChanged);
  EXPECT_EQ(record->previousPadCode, old);
  {
    // The inner block ends the handle on the tables before the window is run again below.
    auto tables = GlobalData::instance().devices();
    EXPECT_EQ(tables->padCodeToId.count(old), 0u);
    EXPECT_EQ(tables->padCodeToId.at(fresh), kBaiduOversold);
    const PadListBook& book = main_->padListBook();
    // The cache entry has to outlive the success, since a list reply may still carry the old code;
    // it goes once a list shows the new one.
    EXPECT_EQ(book.oversoldReplacementCache.at(kBaiduOversold).newPadCode, fresh);
  }
  EXPECT_NE(main_->baiduReplacementRecoveries().find(kBaiduOversold), nullptr);

  // Opening the window may already have asked for lists, so the refresh is measured as a
  // difference.
  const int lists = count(api("/userEquipment/list"));
  // 499 ms and then 1 ms more check both sides of the 500 ms delay.
  advance(499ms);
  EXPECT_EQ(count(api("/userEquipment/list")), lists);
  advance(1ms);
  // The request reaching the service does not mean the reply was applied, hence the wait for the
  // refresh to end as well.
  ASSERT_TRUE(runUntil([&] { return count(api("/userEquipment/list")) == lists + 1 && !main_->isRefreshing(); }));
  // The list confirms the new code and the cache entry goes.
  EXPECT_EQ(pad(kBaiduOversold)->padCode, fresh);
  EXPECT_EQ(main_->padListBook().oversoldReplacementCache.count(kBaiduOversold), 0u);
}

TEST_F(OversoldReplacement, SupplierTypeFourTakesTheLocalPath) {
  replaceAndSettle(kVolcanoOversold);
  EXPECT_EQ(requests(api("/kcCloudOper/replacementLocal")).size(), 1u);
  EXPECT_EQ(requests(api("/kcCloudOper/replacement")).size(), 0u);
  EXPECT_EQ(pad(kVolcanoOversold)->cvmStatus, 100);
}

TEST_F(OversoldReplacement, TheNewPadCodeIsFoundWhereverTheReplyPutsIt) {
  struct Case {
    const char* shape;
    bool found;
  };
  // "absent" and "string" replies are still successes: the record keeps its code, yet the device
  // is freed and not blocked. Each case takes its own device, because a found code ends the
  // oversold state that a further request needs. The last one, 215, goes by the local path.
  const Case cases[] = {{"nested", true}, {"array", true}, {"absent", false}, {"string", false}};
  const int ids[] = {225, 235, 245, 215};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].shape);
    shape(cases[i].shape);
    const std::string old = pad(ids[i])->padCode;
    replaceAndSettle(ids[i]);
    EXPECT_EQ(pad(ids[i])->padCode, cases[i].found ? old + "R1" : old);
    EXPECT_EQ(pad(ids[i])->padCodeChanged, cases[i].found);
    // Either way the device is no longer in flight nor blocked.
    auto tables = GlobalData::instance().devices();
    EXPECT_EQ(main_->padListBook().oversoldReplacementRetryAt.count(ids[i]), 0u);
  }
}

TEST(OversoldReplacementParse, SearchesKeysThenMembersThenElements) {
  struct Case {
    const char* data;
    const char* expected;
  };
  // An empty or non-string value does not count as a code and the search goes on: the empty
  // newInstanceCode in the second row leads to "B" in the inner object, while 7 and "" together
  // give nothing. In the third row newInstanceId wins over padCode although it is written later. A
  // bare string such as "G" is not taken as a code.
  const Case cases[] = {
      {R"({"newPadCode":"A"})", "A"},
      {R"({"newInstanceCode":"","inner":{"padCode":"B"}})", "B"},
      {R"({"padCode":"C","newInstanceId":"D"})", "D"},
      {R"([{"taskId":1},{"newPadCode":"E"}])", "E"},
      {R"([{"x":[{"instanceCode":"F"}]}])", "F"},
      {R"("G")", ""},
      {R"({"newPadCode":7,"instanceId":""})", ""},
      {"null", ""},
  };
  for (const Case& c : cases) {
    Json::Value data;
    ASSERT_TRUE(parseJsonString(c.data, data)) << c.data;
    EXPECT_EQ(oversold::parseReplacementResult(data), c.expected) << c.data;
  }
}

TEST_F(OversoldReplacement, AServerFailureShowsItsMessageOnTheCardAndBlocksFiveMinutes) {
  // The request is answered here, with an error code in the body; the transport failure has its
  // own test below.
  answer(api("/kcCloudOper/replacement"), R"({"code":500,"msg":"库存不足"})");
  replaceAndSettle(kBaiduOversold);
  auto record = pad(kBaiduOversold);
  EXPECT_TRUE(record->oversoldReplacementPending);
  EXPECT_EQ(record->oversoldReplacementNotice, L"库存不足");
  EXPECT_TRUE(openNoticeTexts().empty());

  trigger(kBaiduOversold);
  // The block is tried at 0 ms and at 299999 ms after the failure and still holds, so the count
  // stays at 1. One millisecond more makes 300000 and the next trigger sends.
  utils::advanceTimeForTesting(299999);
  trigger(kBaiduOversold);
  ui_->RunUntilIdle();
  EXPECT_EQ(sent(kBaiduOversold), 1);
  utils::advanceTimeForTesting(1);
  // Without clearing the switch the second request would get the same error, and the pending mark
  // could not be seen to go.
  clearSwitch(api("/kcCloudOper/replacement"));
  replaceAndSettle(kBaiduOversold);
  EXPECT_EQ(sent(kBaiduOversold), 2);
  EXPECT_FALSE(pad(kBaiduOversold)->oversoldReplacementPending);
}

TEST_F(OversoldReplacement, ATransportFailureFreesTheDeviceAndBlocksItWithoutANotice) {
  service::Switch cut;
  cut.cutConnection = true;
  service_->context().switches().set(api("/kcCloudOper/replacement"), cut);
  replaceAndSettle(kBaiduOversold);
  EXPECT_FALSE(inFlight(kBaiduOversold));
  // No message came from the server, so the card shows nothing, but the five-minute block applies
  // just the same.
  EXPECT_FALSE(pad(kBaiduOversold)->oversoldReplacementPending);
  EXPECT_TRUE(pad(kBaiduOversold)->oversoldReplacementNotice.empty());

  trigger(kBaiduOversold);
  ui_->RunUntilIdle();
  EXPECT_EQ(sent(kBaiduOversold), 1);
  utils::advanceTimeForTesting(300000);
  clearSwitch(api("/kcCloudOper/replacement"));
  replaceAndSettle(kBaiduOversold);
  EXPECT_EQ(sent(kBaiduOversold), 2);
}

TEST_F(OversoldReplacement, AFailureAfterASuccessIsOnlyLoggedAndAnUnchangedCodeChangesNothing) {
  replaceAndSettle(kBaiduOversold);
  // The handler is called directly to play a failure that arrives after the success. It must
  // neither mark the card nor enter a retry time, or the replaced device would be blocked.
  main_->onOversoldReplacementFailed(kBaiduOversold, 500, L"迟到的失败");
  EXPECT_FALSE(pad(kBaiduOversold)->oversoldReplacementPending);
  {
    auto tables = GlobalData::instance().devices();
    EXPECT_EQ(main_->padListBook().oversoldReplacementRetryAt.count(kBaiduOversold), 0u);
  }

  const std::string code = pad(kVolcanoOversold)->padCode;
  Json::Value same(Json::objectValue);
  same["newPadCode"] = code;
  // Lets the refresh owed to the first success run before the lists are counted; otherwise it
  // could be taken for the one expected below.
  advance(1s);
  const int lists = count(api("/userEquipment/list"));
  main_->onOversoldReplacementSuccess(kVolcanoOversold, same);
  EXPECT_FALSE(pad(kVolcanoOversold)->padCodeChanged);
  // With the code unchanged the record stays oversold at 114, but the list is still asked for
  // again after the half second.
  EXPECT_EQ(pad(kVolcanoOversold)->cvmStatus, 114);
  advance(500ms);
  EXPECT_TRUE(runUntil([&] { return count(api("/userEquipment/list")) == lists + 1; }));
}

TEST_F(OversoldReplacement, ADeviceThatIsNotOversoldSendsNothingAndTheChangeDeviceEventShowsThePageArea) {
  trigger(101);
  trigger(424242);
  ui_->RunUntilIdle();
  EXPECT_EQ(sent(101), 0);
  // Looking up an unknown id must not create an empty record for it, as operator[] on the map
  // would.
  EXPECT_EQ(GlobalData::instance().devices()->padInfos.count(424242), 0u);

  EventBus<int, int, int>::instance().post("EVENT_UPDATE_MACHINE", 101, 21, 11);
  ui_->RunUntilIdle();
  // The page and the side navigation are separate controls, so both are checked to have moved to
  // index 1.
  EXPECT_EQ(ui::findControl<ui::TabBox>(main_, L"tabbox_main")->GetCurSel(), 1);
  EXPECT_TRUE(ui::findControl<ui::CheckBox>(main_, MainForm::kSideNavItems[1])->IsSelected());
}

}  // namespace
}  // namespace main_test
