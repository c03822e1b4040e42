// The editor: its time pickers, the repeat field and the create request against the service.
#include "core/json_utils.h"
#include "platform/kit/label.h"
#include "platform/kit/scroll_box.h"
#include "reboot/repeat_selector_popup.h"
#include "reboot/scheduled_reboot_form.h"
#include "service/reply.h"
#include "reboot_fixture.h"

namespace reboot_test {
namespace {

class ScheduledRebootForm : public RebootTest {
 protected:
  // Shown and laid out, with nothing of its own start still to come.
  ::ScheduledRebootForm* open(const std::vector<std::int32_t>& ids = {kOwnedA, kOwnedB}) {
    auto* form = show(ids);
    advance(std::chrono::milliseconds(200));
    return form;
  }
  ::ScheduledRebootForm* show(const std::vector<std::int32_t>& ids) {
    auto* form = new ::ScheduledRebootForm(ids, context());
    EXPECT_NE(form->Create(main_->GetHWND(), L"ScheduledRebootForm", 0x00CA0000, 0), nullptr);
    form->setOnCreated([this] { ++created_; });
    form->CenterWindow();
    form->ShowModalFake(main_->GetHWND());
    form->ArrangeAll();
    alive_ = form->GetWeakFlag();
    return form;
  }
  static ui::ListBox* list(::ScheduledRebootForm* form, const wchar_t* name) {
    return dynamic_cast<ui::ListBox*>(form->FindControl(name));
  }
  static std::wstring rowText(ui::ListBox* list, int index) {
    auto* row = dynamic_cast<ui::Box*>(list->GetItemAt(static_cast<std::size_t>(index)));
    auto* label = row ? dynamic_cast<ui::Label*>(row->FindSubControl(L"label_time")) : nullptr;
    return label ? label->GetText() : L"<missing>";
  }
  std::wstring repeatText(::ScheduledRebootForm* form) {
    return dynamic_cast<ui::Label*>(form->FindControl(L"label_repeat_value"))->GetText();
  }
  // Wheels a picker by notches (positive: down) and lets the snap come.
  void wheel(::ScheduledRebootForm* form, ui::ListBox* picker, int notches) {
    const ui::UiRect rc = picker->GetVisualPos();
    ui::headless::Wheel(form, {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2}, -notches * WHEEL_DELTA);
    ui_->RunUntilIdle();
    advance(std::chrono::milliseconds(200));
  }
  ::RepeatSelectorPopup* popup() {
    return dynamic_cast<::RepeatSelectorPopup*>(findWindow(L"RepeatSelectorPopup", L""));
  }
  void pickDays(::ScheduledRebootForm* form, const std::vector<const wchar_t*>& boxes) {
    if (!popup()) click(form->FindControl(L"repeat_selector_box"));
    ASSERT_NE(popup(), nullptr);
    popup()->ArrangeAll();
    for (const wchar_t* name : boxes) click(popup()->FindControl(name));
  }
  Json::Value lastCreate() {
    auto sent = requests(api("create"));
    return sent.empty() ? Json::Value() : bodyOf(sent.back());
  }

