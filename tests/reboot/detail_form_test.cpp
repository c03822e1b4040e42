// The task list window against the local service: paging, search, the switch, deleting,
// creating and adding the ticked devices.
#include "core/global_data.h"
#include "core/json_utils.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/scroll_box.h"
#include "reboot/reboot_notices.h"
#include "reboot/scheduled_reboot_detail_form.h"
#include "reboot_fixture.h"

namespace reboot_test {
namespace {

// Drives the task list window against a local service that keeps a task table and records the
// requests it gets. A test seeds tasks, opens the window, clicks controls found by name and pumps
// the loop with runUntil() until window or service reaches the expected state; then it checks
// rows, boxes, toasts, request bodies and the table. answer(), delay() and cut() change how one
// path replies until clearSwitch(), so their place relative to open() and the clicks decides which
// request they hit. Direct access to the table takes its lock.
class ScheduledRebootDetailForm : public RebootTest {
 protected:
  ::ScheduledRebootDetailForm* open(bool waitForList = true) {
    // The fixture bears the same name as the window class, so the window is written with a leading
    // ::; without it the name would mean the fixture.
    auto* form = new ::ScheduledRebootDetailForm(context());
    // EXPECT, not ASSERT: this method returns a value, and a failing ASSERT returns without one,
    // which compiles only in void functions.
    EXPECT_NE(form->Create(main_->GetHWND(), L"ScheduledRebootDetailForm", 0x00CA0000, 0), nullptr);
    form->CenterWindow();
    form->ShowWindow();
    form->ArrangeAll();
    alive_ = form->GetWeakFlag();
    // Passing false hands back the window while its first page is still on the way, for tests that
    // look at the loading state.
    if (waitForList) {
      EXPECT_TRUE(runUntil([form] { return !form->isLoading(); }));
    }
    // Laid out a second time because the rows arrived after the first layout.
    form->ArrangeAll();
    return form;
  }
  static ui::ListBox* taskList(::ScheduledRebootDetailForm* form) {
    return dynamic_cast<ui::ListBox*>(form->FindControl(L"scheduled_reboot_list"));
  }
  static ui::Control* rowControl(::ScheduledRebootDetailForm* form, int row, const wchar_t* name) {
    auto* item = dynamic_cast<ui::Box*>(taskList(form)->GetItemAt(static_cast<std::size_t>(row)));
    return item ? item->FindSubControl(name) : nullptr;
  }
  static std::wstring rowText(::ScheduledRebootDetailForm* form, int row, const wchar_t* name) {
    auto* label = dynamic_cast<ui::Label*>(rowControl(form, row, name));
    // The marker text makes a missing row or label show up as a readable mismatch instead of a
    // null dereference.
    return label ? label->GetText() : L"<missing>";
  }
  static bool emptyShown(::ScheduledRebootDetailForm* form) {
    // True only when the empty view is visible and the list is hidden. A false result therefore
    // does not prove the opposite state, as one of the two may still be wrong.
    return form->FindControl(L"scheduled_reboot_empty")->IsVisible() && !taskList(form)->IsVisible();
  }
  void searchFor(::ScheduledRebootDetailForm* form, const std::wstring& text) {
    dynamic_cast<ui::RichEdit*>(form->FindControl(L"edit_search"))->SetText(text);
    // The wait below counts on the click having started the load before it returns; were
    // isLoading() set later, the wait would end at once on the old rows.
    click(form->FindControl(L"btn_search"));
    ASSERT_TRUE(runUntil([form] { return !form->isLoading(); }));
  }
  // Scrolls the task list to `fromEnd` pixels before its end.
  void scrollNearEnd(::ScheduledRebootDetailForm* form, int fromEnd) {
    // Rows added by the last page count towards the scroll range only once they are laid out.
    form->ArrangeAll();
    ui::ListBox* list = taskList(form);
    // From the top, so that each call is a scroll of its own.
    list->SetScrollPosY(0);
    // With a range of 900 and fromEnd 100 this scrolls to 800; fromEnd 0 is the very end.
    list->SetScrollPosY(list->GetScrollRange().cy - fromEnd);
    ui_->RunUntilIdle();
  }
  std::vector<int> listedPages() {
    std::vector<int> pages;
    // Kept in the order of arrival with repeats, so that a page asked twice shows as {1, 2, 2}.
    for (const auto& r : requests(api("list"))) pages.push_back(bodyOf(r)["pageNo"].asInt());
    return pages;
  }

