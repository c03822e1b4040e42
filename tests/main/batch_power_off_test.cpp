// Batch power-off at the local service: the Android 8 warning without a space check, the
// space-insufficient offer with its size, each answer of the backup questions and what it
// sends, and the devices sent being those that passed the first checks.
#include <optional>

#include "batch_fixture.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/pad_info.h"
#include "main/main_form.h"
#include "ops/ops_notices.h"

namespace main_test {
namespace {

using namespace std::chrono_literals;

// The tests find each message box by its full text, so a change of wording in the window has to be
// made here as well.
constexpr const wchar_t* kAndroid8 = L"因安卓版本不同，安卓8云手机将不会备份数据，确定批量停止计费？";
constexpr const wchar_t* kNoBackup = L"您选择了不备份数据，数据将会丢失无法找回，是否继续？";
constexpr const char* kCheck = "/kcCloudOper/batchPadTurnOffCheck";
constexpr const char* kTurnOff = "/kcCloudOper/batchPadTurnOff";

// A device is put on the Android 8 path, or out of it, through its local record, and what was sent
// is judged from the request bodies the local service logged.
class BatchPowerOff : public BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    // The handler captures the fixture and the bus is a process-wide singleton, so the id is kept
    // for TearDown to unsubscribe with before expand_ goes away.
    expandId_ = EventBus<int>::instance().subscribe("EVENT_EXPAND_SPACE", [this](int v) { expand_.push_back(v); });
  }
  void TearDown() override {
    EventBus<int>::instance().unsubscribe("EVENT_EXPAND_SPACE", expandId_);
    BatchTest::TearDown();
  }
  // The unsigned running devices of the list (all Baidu, Android 10).
  void tickRunning(const std::vector<int>& ids) {
    tick(ids);
    // The version is set after the tick, so an Android 8 case must overwrite its record after this
    // call; done before, it would be reset to "10".
    for (int id : ids) record(id)->androidVersion = "10";
  }
  std::wstring backupQuestion(double size) {
    wchar_t text[260];
    // Two decimals are part of the match: a size of 4.0 is looked for as "4.00GB".
    swprintf(text, 260, L"备份会占用（%0.2fGB）云空间,下次开机系统配置和应用不会丢。关机超过7天，备份数据会被清除", size);
    return text;
  }
  // The backup flag of the one power-off sent, or none when nothing was sent.
  std::optional<bool> sentBackup() {
    // It counts over the whole request log, so an earlier power-off in the same log would satisfy
    // it at once. A result of none costs the full 1500 ms.
    if (!runUntil([&] { return count(api(kTurnOff)) > 0; }, 1500ms)) return std::nullopt;
    const Json::Value body = bodies(kTurnOff).back();
    // Both flags must agree, which lets the single value returned stand for the two.
    EXPECT_EQ(body["backupFlag"], body["pcBackupFlag"]);
    return body["backupFlag"].asBool();
  }
  std::vector<int> expand_;
  int expandId_ = 0;
};

TEST_F(BatchPowerOff, AnAndroid8DeviceSkipsTheCheckAndPowersAllOffWithoutBackup) {
  openBatchMain();
  tickRunning({213, 221, 229});
  // One such device among three is enough: the warning replaces the space check for the whole
  // batch, and all three ids still go out with the flag false.
  record(221)->androidVersion = "8";
  main_->onBatchStopRenewalClick();
  ASSERT_TRUE(press(kAndroid8, 0));
  EXPECT_EQ(sentBackup(), std::optional<bool>(false));
  EXPECT_EQ(bodies(kTurnOff).back()["equipmentIdList"].size(), 3u);
  EXPECT_EQ(count(api(kCheck)), 0);
  EXPECT_EQ(clicks_, (std::vector<std::string>{"PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_STOP_RENEWAL"}));
}

TEST_F(BatchPowerOff, ASignedDeviceIsRefusedBeforeTheAndroid8Warning) {
  openBatchMain();
  tickRunning({213, 221});
  // Both conditions hold at once, 213 for the warning and 221 for the refusal. Comparing the whole
  // list of texts with a single entry proves that the warning did not come up too.
  record(213)->androidVersion = "8";
  record(221)->signExpirationTimeTamp = 4102415999000;
  main_->onBatchStopRenewalClick();
  EXPECT_EQ(shown(), (std::vector<std::wstring>{L"您选择的设备中包含签约设备不可关机，请重新选择"}));
}

