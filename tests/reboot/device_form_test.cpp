// A task's devices window against the local service: pages, search, and removing one device
// by read, update and verification.
#include "core/json_utils.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/scroll_box.h"
#include "reboot/reboot_notices.h"
#include "reboot/scheduled_reboot_device_form.h"
#include "reboot_fixture.h"

namespace reboot_test {
namespace {

// Drives the window that lists one task's devices, against the local service. Removing a device
// there is a chain: confirm, read the devices, read the task, write the remaining set, read again
// to verify, then reload and report the change. The tests step into this chain with canned,
// delayed or cut replies and with changes made in the task table as if by another client, and then
// check table, requests and messages. Replies set before open() hit the first page; those set
// after it hit the removal.
class ScheduledRebootDeviceForm : public RebootTest {
 protected:
  // The stored body the task list hands over for a seeded task.
  static std::string bodyFor(std::int32_t taskId) {
    // The rule and start time match those of a seeded task. Tests that change the task in the
    // service afterwards use this text as the outdated copy.
    return R"({"taskId":)" + std::to_string(taskId) +
           R"(,"taskName":"定时重启任务","actionType":101,"scheduleType":3,"scheduleRule":{"time":"03:00:00","weekDays":[1,3]},)"
           R"("startTime":"2026-12-01 00:00:00","remark":"客户端创建的定时重启任务","enabled":1})";
  }
  ::ScheduledRebootDeviceForm* open(std::int32_t taskId, const std::string& body, bool waitForList = true) {
    auto* form = new ::ScheduledRebootDeviceForm(taskId, context());
    // Body and callback are set before Create(), so they are in place when the window starts to
    // work.
    form->setUpdateBody(body);
    // The callback refers to the fixture, not to the window, so it can still count after the
    // window is gone.
    form->setChangeCallback([this] { ++changes_; });
    EXPECT_NE(form->Create(main_->GetHWND(), L"ScheduledRebootDeviceForm", 0x00CA0000, 0), nullptr);
    form->CenterWindow();
    // Shown as a modal window over the main one, which stays disabled until this window closes.
    form->ShowModalFake(main_->GetHWND());
    form->ArrangeAll();
    alive_ = form->GetWeakFlag();
    if (waitForList) {
      EXPECT_TRUE(runUntil([form] { return !form->isLoading(); }));
    }
    form->ArrangeAll();
    return form;
  }
  static ui::ListBox* devices(::ScheduledRebootDeviceForm* form) {
    return dynamic_cast<ui::ListBox*>(form->FindControl(L"device_list"));
  }
  // The row of a device, or nullptr.
  static ui::Box* rowOf(::ScheduledRebootDeviceForm* form, std::int32_t id) {
    // Looks for the id in the row's label rather than by position, so tests do not depend on the
    // order in which the service lists devices.
    for (int i = 0; i < devices(form)->GetCount(); ++i) {
      auto* row = dynamic_cast<ui::Box*>(devices(form)->GetItemAt(static_cast<std::size_t>(i)));
      auto* label = dynamic_cast<ui::Label*>(row->FindSubControl(L"label_device_id"));
      if (label && label->GetText() == std::to_wstring(id)) return row;
    }
    return nullptr;
  }
  std::wstring question(std::int32_t id) const {
    return L"确定将设备 " + std::to_wstring(id) + L" 从当前定时重启任务中删除吗？\n仅移除任务关联，不会删除云机。";
  }
  // Clicks the device's remove button and confirms.
  void remove(::ScheduledRebootDeviceForm* form, std::int32_t id) {
    ui::Box* row = rowOf(form, id);
    // A failed ASSERT in this helper ends the helper but not the calling test, which goes on to
    // its own checks.
    ASSERT_NE(row, nullptr) << id;
    click(row->FindSubControl(L"btn_remove_device"));
    ASSERT_TRUE(hasNotice(question(id), L"删除任务设备"));
    ASSERT_TRUE(answerBox(question(id), L"btn_yes"));
  }