  std::weak_ptr<void> alive_;
};

TEST_F(ScheduledRebootDetailForm, TheEmptyViewAndTheListSwap) {
  // Holds the first reply back long enough to look at the window while it loads.
  delay(api("list"), std::chrono::milliseconds(300));
  auto* form = open(false);
  EXPECT_TRUE(form->isLoading());
  // An unfinished load is not an empty result: the list stays visible until the reply says there
  // are no tasks.
  EXPECT_FALSE(form->FindControl(L"scheduled_reboot_empty")->IsVisible());
  EXPECT_TRUE(taskList(form)->IsVisible());
  ASSERT_TRUE(runUntil([form] { return !form->isLoading(); }));
  EXPECT_TRUE(emptyShown(form));

  clearSwitch(api("list"));
  seedTask({kOwnedA, kOwnedB});
  // An empty search sends no device filter and serves here as a plain reload, which picks up the
  // task just seeded.
  searchFor(form, L"");
  EXPECT_FALSE(emptyShown(form));
  ASSERT_EQ(taskList(form)->GetCount(), 1);
  EXPECT_EQ(rowText(form, 0, L"label_reboot_time"), L"03:00:00");
  // The seeded rule has weekDays [1,3], shown as Monday and Wednesday.
  EXPECT_EQ(rowText(form, 0, L"label_repeat_type"), L"每周一、每周三");
  EXPECT_EQ(rowText(form, 0, L"label_device_count"), L"2 台");
  EXPECT_TRUE(dynamic_cast<ui::CheckBox*>(rowControl(form, 0, L"chk_status"))->IsSelected());
}

TEST_F(ScheduledRebootDetailForm, MalformedListRepliesEndTheLoading) {
  const struct {
    const char* body;
    std::wstring box;  // empty: nothing shown
  } cases[] = {
      {"", L"获取定时任务列表失败：数据返回为空"},
      {"not json", L"获取定时任务列表失败：数据返回格式错误"},
      {"[]", L"获取定时任务列表失败：数据返回格式错误"},
      {R"({"code":200,"data":"x"})", L""},
      {R"({"code":200,"data":{"records":"x","total":"2"}})", L""},
      {R"({"code":200,"data":{"records":[{"taskId":"1"},7,{"taskId":2,"scheduleRule":5,"enabled":"1"}],"total":"x"}})", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Set before open(), because the window asks for its first page while it opens.
    answer(api("list"), c.body);
    auto* form = open();
    EXPECT_FALSE(form->isLoading());
    if (!c.box.empty()) {
      EXPECT_TRUE(hasNotice(c.box, L"系统提示"));
    } else {
      // A reply with code 200 whose data has the wrong shape counts as an empty list and raises no
      // box; only a body that is empty or not an object is reported.
      EXPECT_TRUE(noticeTexts().empty());
    }
    form->DestroyWindow();
    // Boxes left open would satisfy or spoil the notice checks of the next case.
    closeNotices();
    ui_->RunUntilIdle();
  }
  // The last body's one readable record is listed.
  auto* form = open();
  // The loop's last answer is still in force, since nothing cleared it. Its total is no number and
  // its three entries are partly unusable, yet one row appears, with dashes where no time can be
  // read.
  EXPECT_EQ(form->shownTasks().size(), 1u);
  EXPECT_EQ(rowText(form, 0, L"label_reboot_time"), L"--:--:--");
}

TEST_F(ScheduledRebootDetailForm, TheTickedCountIsRewrittenOnTheTickWhenItChanges) {
  auto* form = open();
  auto* label = dynamic_cast<ui::Label*>(form->FindControl(L"label_selected_count"));
  EXPECT_EQ(label->GetText(), L"0 台");
  tick({kOwnedA, kOwnedC, kOthers});
  // Ticking does not touch the label by itself; the count is picked up when the clock has moved on
  // by 100 ms.
  EXPECT_EQ(label->GetText(), L"0 台");
  advance(std::chrono::milliseconds(100));
  EXPECT_EQ(label->GetText(), L"3 台");
  // Unchanged counts leave the label alone.
  label->SetText(L"x");
  advance(std::chrono::milliseconds(100));
  EXPECT_EQ(label->GetText(), L"x");
  // A ticked device the main window does not show is not counted.
  GlobalData::instance().shownPadIds().erase(GlobalData::instance().shownPadIds().begin());
  advance(std::chrono::milliseconds(100));
  EXPECT_EQ(label->GetText(), L"2 台");
  // The first shown id was kOwnedA, as the remaining two tell. It is still ticked but no longer
  // shown, so the count drops from 3 to 2.
  EXPECT_EQ(::ScheduledRebootDetailForm::selectedEquipmentIds(), (std::vector<std::int32_t>{kOwnedC, kOthers}));

  // Whatever the order the main window shows them in, and an id shown twice, the ids come once
  // each and ascending.
  GlobalData::instance().shownPadIds() = {kOthers, kOwnedC, kOthers, kOwnedA};
  EXPECT_EQ(::ScheduledRebootDetailForm::selectedEquipmentIds(),
            (std::vector<std::int32_t>{kOwnedA, kOwnedC, kOthers}));
}

TEST_F(ScheduledRebootDetailForm, SearchFiltersByTheLeadingNumberAndANonOwnerSeesNothing) {
  seedTask({kOwnedA});
  seedTask({kOwnedB});
  auto* form = open();
  EXPECT_EQ(taskList(form)->GetCount(), 2);
  searchFor(form, L"202台");
  // The digits at the start are taken and the rest is dropped: "202台" filters by 202.
  EXPECT_EQ(bodyOf(requests(api("list")).back())["equipmentId"].asInt(), kOwnedB);
  EXPECT_EQ(taskList(form)->GetCount(), 1);

  searchFor(form, std::to_wstring(kOthers));
  EXPECT_EQ(taskList(form)->GetCount(), 0);
  EXPECT_TRUE(emptyShown(form));
  // A device of another owner gives an empty list, not an error box.
  EXPECT_TRUE(noticeTexts().empty());

  searchFor(form, L"a202");
  // "a202" does not start with a digit, so no filter is sent at all and both tasks come back.
  EXPECT_FALSE(bodyOf(requests(api("list")).back()).isMember("equipmentId"));
  EXPECT_EQ(taskList(form)->GetCount(), 2);
}

TEST_F(ScheduledRebootDetailForm, ScrollingNearTheEndAsksTheNextPageOnce) {
  for (int i = 0; i < 45; ++i) seedTask({kOwnedA});
  auto* form = open();
  ASSERT_EQ(taskList(form)->GetCount(), 20);
  // The trigger lies at 100 pixels from the end: 101 asks for nothing, 100 asks for page 2.
  scrollNearEnd(form, 101);
  EXPECT_EQ(listedPages(), (std::vector<int>{1}));

  delay(api("list"), std::chrono::milliseconds(300));
  scrollNearEnd(form, 100);
  EXPECT_TRUE(form->isLoading());
  // Page 2 is still held back here, so this scroll falls into a running load and must not ask for
  // it again.
  scrollNearEnd(form, 0);
  ASSERT_TRUE(runUntil([form] { return !form->isLoading(); }));
  EXPECT_EQ(listedPages(), (std::vector<int>{1, 2}));
  EXPECT_EQ(taskList(form)->GetCount(), 40);

  clearSwitch(api("list"));
  scrollNearEnd(form, 0);
  ASSERT_TRUE(runUntil([form] { return !form->isLoading(); }));
  EXPECT_EQ(taskList(form)->GetCount(), 45);
  // With 45 of 45 rows listed there is no further page, however close to the end the scroll goes.
  // The pages brought 20, 20 and 5 rows.
  scrollNearEnd(form, 0);
  scrollNearEnd(form, 10);
  EXPECT_EQ(listedPages(), (std::vector<int>{1, 2, 3}));
}

TEST_F(ScheduledRebootDetailForm, APageThatNeverArrivesLetsTheNextScrollAskItAgain) {
  for (int i = 0; i < 25; ++i) seedTask({kOwnedA});
  auto* form = open();
  cut(api("list"));
  scrollNearEnd(form, 0);
  ASSERT_TRUE(runUntil([form] { return !form->isLoading(); }));
  EXPECT_EQ(taskList(form)->GetCount(), 20);
  // The page number moves on only with a page that arrived. Had it become 2 here, the next scroll
  // would ask for page 3 and rows 21 to 25 would be lost.
  EXPECT_EQ(form->pageNumber(), 1);

  // A reply with a total but no records is treated like a lost page: the number stays at 1 and the
  // next scroll asks for page 2 once more.
  answer(api("list"), R"({"code":200,"data":{"total":25}})");
  scrollNearEnd(form, 0);
  // The request count is part of the condition so that the wait cannot end before the new request
  // has gone out.
  ASSERT_TRUE(runUntil([&] { return count(api("list")) == 3 && !form->isLoading(); }));

  clearSwitch(api("list"));
  scrollNearEnd(form, 0);
  ASSERT_TRUE(runUntil([&] { return count(api("list")) == 4 && !form->isLoading(); }));
  EXPECT_EQ(listedPages(), (std::vector<int>{1, 2, 2, 2}));
  EXPECT_EQ(taskList(form)->GetCount(), 25);
}

TEST_F(ScheduledRebootDetailForm, TheSwitchTurnsTheTaskAndAFailurePutsItBack) {
  const std::int32_t taskId = seedTask({kOwnedA});
  auto* form = open();
  auto* check = dynamic_cast<ui::CheckBox*>(rowControl(form, 0, L"chk_status"));
  click(check);
  ASSERT_TRUE(runUntil([&] { return count(api("toggle")) == 1; }));
  // The request names the wanted state, 0 for off, not just "toggle".
  EXPECT_EQ(jsonToString(bodyOf(requests(api("toggle"))[0])), "{\"enabled\":0,\"taskId\":" + std::to_string(taskId) + "}\n");
  ASSERT_TRUE(runUntil([&] { return !form->shownTasks()[0].enabled; }));
  {
    // The block lets go of the lock before the next click, which needs the service to answer
    // again.
    std::lock_guard<std::mutex> guard(tasks().lock);
    EXPECT_EQ(tasks().tasks[taskId].enabled, 0);
  }
  EXPECT_FALSE(check->IsSelected());
  EXPECT_TRUE(noticeTexts().empty());

  answer(api("toggle"), R"({"code":500,"msg":"系统繁忙"})");
  click(check);
  ASSERT_TRUE(runUntil([&] { return hasNotice(L"状态切换失败：系统繁忙", L"系统提示"); }));
  // The click itself had ticked the box; after the refusal it goes back to off, in line with the
  // task's unchanged state.
  EXPECT_FALSE(check->IsSelected());
  EXPECT_FALSE(form->shownTasks()[0].enabled);
}

TEST_F(ScheduledRebootDetailForm, DeletingTheLastTaskShowsTheEmptyViewAndReloadsTheDevices) {
  const std::int32_t taskId = seedTask({kOwnedA});
  auto* form = open();
  click(rowControl(form, 0, L"btn_delete"));
  ASSERT_TRUE(hasNotice(L"确定要删除这个定时重启任务吗？", L"确认删除"));
  ASSERT_TRUE(answerBox(L"确定要删除这个定时重启任务吗？", L"btn_yes"));
  ASSERT_TRUE(runUntil([] { return hasNotice(L"删除任务成功", L"系统提示"); }));
  EXPECT_TRUE(emptyShown(form));
  EXPECT_TRUE(form->shownTasks().empty());
  EXPECT_EQ(deviceListReloads(), 1);
  EXPECT_TRUE(taskTargets(taskId).empty());

  // Closes the success box first, so that the notices of the second half stand alone.
  answerBox(L"删除任务成功", L"btn_yes");
  seedTask({kOwnedA});
  searchFor(form, L"");
  // The refusal comes from the canned reply and the service's table is not changed; the row must
  // stay, as it is removed on success only.
  answer(api("delete"), R"({"code":404,"msg":"任务不存在"})");
  click(rowControl(form, 0, L"btn_delete"));
  answerBox(L"确定要删除这个定时重启任务吗？", L"btn_yes");
  ASSERT_TRUE(runUntil([] { return hasNotice(L"删除任务失败：任务不存在"); }));
  EXPECT_EQ(taskList(form)->GetCount(), 1);
}

TEST_F(ScheduledRebootDetailForm, WhileDevicesAreAddedOtherActionsAreRefused) {
  seedTask({kOwnedA});
  tick({kOwnedB});
  auto* form = open();
  click(rowControl(form, 0, L"btn_add_selected"));
  const std::wstring question = L"确定将这 1 台设备添加到该任务吗？\n\n重启时间：03:00:00\n重复规则：每周一、每周三";
  ASSERT_TRUE(hasNotice(question, L"添加所选设备"));
  // Adding starts by reading the task's devices. Holding that read back keeps the window busy
  // while the other buttons are tried.
  delay(api("targets"), std::chrono::milliseconds(400));
  answerBox(question, L"btn_yes");
  ASSERT_TRUE(form->isBusy());

  auto* check = dynamic_cast<ui::CheckBox*>(rowControl(form, 0, L"chk_status"));
  click(check);
  // The refused click is undone, so the box still shows the task as on.
  EXPECT_TRUE(check->IsSelected());
  EXPECT_TRUE(hasToast(L"请先完成当前操作"));
  for (const wchar_t* name : {L"btn_view", L"btn_delete"}) click(rowControl(form, 0, name));
  click(form->FindControl(L"btn_scheduled_reboot"));
  EXPECT_EQ(findWindow(L"ScheduledRebootDeviceForm", L"ScheduledRebootDeviceForm"), nullptr);
  EXPECT_FALSE(hasNotice(L"确定要删除这个定时重启任务吗？"));
  ASSERT_TRUE(runUntil([form] { return !form->isBusy(); }));
  // Checked after the add has ended, so that a toggle merely postponed by the busy state would be
  // counted too.
  EXPECT_EQ(count(api("toggle")), 0);
}

TEST_F(ScheduledRebootDetailForm, AddingTheTickedDevicesMergesWithTheTasksOwn) {
  const std::int32_t taskId = seedTask({kOwnedC});
  const std::int32_t other = seedTask({kOwnedD});
  tick({kOwnedB, kOwnedA});
  auto* form = open();
  // The filter leaves only the task holding kOwnedC, so row 0 is certain to be the one meant and
  // the second task acts as a bystander.
  searchFor(form, std::to_wstring(kOwnedC));
  ASSERT_EQ(taskList(form)->GetCount(), 1);
  click(rowControl(form, 0, L"btn_add_selected"));
  const std::wstring question = L"确定将这 2 台设备添加到该任务吗？\n\n重启时间：03:00:00\n重复规则：每周一、每周三";
  ASSERT_TRUE(answerBox(question, L"btn_yes"));
  ASSERT_TRUE(runUntil([] { return hasToast(L"已追加 2 台设备"); }));
  ASSERT_EQ(count(api("update")), 1);
  const Json::Value body = bodyOf(requests(api("update"))[0]);
  // The update carries the whole device set, not just the additions: the task's 203 is merged with
  // the ticked 202 and 201 and sent in ascending order. Sending the ticked ones alone would drop
  // 203 from the task.
  EXPECT_EQ(jsonToString(body["targets"]), "[{\"equipmentId\":201},{\"equipmentId\":202},{\"equipmentId\":203}]\n");
  EXPECT_EQ(body["taskId"].asInt(), taskId);
  EXPECT_EQ(jsonToString(body["scheduleRule"]), "{\"time\":\"03:00:00\",\"weekDays\":[1,3]}\n");
  EXPECT_EQ(body["startTime"].asString(), "2026-12-01 00:00:00");
  EXPECT_EQ(body["enabled"].asInt(), 1);
  // Values found in a listed task but not part of its definition are left out of the update.
  EXPECT_FALSE(body.isMember("nextFireTime"));
  EXPECT_FALSE(body.isMember("targetCount"));
  EXPECT_EQ(taskTargets(taskId), (std::set<std::int32_t>{kOwnedA, kOwnedB, kOwnedC}));
  EXPECT_EQ(taskTargets(other), std::set<std::int32_t>{kOwnedD});
  // The list comes back whole while the edit keeps what was typed.
  ASSERT_TRUE(runUntil([form] { return !form->isLoading() && form->shownTasks().size() == 2; }));
  // The reload drops the filter, which is why both tasks are back, although the search box still
  // holds the number.
  EXPECT_FALSE(bodyOf(requests(api("list")).back()).isMember("equipmentId"));
  EXPECT_EQ(dynamic_cast<ui::RichEdit*>(form->FindControl(L"edit_search"))->GetText(), std::to_wstring(kOwnedC));
  EXPECT_EQ(deviceListReloads(), 1);
  EXPECT_FALSE(form->isBusy());
}

TEST_F(ScheduledRebootDetailForm, AddingKeepsWhatAnotherClientChangedSinceTheListLoaded) {
  const std::int32_t taskId = seedTask({kOwnedA});
  tick({kOwnedB});
  auto* form = open();
  // Another client, after this list was read: a device more, another time, off, a new remark.
  {
    std::lock_guard<std::mutex> guard(tasks().lock);
    auto& task = tasks().tasks[taskId];
    task.targets.insert(kOwnedC);
    task.scheduleType = 2;
    task.scheduleRule = Json::Value(Json::objectValue);
    task.scheduleRule["time"] = "08:00:00";
    task.enabled = 0;
    task.remark = "另一台电脑改的";
  }
  click(rowControl(form, 0, L"btn_add_selected"));
  // The question still quotes 03:00:00 from the list as it was loaded. The update is built from a
  // new read of the task, so the 08:00:00 stored meanwhile is not overwritten by what the question
  // shows.
  ASSERT_TRUE(answerBox(L"确定将这 1 台设备添加到该任务吗？\n\n重启时间：03:00:00\n重复规则：每周一、每周三", L"btn_yes"));
  ASSERT_TRUE(runUntil([] { return hasToast(L"已追加 1 台设备"); }));
  std::lock_guard<std::mutex> guard(tasks().lock);
  const auto& task = tasks().tasks[taskId];
  EXPECT_EQ(task.targets, (std::set<std::int32_t>{kOwnedA, kOwnedB, kOwnedC}));
  EXPECT_EQ(task.scheduleType, 2);
  EXPECT_EQ(jsonToString(task.scheduleRule), "{\"time\":\"08:00:00\"}\n");
  EXPECT_EQ(task.enabled, 0);
  EXPECT_EQ(task.remark, "另一台电脑改的");
}

// The task is read before its devices: a device another client adds after that read is in the
// set the add writes.
TEST_F(ScheduledRebootDetailForm, AddingKeepsADeviceAnotherClientAddsWhileTheTaskIsRead) {
  const std::int32_t taskId = seedTask({kOwnedA});
  tick({kOwnedB});
  auto* form = open();
  {
    std::lock_guard<std::mutex> guard(tasks().lock);
    // Set after open(), whose own list request would otherwise use it up. The next list request is
    // the one the add makes to read the task.
    tasks().addAfterNextList = std::make_pair(taskId, kOwnedC);
  }
  click(rowControl(form, 0, L"btn_add_selected"));
  ASSERT_TRUE(answerBox(L"确定将这 1 台设备添加到该任务吗？\n\n重启时间：03:00:00\n重复规则：每周一、每周三", L"btn_yes"));
  ASSERT_TRUE(runUntil([] { return hasToast(L"已追加 1 台设备"); }));
  EXPECT_EQ(taskTargets(taskId), (std::set<std::int32_t>{kOwnedA, kOwnedB, kOwnedC}));
}

TEST_F(ScheduledRebootDetailForm, AnAddThatTheServerDoesNotShowIsReportedNotToastedAsDone) {
  const std::int32_t taskId = seedTask({kOwnedA});
  tick({kOwnedB});
  auto* form = open();
  {
    std::lock_guard<std::mutex> guard(tasks().lock);
    // The service puts kOwnedC in after the update was applied. The check that follows finds 201,
    // 202 and 203 where 201 and 202 were written, and the mismatch is reported although the update
    // itself succeeded.
    tasks().addAfterNextUpdate = kOwnedC;
  }
  click(rowControl(form, 0, L"btn_add_selected"));
  ASSERT_TRUE(answerBox(L"确定将这 1 台设备添加到该任务吗？\n\n重启时间：03:00:00\n重复规则：每周一、每周三", L"btn_yes"));
  ASSERT_TRUE(runUntil([] { return hasNotice(kNotVerifiedText, L"系统提示"); }));
  EXPECT_FALSE(hasToast(L"已追加 1 台设备"));
  EXPECT_EQ(count(api("update")), 1);
  EXPECT_EQ(taskTargets(taskId), (std::set<std::int32_t>{kOwnedA, kOwnedB, kOwnedC}));
  EXPECT_FALSE(form->isBusy());
  // No reload either: the device list is refreshed after a confirmed change only.
  EXPECT_EQ(deviceListReloads(), 0);
}

TEST_F(ScheduledRebootDetailForm, AddingStopsWithoutWritingWhenItCannotBeSure) {
  const struct {
    const char* name;
    std::vector<std::int32_t> ticked;
    const char* path;
    std::string reply;
    std::wstring notice;
    bool toast;
    int updates;
  } cases[] = {
      {"all already in", {kOwnedA}, nullptr, "", L"所选设备已在该任务中", true, 0},
      {"incomplete read", {kOwnedB}, "targets", R"({"code":200,"data":{"records":[{"equipmentId":201}],"total":2}})",
       L"未能完整读取任务原设备，已取消添加以避免覆盖原设备", false, 0},
      {"read refused", {kOwnedB}, "targets", R"({"code":500,"msg":"读取超时"})", L"读取任务原设备失败：读取超时", false, 0},
      {"update refused", {kOwnedB}, "update", R"({"code":500,"msg":"更新失败"})", L"添加设备失败：更新失败", false, 1},
      {"update unconfirmed", {kOwnedB}, "update", R"({"code":1026,"msg":"处理中"})",
       L"后台未确认添加成功，请刷新任务后确认；不会自动重试", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int32_t taskId = seedTask({kOwnedA});
    tick(c.ticked);
    auto* form = open();
    if (c.path) answer(api(c.path), c.reply);
    // Requests add up over the cases, so the difference is compared, not the total.
    const int updatesBefore = count(api("update"));
    // Tasks of earlier cases stay in the service, so the one just seeded is the last row: row 0 in
    // the first case, row 4 in the fifth.
    const int row = static_cast<int>(form->shownTasks().size()) - 1;
    click(rowControl(form, row, L"btn_add_selected"));
    ASSERT_TRUE(answerBox(L"确定将这 1 台设备添加到该任务吗？\n\n重启时间：03:00:00\n重复规则：每周一、每周三", L"btn_yes"));
    ASSERT_TRUE(runUntil([&] { return c.toast ? hasToast(c.notice) : hasNotice(c.notice, L"系统提示"); }));
    // A refused or unconfirmed update has gone out exactly once, so there was no second try. The
    // incomplete read, one record where the total says 2, stops before the write, as writing would
    // drop the unread device.
    EXPECT_EQ(count(api("update")) - updatesBefore, c.updates);
    EXPECT_FALSE(form->isBusy());
    EXPECT_EQ(taskTargets(taskId), std::set<std::int32_t>{kOwnedA});
    EXPECT_EQ(deviceListReloads(), 0);
    // Cleared before the next case, which needs working replies to load its window.
    if (c.path) clearSwitch(api(c.path));
    form->DestroyWindow();
    closeNotices();
    ui_->RunUntilIdle();
  }
}

TEST_F(ScheduledRebootDetailForm, AnInvalidStoredRuleCancelsTheAdd) {
  const std::int32_t taskId = seedTask({kOwnedA});
  // The canned list serves both the window's first load and the read made by the add, so the
  // broken rule is met in both places.
  answer(api("list"), R"({"code":200,"data":{"total":1,"records":[{"taskId":)" + std::to_string(taskId) +
                          R"(,"actionType":101,"scheduleType":3,"scheduleRule":"not json","enabled":1,"targetCount":1}]}})");
  tick({kOwnedB});
  auto* form = open();
  EXPECT_EQ(rowText(form, 0, L"label_reboot_time"), L"--:--:--");
  EXPECT_EQ(rowText(form, 0, L"label_repeat_type"), L"未知");
  click(rowControl(form, 0, L"btn_add_selected"));
  ASSERT_TRUE(answerBox(L"确定将这 1 台设备添加到该任务吗？\n\n重启时间：--:--:--\n重复规则：未知", L"btn_yes"));
  ASSERT_TRUE(runUntil([] { return hasNotice(L"任务时间规则无效，已取消添加"); }));
  EXPECT_EQ(count(api("update")), 0);
}

TEST_F(ScheduledRebootDetailForm, CreatingNeedsTickedDevicesAndOpensTheEditorOverTheList) {
  seedTask({kOwnedA});
  auto* form = open();
  click(form->FindControl(L"btn_scheduled_reboot"));
  EXPECT_TRUE(hasToast(L"请先选择设备"));
  tick({kOwnedA});
  click(form->FindControl(L"btn_scheduled_reboot"));
  ui::Window* editor = findWindow(L"ScheduledRebootForm", L"ScheduledRebootForm");
  ASSERT_NE(editor, nullptr);
  // The editor blocks the main window as well as the list beneath it; closing it has to enable
  // both again and end the busy state.
  EXPECT_FALSE(main_->IsWindowEnabled());
  EXPECT_FALSE(form->IsWindowEnabled());
  editor->Close();
  ui_->RunUntilIdle();
  EXPECT_TRUE(main_->IsWindowEnabled());
  EXPECT_TRUE(form->IsWindowEnabled());
  EXPECT_FALSE(form->isBusy());
  const int row = 0;
  tick({});
  click(rowControl(form, row, L"btn_add_selected"));
  EXPECT_TRUE(hasToast(L"请先选择需要添加的设备"));
}

// A reload asked for while a page loads (a search, the reload after a change elsewhere) is not
// dropped: it goes out when the page ends, and the page of the old search is not shown.
TEST_F(ScheduledRebootDetailForm, ASearchAskedWhileAPageLoadsGoesOutWhenItEnds) {
  for (int i = 0; i < 25; ++i) seedTask({kOwnedA});
  auto* form = open();
  delay(api("list"), std::chrono::milliseconds(300));
  scrollNearEnd(form, 0);
  ASSERT_TRUE(form->isLoading());
  click(form->FindControl(L"btn_reset"));
  ASSERT_TRUE(runUntil([&] { return count(api("list")) == 3 && !form->isLoading(); }));
  EXPECT_EQ(listedPages(), (std::vector<int>{1, 2, 1}));
  // Twenty rows show that the new page 1 replaced the list. Had the five rows of the late page 2
  // been appended, there would be 25.
  EXPECT_EQ(taskList(form)->GetCount(), 20);
  EXPECT_EQ(form->pageNumber(), 1);
}

// Two quick clicks on a switch send one request; the second is refused until it is answered.
TEST_F(ScheduledRebootDetailForm, ASwitchWaitsForItsAnswerBeforeTheNextClick) {
  const std::int32_t taskId = seedTask({kOwnedA});
  auto* form = open();
  auto* check = dynamic_cast<ui::CheckBox*>(rowControl(form, 0, L"chk_status"));
  delay(api("toggle"), std::chrono::milliseconds(300));
  click(check);
  click(check);
  EXPECT_TRUE(hasToast(L"请先完成当前操作"));
  EXPECT_FALSE(check->IsSelected()) << "the refused click is put back";
  // The wait is for the first click's answer. The second sent nothing, hence the count of 1 and a
  // task that ends up off.
  ASSERT_TRUE(runUntil([&] { return !form->shownTasks()[0].enabled; }));
  EXPECT_EQ(count(api("toggle")), 1);
  clearSwitch(api("toggle"));
  click(check);
  ASSERT_TRUE(runUntil([&] { return form->shownTasks()[0].enabled; }));
  EXPECT_EQ(count(api("toggle")), 2);
  std::lock_guard<std::mutex> guard(tasks().lock);
  EXPECT_EQ(tasks().tasks[taskId].enabled, 1);
}

TEST_F(ScheduledRebootDetailForm, ACutDeleteTellsTheUserToCheckTheList) {
  seedTask({kOwnedA});
  auto* form = open();
  cut(api("delete"));
  click(rowControl(form, 0, L"btn_delete"));
  ASSERT_TRUE(answerBox(L"确定要删除这个定时重启任务吗？", L"btn_yes"));
  // After a cut connection the delete may or may not have been carried out, so the text asks for a
  // refresh before a retry and the row is kept.
  ASSERT_TRUE(runUntil([] { return hasNotice(L"删除任务失败：网络异常，请刷新任务列表确认结果后重试", L"系统提示"); }));
  EXPECT_EQ(taskList(form)->GetCount(), 1);
}

}  // namespace
}  // namespace reboot_test