  int created_ = 0;
  std::weak_ptr<void> alive_;
};

TEST_F(ScheduledRebootForm, PickersHoldBlankRowsAroundTheValuesAndStartAtZero) {
  auto* form = open();
  auto* hours = list(form, L"listbox_hour");
  auto* minutes = list(form, L"listbox_minute");
  ASSERT_EQ(hours->GetCount(), 28);
  ASSERT_EQ(minutes->GetCount(), 64);
  EXPECT_EQ(rowText(hours, 0), L"");
  EXPECT_EQ(rowText(hours, 1), L"");
  EXPECT_EQ(rowText(hours, 2), L"00");
  EXPECT_EQ(rowText(hours, 25), L"23");
  EXPECT_EQ(rowText(hours, 27), L"");
  EXPECT_EQ(rowText(minutes, 61), L"59");
  EXPECT_EQ(hours->GetCurSel(), 2);
  EXPECT_EQ(hours->GetLineSize(), hours->GetItemAt(0)->GetFixedHeight());
  EXPECT_EQ(form->hour(), 0);
  EXPECT_EQ(form->minute(), 0);
  EXPECT_EQ(dynamic_cast<ui::Label*>(form->FindControl(L"label_selected_devices"))->GetText(), L"已选择 2 台设备");
  EXPECT_EQ(repeatText(form), L"请选择");
}

TEST_F(ScheduledRebootForm, ScrollingSnapsToTheNearestRealRow) {
  auto* form = open();
  auto* hours = list(form, L"listbox_hour");
  auto* minutes = list(form, L"listbox_minute");
  const int h = hours->GetItemAt(0)->GetFixedHeight();
  const int offset = (hours->GetPos().GetHeight() - h) / 2;

  wheel(form, hours, 7);
  EXPECT_EQ(form->hour(), 7);
  EXPECT_EQ(hours->GetCurSel(), 9);
  EXPECT_EQ(hours->GetScrollPos().cy, 9 * h - offset);

  // Left between two rows: the row nearer the middle is centred and chosen.
  const struct {
    int position;
    int hour;
  } between[] = {{9 * h - offset + h / 2 - 1, 7}, {9 * h - offset + h / 2 + 1, 8}, {0, 0},
                 {hours->GetScrollRange().cy, 23}};
  for (const auto& c : between) {
    hours->SetScrollPosY(c.position);
    advance(std::chrono::milliseconds(200));
    EXPECT_EQ(form->hour(), c.hour) << c.position;
    EXPECT_EQ(hours->GetCurSel(), c.hour + 2) << c.position;
    EXPECT_EQ(hours->GetScrollPos().cy, std::clamp((c.hour + 2) * h - offset, 0, hours->GetScrollRange().cy));
  }
  minutes->SetScrollPosY(minutes->GetScrollRange().cy);
  advance(std::chrono::milliseconds(200));
  EXPECT_EQ(form->minute(), 59);
  minutes->SetScrollPosY(0);
  advance(std::chrono::milliseconds(200));
  EXPECT_EQ(form->minute(), 0);
  EXPECT_EQ(minutes->GetCurSel(), 2);
}

// A person may turn the wheel the moment the editor shows: the pickers' own centring at the start
// must not undo those turns.
TEST_F(ScheduledRebootForm, TurnsMadeAsTheEditorShowsAreKept) {
  auto* form = show({kOwnedA});
  wheel(form, list(form, L"listbox_hour"), 3);
  wheel(form, list(form, L"listbox_minute"), 4);
  EXPECT_EQ(form->hour(), 3);
  EXPECT_EQ(form->minute(), 4);
  EXPECT_EQ(list(form, L"listbox_hour")->GetCurSel(), 5);
}

TEST_F(ScheduledRebootForm, RepeatFieldNamesTheChosenDays) {
  auto* form = open();
  pickDays(form, {L"checkbox_wednesday"});
  EXPECT_EQ(repeatText(form), L"每周三");
  pickDays(form, {L"checkbox_monday"});
  EXPECT_EQ(repeatText(form), L"每周一、每周三");
  pickDays(form, {L"checkbox_friday"});
  EXPECT_EQ(repeatText(form), L"每周一、每周三...");
  pickDays(form, {L"checkbox_daily"});
  EXPECT_EQ(repeatText(form), L"每天");
  pickDays(form, {L"checkbox_daily"});
  EXPECT_EQ(repeatText(form), L"请选择");
  // A new popup opens with the editor's own copy.
  pickDays(form, {L"checkbox_tuesday"});
  popup()->Close();
  ui_->RunUntilIdle();
  click(form->FindControl(L"repeat_selector_box"));
  ASSERT_NE(popup(), nullptr);
  EXPECT_TRUE(dynamic_cast<ui::CheckBox*>(popup()->FindControl(L"checkbox_tuesday"))->IsSelected());
}

TEST_F(ScheduledRebootForm, OkSendsOneTaskWithTheChosenTimeAndDays) {
  auto* form = open({kOwnedB, kOwnedA});
  wheel(form, list(form, L"listbox_hour"), 7);
  wheel(form, list(form, L"listbox_minute"), 5);
  pickDays(form, {L"checkbox_wednesday", L"checkbox_monday"});
  popup()->Close();
  ui_->RunUntilIdle();
  click(form->FindControl(L"btn_ok"));
  click(form->FindControl(L"btn_ok"));
  ASSERT_TRUE(runUntil([&] { return created_ == 1; }));
  EXPECT_EQ(count(api("create")), 1);
  const Json::Value body = lastCreate();
  EXPECT_EQ(body["taskName"].asString(), "定时重启任务");
  EXPECT_EQ(body["actionType"].asInt(), 101);
  EXPECT_EQ(body["scheduleType"].asInt(), 3);
  EXPECT_EQ(body["scheduleRule"]["time"].asString(), "07:05:00");
  EXPECT_EQ(jsonToString(body["scheduleRule"]["weekDays"]), "[1,3]\n");
  EXPECT_EQ(body["startTime"].asString(), "2026-12-14 00:00:00");
  EXPECT_EQ(body["remark"].asString(), "客户端创建的定时重启任务");
  EXPECT_EQ(body["enabled"].asInt(), 1);
  EXPECT_EQ(jsonToString(body["targets"]), "[{\"equipmentId\":201},{\"equipmentId\":202}]\n");
  EXPECT_EQ(deviceListReloads(), 1);

  std::lock_guard<std::mutex> guard(tasks().lock);
  ASSERT_EQ(tasks().tasks.size(), 1u);
  const auto& task = tasks().tasks.begin()->second;
  EXPECT_EQ(service::toJson(task.scheduleRule), R"({"time":"07:05:00","weekDays":[1,3]})");
  EXPECT_EQ(task.targets, (std::set<std::int32_t>{kOwnedA, kOwnedB}));
}

TEST_F(ScheduledRebootForm, SevenDaysAreDailyAndSixAreWeekly) {
  const struct {
    std::vector<const wchar_t*> boxes;
    int type;
    const char* weekDays;
  } cases[] = {
      {{L"checkbox_daily"}, 2, nullptr},
      {{L"checkbox_daily", L"checkbox_thursday"}, 3, "[1,2,3,5,6,7]\n"},
  };
  for (const auto& c : cases) {
    auto* form = open();
    pickDays(form, c.boxes);
    popup()->Close();
    ui_->RunUntilIdle();
    click(form->FindControl(L"btn_ok"));
    ASSERT_TRUE(runUntil([&] { return created_ == 1; }));
    const Json::Value body = lastCreate();
    EXPECT_EQ(body["scheduleType"].asInt(), c.type);
    EXPECT_EQ(body["scheduleRule"]["time"].asString(), "00:00:00");
    if (c.weekDays) {
      EXPECT_EQ(jsonToString(body["scheduleRule"]["weekDays"]), c.weekDays);
    } else {
      EXPECT_FALSE(body["scheduleRule"].isMember("weekDays"));
    }
    form->DestroyWindow();
    ui_->RunUntilIdle();
    created_ = 0;
  }
}

TEST_F(ScheduledRebootForm, RepliesDecideWhatTheUserSees) {
  // A confirmed task without its next run: the first text, then the window closes.
  answer(api("create"), R"({"code":200,"data":{"taskId":12}})");
  auto* form = open();
  pickDays(form, {L"checkbox_daily"});
  popup()->Close();
  click(form->FindControl(L"btn_ok"));
  const std::wstring success = L"定时重启任务创建成功！\n请在任务列表中查看详情。";
  ASSERT_TRUE(runUntil([&] { return hasNotice(success, L"成功"); }));
  EXPECT_EQ(created_, 1);
  EXPECT_EQ(deviceListReloads(), 1);
  EXPECT_FALSE(alive_.expired());
  ASSERT_TRUE(answerBox(success, L"btn_yes"));
  ASSERT_TRUE(runUntil([&] { return alive_.expired(); }));
  EXPECT_TRUE(main_->IsWindowEnabled());

  // Unconfirmed: the window stays, ready for another try.
  answer(api("create"), R"({"code":1026,"msg":"处理中"})");
  form = open();
  pickDays(form, {L"checkbox_daily"});
  popup()->Close();
  click(form->FindControl(L"btn_ok"));
  ASSERT_TRUE(runUntil([&] { return hasNotice(L"后台未确认创建成功，请先刷新任务列表确认结果", L"系统提示"); }));
  EXPECT_FALSE(form->isCreating());
  EXPECT_FALSE(alive_.expired());
  EXPECT_EQ(created_, 1);
  answerBox(L"后台未确认创建成功，请先刷新任务列表确认结果", L"btn_yes");

  // Refused.
  answer(api("create"), R"({"code":500,"msg":"任务数量已达上限"})");
  click(form->FindControl(L"btn_ok"));
  ASSERT_TRUE(runUntil([&] { return hasNotice(L"创建定时重启任务失败：\n任务数量已达上限", L"错误"); }));
  EXPECT_FALSE(form->isCreating());
  EXPECT_FALSE(alive_.expired());
}

TEST_F(ScheduledRebootForm, NothingGoesOutWithoutDaysOrDevices) {
  auto* form = open();
  click(form->FindControl(L"btn_ok"));
  EXPECT_TRUE(hasNotice(L"请选择重复选项", L"提示"));
  answerBox(L"请选择重复选项", L"btn_yes");
  form->DestroyWindow();
  ui_->RunUntilIdle();

  form = open({});
  click(form->FindControl(L"btn_ok"));
  EXPECT_TRUE(hasNotice(L"请至少选择一台设备", L"提示"));
  EXPECT_EQ(count(api("create")), 0);
}

TEST_F(ScheduledRebootForm, OthersDevicesGoThroughTheNoticeAndAllOthersLeaveTheEditorReady) {
  auto* form = open({kOthers});
  pickDays(form, {L"checkbox_daily"});
  popup()->Close();
  click(form->FindControl(L"btn_ok"));
  ui::Window* notice = findWindow(L"ScheduledRebootUnsupportedForm", L"");
  ASSERT_NE(notice, nullptr);
  EXPECT_FALSE(notice->FindControl(L"btn_exclude")->IsEnabled());
  notice->Close();
  ASSERT_TRUE(runUntil([&] { return !form->isCreating(); }));
  EXPECT_FALSE(alive_.expired());
  EXPECT_EQ(count(api("create")), 0);
}

}  // namespace
}  // namespace reboot_test
