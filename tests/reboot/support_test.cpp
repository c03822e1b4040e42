// The owner check before a task is created or devices are added, its notice, and the strict
// read of a task's whole device set.
#include <optional>

#include "core/global_data.h"
#include "core/json_utils.h"
#include "platform/kit/label.h"
#include "platform/kit/scroll_box.h"
#include "reboot/scheduled_reboot_records.h"
#include "reboot/scheduled_reboot_support.h"
#include "reboot_fixture.h"

namespace reboot_test {
namespace {

// result_ has three states: no value while the callback has not run, an empty list when the check
// refused or the user gave up, and otherwise the owned ids.
class ScheduledRebootSupport : public RebootTest {
 protected:
  // Runs the check over the main window; the result, once it came.
  void check(const std::vector<std::int32_t>& ids, const std::wstring& prefix = L"创建定时重启任务失败：\n",
             const std::wstring& exclude = L"排除并创建") {
    // Cleared first, so the answer of an earlier check cannot pass for this one.
    result_.reset();
    checkScheduledRebootSupport(main_->GetHWND(), ids, prefix, exclude,
                                [this](std::vector<std::int32_t> owned) { result_ = std::move(owned); });
    ui_->RunUntilIdle();
  }
  ui::Window* notice() { return findWindow(L"ScheduledRebootUnsupportedForm", L""); }
  // Needs an open notice, since notice() is null without one.
  std::wstring labelText(const wchar_t* name) {
    auto* label = dynamic_cast<ui::Label*>(notice()->FindControl(name));
    return label ? label->GetText() : L"<missing>";
  }