  int changes_ = 0;
  // Expires when the window object is destroyed, which lets a test wait for that without touching
  // the form pointer.
  std::weak_ptr<void> alive_;
};

TEST_F(ScheduledRebootDeviceForm, RowsShowTheDevicesOfTheTask) {
  const std::int32_t taskId = seedTask({kOwnedB, kOwnedA});
  auto* form = open(taskId, bodyFor(taskId));
  ASSERT_EQ(devices(form)->GetCount(), 2);
  ui::Box* row = rowOf(form, kOwnedA);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(dynamic_cast<ui::Label*>(row->FindSubControl(L"label_device_name"))->GetText(), L"云机(2)");
  // Without a search the request has no equipmentId; a page holds 20 devices.
  EXPECT_EQ(jsonToString(bodyOf(requests(api("targets"))[0])),
            "{\"pageNo\":1,\"pageSize\":20,\"taskId\":" + std::to_string(taskId) + "}\n");
}

TEST_F(ScheduledRebootDeviceForm, RemovingTheLastDeviceSendsAnEmptySetAndVerifiesIt) {
  const std::int32_t taskId = seedTask({kOwnedA});
  auto* form = open(taskId, bodyFor(taskId));
  remove(form, kOwnedA);
  ASSERT_TRUE(runUntil([] { return hasToast(L"已从当前任务中删除设备"); }));
  ASSERT_EQ(count(api("update")), 1);
  const Json::Value body = bodyOf(requests(api("update"))[0]);
  // The empty set is sent as an array with no entries. With the member left out, the request would
  // not say that the task has no devices any more.
  EXPECT_TRUE(body["targets"].isArray());
  EXPECT_EQ(body["targets"].size(), 0u);
  EXPECT_EQ(body["taskName"].asString(), "定时重启任务");
  EXPECT_TRUE(taskTargets(taskId).empty());
  // The window's read, the read right before the update, the verifying read, then the reloaded
  // page.
  ASSERT_TRUE(runUntil([&] { return count(api("targets")) == 5 && !form->isLoading(); }));
  EXPECT_EQ(devices(form)->GetCount(), 0);
  // One verified removal reports one change to the task list and asks once for the device list.
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(deviceListReloads(), 1);
  EXPECT_FALSE(form->isRemoving());
}

TEST_F(ScheduledRebootDeviceForm, RemovingKeepsWhatAnotherClientChangedSinceTheWindowOpened) {
  const std::int32_t taskId = seedTask({kOwnedA, kOwnedB});
  auto* form = open(taskId, bodyFor(taskId));
  {
    std::lock_guard<std::mutex> guard(tasks().lock);
    auto& task = tasks().tasks[taskId];
    task.enabled = 0;
    task.remark = "另一台电脑改的";
    // Changes the time but leaves weekDays alone, so the last check can tell a kept rule from a
    // rebuilt one.
    task.scheduleRule["time"] = "08:00:00";
  }
  remove(form, kOwnedA);
  ASSERT_TRUE(runUntil([] { return hasToast(L"已从当前任务中删除设备"); }));
  std::lock_guard<std::mutex> guard(tasks().lock);
  const auto& task = tasks().tasks[taskId];
  EXPECT_EQ(task.targets, std::set<std::int32_t>{kOwnedB});
  // The body handed over at opening still says enabled 1 and 03:00:00. That 0 and 08:00:00 survive
  // shows that the update was built from the task as read during the removal.
  EXPECT_EQ(task.enabled, 0);
  EXPECT_EQ(task.remark, "另一台电脑改的");
  EXPECT_EQ(jsonToString(task.scheduleRule), "{\"time\":\"08:00:00\",\"weekDays\":[1,3]}\n");
}

// The devices are read again after the task, right before the write: a device another client
// adds after the window's own read, or while the task is read, stays in the task.
TEST_F(ScheduledRebootDeviceForm, RemovingKeepsADeviceAnotherClientAddsWhileTheTaskIsRead) {
  const std::int32_t taskId = seedTask({kOwnedA, kOwnedB});
  auto* form = open(taskId, bodyFor(taskId));
  {
    std::lock_guard<std::mutex> guard(tasks().lock);
    // Opening this window reads devices, not tasks, so the next list request is the removal's own
    // read of the task, and kOwnedC is added right behind it.
    tasks().addAfterNextList = std::make_pair(taskId, kOwnedC);
  }
  remove(form, kOwnedA);
  ASSERT_TRUE(runUntil([] { return hasToast(L"已从当前任务中删除设备"); }));
  EXPECT_EQ(taskTargets(taskId), (std::set<std::int32_t>{kOwnedB, kOwnedC}));
}

TEST_F(ScheduledRebootDeviceForm, ADeviceAlreadyGoneIsToldAndTheListReloads) {
  const std::int32_t taskId = seedTask({kOwnedA, kOwnedB});
  auto* form = open(taskId, bodyFor(taskId));
  {
    std::lock_guard<std::mutex> guard(tasks().lock);
    // Takes the device out behind the window's back: its row is still there to be clicked, but the
    // removal's read no longer finds it.
    tasks().tasks[taskId].targets = {kOwnedB};
  }
  remove(form, kOwnedA);
  ASSERT_TRUE(runUntil([] { return hasToast(L"该设备已不在任务中"); }));
  ASSERT_TRUE(runUntil([form] { return !form->isLoading() && form->shownTargets().size() == 1; }));
  // The aim is already met, so nothing is written and no change is reported; only the rows are
  // brought up to date.
  EXPECT_EQ(count(api("update")), 0);
  EXPECT_EQ(changes_, 0);
}

TEST_F(ScheduledRebootDeviceForm, StopsAreShownAndNeverRetried) {
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::wstring text;
    std::set<std::int32_t> left;
  } cases[] = {
      {"another client adds a device meanwhile",
       [] {},
       L"删除未完成：更新已返回，但设备集合与预期不一致，请刷新后确认；不会自动重试",
       {kOwnedB, kOwnedC}},
      {"cut first read", [this] { cut(api("targets")); }, L"删除未完成：网络异常，请刷新设备列表确认结果后重试",
       {kOwnedA, kOwnedB}},
      {"incomplete first read",
       [this] { answer(api("targets"), R"({"code":200,"data":{"records":[{"equipmentId":201}],"total":2}})"); },
       L"未能完整读取任务设备，已取消删除，以免影响其他设备", {kOwnedA, kOwnedB}},
      {"refused update", [this] { answer(api("update"), R"({"code":500,"msg":"更新失败"})"); },
       L"删除未完成：更新失败", {kOwnedA, kOwnedB}},
      {"unconfirmed update", [this] { answer(api("update"), R"({"code":1026,"msg":"处理中"})"); },
       L"删除未完成：后台未确认更新成功，请刷新设备列表后查看", {kOwnedA, kOwnedB}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int32_t taskId = seedTask({kOwnedA, kOwnedB});
    auto* form = open(taskId, bodyFor(taskId));
    // Earlier cases have sent updates of their own, so the count is compared as a difference.
    const int updatesBefore = count(api("update"));
    {
      std::lock_guard<std::mutex> guard(tasks().lock);
      // Set in all five cases but used up only when an update is really applied. In the four
      // others kOwnedC must not turn up in the task, which shows that nothing was written.
      tasks().addAfterNextUpdate = kOwnedC;
    }
    // Runs after open(), so that the window's own page loads normally and the trouble meets the
    // removal.
    c.arrange();
    remove(form, kOwnedA);
    ASSERT_TRUE(runUntil([&] { return hasNotice(c.text, L"删除设备失败"); }));
    EXPECT_FALSE(form->isRemoving());
    // Either no update went out or a single one; two would mean a retry.
    EXPECT_LE(count(api("update")) - updatesBefore, 1);
    EXPECT_EQ(taskTargets(taskId), c.left);
    EXPECT_EQ(changes_, 0);
    service_->context().switches().clearAll();
    {
      std::lock_guard<std::mutex> guard(tasks().lock);
      // A case that stopped before the write leaves the pending device behind, so it is taken back
      // here.
      tasks().addAfterNextUpdate.reset();
    }
    form->DestroyWindow();
    closeNotices();
    ui_->RunUntilIdle();
  }
}

TEST_F(ScheduledRebootDeviceForm, AnInvalidStoredBodyRefusesEveryRemovalAndSendsNothing) {
  const std::int32_t taskId = seedTask({kOwnedA});
  for (const std::string& body : {std::string(), std::string("not json"), bodyFor(taskId + 1),
                                  std::string(R"({"taskId":)" + std::to_string(taskId) + R"(,"scheduleRule":{}})")}) {
    auto* form = open(taskId, body);
    // Clicked directly instead of through remove(), since the refusal comes before any
    // confirmation and remove() would wait for a question that is not asked.
    click(rowOf(form, kOwnedA)->FindSubControl(L"btn_remove_device"));
    EXPECT_TRUE(hasNotice(L"任务时间规则无效，请重新打开任务管理窗口后重试", L"删除设备失败")) << body;
    EXPECT_FALSE(form->isRemoving());
    form->DestroyWindow();
    closeNotices();
    ui_->RunUntilIdle();
  }
  EXPECT_EQ(count(api("update")), 0);
  // Four bodies, four windows, one page each: the refusal comes before the removal's first read. A
  // body naming another task's id is refused like an unreadable one.
  EXPECT_EQ(count(api("targets")), 4);  // the pages only
}

TEST_F(ScheduledRebootDeviceForm, ASecondRemovalWaitsForTheFirst) {
  const std::int32_t taskId = seedTask({kOwnedA, kOwnedB});
  auto* form = open(taskId, bodyFor(taskId));
  // Keeps the first removal waiting at its write, so the second click falls into the middle of it.
  delay(api("update"), std::chrono::milliseconds(300));
  remove(form, kOwnedA);
  ASSERT_TRUE(form->isRemoving());
  click(rowOf(form, kOwnedB)->FindSubControl(L"btn_remove_device"));
  EXPECT_TRUE(hasToast(L"正在删除设备，请稍候"));
  // Refused before the question, so the user is not asked to confirm something that would not
  // happen.
  EXPECT_FALSE(hasNotice(question(kOwnedB)));
  ASSERT_TRUE(runUntil([form] { return !form->isRemoving(); }));
  EXPECT_EQ(count(api("update")), 1);
  EXPECT_EQ(taskTargets(taskId), std::set<std::int32_t>{kOwnedB});
}

TEST_F(ScheduledRebootDeviceForm, ClosingDuringAVerifiedRemovalStillReloadsTheLists) {
  const std::int32_t taskId = seedTask({kOwnedA, kOwnedB});
  auto* form = open(taskId, bodyFor(taskId));
  delay(api("update"), std::chrono::milliseconds(300));
  remove(form, kOwnedA);
  // Closes the window only after the update has reached the service; from there on the removal has
  // to finish without it.
  ASSERT_TRUE(runUntil([&] { return count(api("update")) == 1; }));
  form->Close();
  ASSERT_TRUE(runUntil([&] { return alive_.expired(); }));
  // The window object is already gone here. Verification, callback and device list reload
  // therefore must not depend on it, and the fixture stays alive until the callback has run.
  ASSERT_TRUE(runUntil([&] { return changes_ == 1 && deviceListReloads() == 1; }));
  EXPECT_EQ(taskTargets(taskId), std::set<std::int32_t>{kOwnedB});
  EXPECT_TRUE(main_->IsWindowEnabled());
}

TEST_F(ScheduledRebootDeviceForm, ASearchTypedWhileAPageLoadsGoesOutOnceItArrived) {
  const std::int32_t taskId = seedTask({kOwnedA, kOwnedB});
  delay(api("targets"), std::chrono::milliseconds(300));
  auto* form = open(taskId, bodyFor(taskId), false);
  ASSERT_TRUE(form->isLoading());
  dynamic_cast<ui::RichEdit*>(form->FindControl(L"edit_search"))->SetText(std::to_wstring(kOwnedB));
  click(form->FindControl(L"btn_search"));
  // One request so far: the search typed during the load has not been sent. The delay is lifted
  // while the first page is under way, so the search that follows is answered promptly.
  ASSERT_TRUE(runUntil([&] { return count(api("targets")) == 1; }));
  EXPECT_TRUE(form->isLoading());
  clearSwitch(api("targets"));
  ASSERT_TRUE(runUntil([&] { return count(api("targets")) == 2 && !form->isLoading(); }));
  EXPECT_EQ(bodyOf(requests(api("targets"))[1])["equipmentId"].asInt(), kOwnedB);
  ASSERT_EQ(form->shownTargets().size(), 1u);
  EXPECT_EQ(form->shownTargets()[0].equipmentId, kOwnedB);
}

// A search empties the rows at once; a page that fails after the user replaced its search
// belongs to that old search and shows no box.
TEST_F(ScheduledRebootDeviceForm, ASearchEmptiesTheRowsAndTheFailureOfAReplacedSearchIsNotShown) {
  const std::int32_t taskId = seedTask({kOwnedA, kOwnedB});
  auto* form = open(taskId, bodyFor(taskId));
  ASSERT_EQ(devices(form)->GetCount(), 2);
  service::Switch failing;
  // One switch carries both the failing reply and its delay, because the failure has to arrive
  // after the click on reset has replaced the search.
  failing.status = 200;
  failing.body = R"({"code":404,"msg":"任务不存在"})";
  failing.delay = std::chrono::milliseconds(300);
  service_->context().switches().set(api("targets"), failing);

  dynamic_cast<ui::RichEdit*>(form->FindControl(L"edit_search"))->SetText(std::to_wstring(kOwnedB));
  click(form->FindControl(L"btn_search"));
  // Checked without pumping the loop: the rows go with the click, not with the reply.
  EXPECT_EQ(devices(form)->GetCount(), 0);
  EXPECT_TRUE(form->shownTargets().empty());
  // The failing request must have reached the service before the switch is cleared, or it would
  // get a good reply and prove nothing.
  ASSERT_TRUE(runUntil([&] { return count(api("targets")) == 2; }));
  click(form->FindControl(L"btn_reset"));
  clearSwitch(api("targets"));
  ASSERT_TRUE(runUntil([&] { return count(api("targets")) == 3 && !form->isLoading(); }));
  // The third request is the one from reset and has no filter; its two rows are shown while the
  // failure of the second stays silent.
  EXPECT_FALSE(bodyOf(requests(api("targets"))[2]).isMember("equipmentId"));
  EXPECT_EQ(devices(form)->GetCount(), 2);
  EXPECT_TRUE(noticeTexts().empty());
}

TEST_F(ScheduledRebootDeviceForm, MalformedPagesEndTheLoading) {
  const std::int32_t taskId = seedTask({kOwnedA});
  const struct {
    const char* body;
    std::wstring box;
    std::size_t rows;
  } cases[] = {
      {"", L"获取设备列表失败：数据返回为空", 0},
      {"not json", L"获取设备列表失败：数据返回格式错误", 0},
      {R"({"code":200,"data":[]})", L"", 0},
      {R"({"code":200,"data":{"records":[{"equipmentId":"201"},{"equipmentId":12},null],"total":3}})", L"", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Set before open(), since the first page is the one that has to be malformed.
    answer(api("targets"), c.body);
    auto* form = open(taskId, bodyFor(taskId));
    EXPECT_FALSE(form->isLoading());
    // In the last body the id given as text and the null entry are skipped and 12 makes the one
    // row, even though the total claims 3.
    EXPECT_EQ(form->shownTargets().size(), c.rows);
    if (!c.box.empty()) {
      EXPECT_TRUE(hasNotice(c.box, L"系统提示"));
    } else {
      EXPECT_TRUE(noticeTexts().empty());
    }
    form->DestroyWindow();
    closeNotices();
    ui_->RunUntilIdle();
  }
}

TEST_F(ScheduledRebootDeviceForm, AFailedPageIsShownAndEndsTheLoading) {
  const std::int32_t taskId = seedTask({kOwnedA});
  answer(api("targets"), R"({"code":404,"msg":"任务不存在"})");
  auto* form = open(taskId, bodyFor(taskId));
  // A failed first page must end the loading as well, or a later search would go on waiting for
  // it.
  EXPECT_FALSE(form->isLoading());
  EXPECT_TRUE(hasNotice(L"获取设备列表失败：任务不存在", L"系统提示"));
}

}  // namespace
}  // namespace reboot_test