TEST_F(BatchPowerOff, TooLittleSpaceShowsTheSizeAndOffersToExpandOrStop) {
  openBatchMain();
  // The size is given with three decimals to pin the rounding: 3.456 has to be shown as 3.46.
  answer(api(kCheck), R"({"code":1026,"msg":"云空间不足","data":{"dataSizeUsed":3.456}})");
  const std::wstring text =
      L"抱歉，由于您的云空间不足，当前云机备份需要占用3.46GB，无法进行备份处理！您可以选择“删除备份”或“拓展/扩容空间”后再进行备份！";
  tickRunning({213, 221});
  main_->onBatchStopRenewalClick();
  ASSERT_TRUE(press(text, 0));  // 拓展空间
  EXPECT_EQ(expand_, (std::vector<int>{1}));
  EXPECT_EQ(sentBackup(), std::nullopt);
  EXPECT_FALSE(main_->isLoadingTipsShown());

  // The first round sent no power-off, so the log needs no clearing before this one. The expand
  // count staying at 1 shows that stopping directly posts no second event.
  main_->onBatchStopRenewalClick();
  ASSERT_TRUE(press(text, 1));  // 直接停止
  EXPECT_EQ(sentBackup(), std::optional<bool>(false));
  EXPECT_EQ(expand_.size(), 1u);
}

TEST_F(BatchPowerOff, EachAnswerOfTheBackupQuestionSendsItsFlagOrNothing) {
  openBatchMain();
  struct Case {
    const char* name;
    int backupAnswer;               // 0 备份, 1 不备份, 2 close
    int confirmAnswer;              // to the no-backup question, -1 none
    std::optional<bool> sent;
  };
  // Rows 2 and 3 differ only in the answer to the second question. With -1 no second question is
  // answered, and the outcome follows from the first box alone.
  const Case cases[] = {
      {"backup", 0, -1, true},
      {"no backup, sure", 1, 0, false},
      {"no backup, cancel", 1, 1, std::nullopt},
      {"closed", 2, -1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the clearing, the "no backup, cancel" round would find the power-off of the round
    // before it and report false instead of none.
    service_->context().store<service::RequestLog>().clear();
    // The first two rounds really power the devices off, so both are set running again at the
    // service and, below, in the local records.
    ASSERT_NO_FATAL_FAILURE(changePhone(213, R"({"status":1,"cvmStatus":100})"));
    ASSERT_NO_FATAL_FAILURE(changePhone(221, R"({"status":1,"cvmStatus":100})"));
    tickRunning({213, 221});
    record(213)->status = 1;
    record(221)->status = 1;
    main_->onBatchStopRenewalClick();
    EXPECT_TRUE(main_->isLoadingTipsShown());
    ASSERT_TRUE(press(backupQuestion(4.0), c.backupAnswer));
    EXPECT_FALSE(main_->isLoadingTipsShown());
    if (c.confirmAnswer >= 0) {
      ASSERT_TRUE(press(kNoBackup, c.confirmAnswer));
    }
    EXPECT_EQ(sentBackup(), c.sent);
  }
}

// Ticks changed while the check is under way change nothing that is sent.
TEST_F(BatchPowerOff, TheDevicesThatPassedTheChecksAreTheOnesPoweredOff) {
  openBatchMain();
  tickRunning({213, 221});
  // The expected ids are taken in the order the views show them, not the order of ticking, because
  // the JSON arrays compared below are sensitive to order.
  std::vector<int> passed;
  for (int id : GlobalData::instance().shownPadIds()) {
    if (id == 213 || id == 221) passed.push_back(id);
  }
  {
    // The gate lasts for this block only: the click and the new ticks both happen before it is
    // destroyed, and the question is answered after that.
    ThreadGate lane(5);
    main_->onBatchStopRenewalClick();
    tickRunning({229, 213, 205});  // 205 is powered off: it would have been refused
  }
  ASSERT_TRUE(press(backupQuestion(4.0), 0));
  ASSERT_EQ(sentBackup(), std::optional<bool>(true));
  Json::Value ids(Json::arrayValue);
  for (int id : passed) ids.append(id);
  EXPECT_EQ(bodies(kTurnOff).back()["equipmentIdList"], ids);
  EXPECT_EQ(bodies(kCheck).back()["equipmentIdList"], ids);
  // The records confirm the bodies: 221 goes to status 2 although it is no longer ticked, while
  // 229, ticked in the meantime, keeps status 1.
  ASSERT_TRUE(runUntil([&] { return record(221) && record(221)->status == 2; }));
  EXPECT_EQ(record(229)->status, 1);
}

TEST_F(BatchPowerOff, AFailedCheckShowsTheServersMessageAndHidesTheOverlay) {
  openBatchMain();
  answer(api(kCheck), R"({"code":500,"msg":"检查失败"})");
  tickRunning({213});
  main_->onBatchStopRenewalClick();
  ASSERT_TRUE(runUntil([&] { return boxOpen(L"检查失败"); }));
  EXPECT_FALSE(main_->isLoadingTipsShown());
  EXPECT_TRUE(stays([&] { return count(api(kTurnOff)) > 0; }, 100ms));
}

}  // namespace
}  // namespace main_test