  std::optional<std::vector<std::int32_t>> result_;
};

TEST_F(ScheduledRebootSupport, OwnedDevicesPassAtOnceSortedAndDistinct) {
  // 203, 201, 203 goes in and 201, 203 comes out, in the same pump and without a notice.
  check({kOwnedC, kOwnedA, kOwnedC});
  EXPECT_EQ(result_, (std::vector<std::int32_t>{kOwnedA, kOwnedC}));
  EXPECT_EQ(notice(), nullptr);
}

TEST_F(ScheduledRebootSupport, OthersDevicesAreListedAndExcludingChecksTheRestAgain) {
  check({kOwnedA, kOthers});
  EXPECT_FALSE(result_);
  ASSERT_NE(notice(), nullptr);
  // The notice is modal: its parent stays disabled until the notice is answered.
  EXPECT_FALSE(main_->IsWindowEnabled());
  EXPECT_EQ(labelText(L"unsupported_prompt"), L"创建定时重启任务失败：\n以下设备不支持设置定时重启任务：");
  EXPECT_EQ(labelText(L"unsupported_count"), L"设备ID（共 1 台）");
  auto* list = dynamic_cast<ui::ListBox*>(notice()->FindControl(L"unsupported_ids"));
  ASSERT_EQ(list->GetCount(), 1);
  auto* exclude = dynamic_cast<ui::Button*>(notice()->FindControl(L"btn_exclude"));
  EXPECT_EQ(exclude->GetText(), L"排除并创建");
  EXPECT_TRUE(exclude->IsEnabled());

  // Excluding drops 265 and checks the remaining {201} again, which now passes; the answer comes
  // later, so the test waits for it.
  click(exclude);
  ASSERT_TRUE(runUntil([&] { return result_.has_value(); }));
  EXPECT_EQ(result_, (std::vector<std::int32_t>{kOwnedA}));
  EXPECT_EQ(notice(), nullptr);
  EXPECT_TRUE(main_->IsWindowEnabled());
}

// The button and closing the window must both call back with an empty list, so a caller waiting
// for an answer gets one either way.
TEST_F(ScheduledRebootSupport, GivingUpAnswersNothingOwned) {
  for (bool byButton : {true, false}) {
    check({kOwnedA, kOthers}, L"添加设备失败：\n", L"排除并添加");
    ASSERT_NE(notice(), nullptr);
    if (byButton) click(notice()->FindControl(L"btn_ok"));
    else notice()->Close();
    ASSERT_TRUE(runUntil([&] { return result_.has_value(); })) << byButton;
    EXPECT_TRUE(result_->empty()) << byButton;
    EXPECT_EQ(notice(), nullptr);
  }
}

TEST_F(ScheduledRebootSupport, EightOthersShowSixRowsThatScrollAndNoWayOn) {
  std::vector<std::int32_t> ids;
  for (std::int32_t id = 301; id <= 308; ++id) {
    // All eight belong to the other account, so excluding them would leave nothing to go on with.
    addDevice(id, 10002, true);
    ids.push_back(id);
  }
  check(ids);
  ASSERT_NE(notice(), nullptr);
  notice()->ArrangeAll();
  auto* list = dynamic_cast<ui::ListBox*>(notice()->FindControl(L"unsupported_ids"));
  ASSERT_EQ(list->GetCount(), 8);
  const int rowHeight = list->GetItemAt(0)->GetFixedHeight();
  EXPECT_EQ(rowHeight, 26);
  // Six rows of 26 make 156, plus the border above and below. The other two rows are reached by
  // scrolling, hence the positive range.
  EXPECT_EQ(list->GetFixedHeight(), 6 * rowHeight + 2 * list->GetBorderSize().top);
  EXPECT_GT(list->GetScrollRange().cy, 0);
  EXPECT_EQ(labelText(L"unsupported_count"), L"设备ID（共 8 台）");
  auto* exclude = notice()->FindControl(L"btn_exclude");
  EXPECT_FALSE(exclude->IsEnabled());
  // Pressed directly because click() asserts that the press was taken; the notice has to stay
  // open.
  ui::headless::Click(exclude);
  ui_->RunUntilIdle();
  EXPECT_NE(notice(), nullptr);
  click(notice()->FindControl(L"btn_ok"));
  ASSERT_TRUE(runUntil([&] { return result_.has_value(); }));
  EXPECT_TRUE(result_->empty());
}

TEST_F(ScheduledRebootSupport, AChangedDeviceListRefusesWithItsBox) {
  // 999 is not in the device table. One unknown id refuses the whole request, although 201 is
  // owned.
  check({kOwnedA, 999});
  EXPECT_EQ(result_, std::vector<std::int32_t>{});
  EXPECT_TRUE(hasNotice(L"创建定时重启任务失败：\n设备信息已变化，请刷新设备列表后重试。", L"系统提示"));

  answerBox(L"创建定时重启任务失败：\n设备信息已变化，请刷新设备列表后重试。", L"btn_yes");
  // With no account id even an owned device is refused, with the same message behind the other
  // prefix. SetUp restores the id for the next test.
  GlobalData::instance().user()->userId = 0;
  check({kOwnedA}, L"添加设备失败：\n");
  EXPECT_EQ(result_, std::vector<std::int32_t>{});
  EXPECT_TRUE(hasNotice(L"添加设备失败：\n设备信息已变化，请刷新设备列表后重试。"));
}

TEST_F(ScheduledRebootSupport, AParentThatIsGoneGetsNothing) {
  // The handle is taken while the window exists, so the check receives one that was valid and no
  // longer is.
  const HWND gone = main_->GetHWND();
  main_->DestroyWindow();
  bool called = false;
  checkScheduledRebootSupport(gone, {kOwnedA}, L"", L"", [&](std::vector<std::int32_t>) { called = true; });
  ui_->RunUntilIdle();
  EXPECT_FALSE(called);
}

// A page is complete when its integer code is 0 or 200, every record has a positive integer id and
// total equals the number of records. Records are counted before duplicates merge: 4, 2, 4 with
// total 3 is complete and gives {2, 4}, while one record with total 2 is not.
TEST_F(ScheduledRebootSupport, StrictReadAcceptsOnlyTheWholeSet) {
  const struct {
    const char* reply;
    bool complete;
    std::set<std::int32_t> ids;
  } cases[] = {
      {R"({"code":200,"data":{"records":[{"equipmentId":4}],"total":2}})", false, {}},
      {R"({"code":0,"data":{"records":[],"total":0}})", true, {}},
      {R"({"code":200,"data":{"records":[{"equipmentId":4},{"equipmentId":2},{"equipmentId":4}],"total":3}})", true,
       {2, 4}},
      {R"({"code":200,"data":{"records":[{"equipmentId":0}],"total":1}})", false, {}},
      {R"({"code":200,"data":{"records":[{"equipmentId":"4"}],"total":1}})", false, {}},
      {R"({"code":1026,"data":{"records":[],"total":0}})", false, {}},
      {R"({"code":"200","data":{"records":[],"total":0}})", false, {}},
      {R"({"code":200,"data":{"records":[],"total":"0"}})", false, {}},
      {R"({"code":200,"data":{"records":[4],"total":1}})", false, {}},
      {R"({"code":200,"data":[]})", false, {}},
      {R"([])", false, {}},
  };
  for (const auto& c : cases) {
    Json::Value reply;
    ASSERT_TRUE(parseJsonString(c.reply, reply));
    // Starts with a stray 99 to show that a complete read replaces the set instead of adding to
    // it; the empty page must end with {}.
    std::set<std::int32_t> ids{99};
    EXPECT_EQ(parseTargetIdsPage(reply, ids), c.complete) << c.reply;
    // After an incomplete read the contents of ids are left unchecked, so callers should go by the
    // return value.
    if (c.complete) {
      EXPECT_EQ(ids, c.ids) << c.reply;
    }
  }
}

}  // namespace
}  // namespace reboot_test
