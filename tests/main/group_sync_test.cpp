// Group sync control in the main window: the selection's refusals in their order and the
// limits, the start and stop questions with their settings, the supplier filter, the batched
// refresh of the cards, a stop's phone windows (one without a record included), the Qiracore
// recovery toasts and the sync errors.
#include "core/global_data.h"
#include "core/storage_manager.h"
#include "core/time_utils.h"
#include "devices/my_tile_layout.h"
#include "devices/pad_card_item.h"
#include "devices/tile_box_list.h"
#include "login/notice_box.h"
#include "main/main_form.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/label.h"
#include "session_list_fixture.h"

namespace main_test {
namespace {

using namespace std::chrono_literals;

// Drives a live main form through group sync and checks what the user sees: notices, the question
// box, check boxes, card labels and phone windows. A test ticks devices in the shared GlobalData
// tables and then either calls validateSyncSelection, which sets syncSupplierType when it accepts
// the selection, or sets that type itself and calls startSync. Remembered answers live in
// StorageManager under two keys, so they outlast a form and are cleared around each test. The form
// must be open before devices are ticked or records edited. Timed behaviour is checked by moving a
// test clock, not by sleeping.
class GroupSync : public SessionListTest {
 protected:
  // A leftover sync_start or sync_stop would suppress the question that the tests expect, so the
  // keys are deleted before a form exists.
  void SetUp() override {
    SessionListTest::SetUp();
    StorageManager::instance().deleteKey("sync_start");
    StorageManager::instance().deleteKey("sync_stop");
    StorageManager::instance().deleteKey("window_colse_sysn");
  }
  // Clears the answers a test may have stored and gives up the fixed test time, so neither carries
  // over into the next test.
  void TearDown() override {
    for (const char* key : {"sync_start", "sync_stop", "window_colse_sysn"}) StorageManager::instance().deleteKey(key);
    utils::releaseTimeForTesting();
    SessionListTest::TearDown();
  }
  // Makes ids the whole selection by unticking every record first. Each id must exist in the
  // tables, because the findPad result is dereferenced unchecked.
  void tick(const std::vector<int>& ids) {
    auto tables = GlobalData::instance().devices();
    for (auto& [id, pad] : tables->padInfos) {
      if (pad) pad->selected = false;
    }
    for (int id : ids) tables->findPad(id)->selected = true;
  }
  // Closes notices and an open question so that a later hasNotice or openSyncQuestion sees only
  // what the next step produced. The list is fetched again on each pass because destroying a
  // window changes it.
  void closeNotices() {
    while (!login_ui::openNotices().empty()) login_ui::openNotices().front().window->DestroyWindow();
    if (nim_comp::MsgBox* box = main_->openSyncQuestion()) box->DestroyWindow();
    ui_->RunUntilIdle();
  }
  // Answers the open question through its real buttons. A failed ASSERT here leaves only this
  // helper, not the calling test.
  void answerQuestion(bool yes, bool tickRemind) {
    nim_comp::MsgBox* box = main_->openSyncQuestion();
    ASSERT_NE(box, nullptr);
    if (tickRemind) {
      auto* remind = dynamic_cast<ui::CheckBox*>(box->FindControl(L"chk_not_tips"));
      ASSERT_NE(remind, nullptr);
      remind->Selected(true, false);
    }
    ASSERT_TRUE(ui::headless::Click(box->FindControl(yes ? L"btn_yes" : L"btn_no")));
    ui_->RunUntilIdle();
  }
  ViewStateInfo& view() { return *GlobalData::instance().viewState(); }
};

TEST_F(GroupSync, TheSelectionIsRefusedInOrderAndWithinTheLimit) {
  openMain();
  struct Case {
    const char* name;
    std::string type;
    std::vector<int> ticked;
    bool macro;
    std::string limit;
    std::wstring toast;  // empty: passes to the question
  };
  // Several rows fix a boundary or a precedence. In "macro before billing" 222 runs a macro and
  // 214 has stopped billing, yet only the macro toast is expected. "abc" reads as 0, so two
  // devices are already too many. Limit 2 accepts exactly two, so the limit is inclusive. Type "4"
  // counts neither ticked device, so it falls under the minimum of two.
  const Case cases[] = {
      {"no type", "", {206, 222}, false, "10", L"请选择2台或以上的云机进行同步操作"},
      {"one device", "2", {206}, false, "10", L"请选择2台或以上的云机进行同步操作"},
      {"macro before billing", "2", {206, 222, 214}, true, "10", L"选择的设备包含正在运行宏功能设备，请更改选择设备后重试"},
      {"abnormal", "2", {206, 218}, false, "10", L"选择的设备包含异常状态设备，请更改选择设备后重试"},
      {"billing stopped", "2", {206, 214}, false, "10", L"选择的设备包含停止计费设备，请更改选择设备后重试"},
      {"limit not a number", "2", {206, 222}, false, "abc", L"同步操作支持最大云机数量0"},
      {"limit 1", "2", {206, 222}, false, "1", L"同步操作支持最大云机数量1"},
      {"limit 2", "2", {206, 222}, false, "2", L""},
      {"other type ticked only", "4", {206, 222}, false, "10", L"请选择2台或以上的云机进行同步操作"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    closeNotices();
    // Emptied for each case, so a refusal can be shown to leave the type unset and an acceptance
    // to have set it.
    view().syncSupplierType.clear();
    tick(c.ticked);
    record(222)->macroRunning = c.macro;
    GlobalData::instance().systemConfig()->volcanoGroupControlStartTotalLimit = c.limit;
    main_->validateSyncSelection(c.type, false);
    if (c.toast.empty()) {
      EXPECT_NE(main_->openSyncQuestion(), nullptr);
      EXPECT_EQ(view().syncSupplierType, c.type);
    } else {
      EXPECT_TRUE(hasNotice(c.toast));
      EXPECT_EQ(main_->openSyncQuestion(), nullptr);
      EXPECT_TRUE(view().syncSupplierType.empty());
    }
  }
  record(222)->macroRunning = false;
}

TEST_F(GroupSync, TheStartQuestionsTickIsRememberedAndTheFilterAppliedOnlyWhenAsked) {
  openMain();
  tick({206, 222});
  GlobalData::instance().systemConfig()->volcanoGroupControlStartTotalLimit = "10";
  const std::int32_t mask = main_->filterState().deviceTypeMask;
  main_->validateSyncSelection("2", false);
  // The reminder is ticked but the answer is No: the tick must not be stored, or later starts
  // would skip a question the user declined.
  answerQuestion(false, true);
  EXPECT_FALSE(StorageManager::instance().getBool("sync_start", false));
  EXPECT_EQ(main_->filterState().deviceTypeMask, mask);

  main_->validateSyncSelection("2", true);
  answerQuestion(true, true);
  EXPECT_TRUE(StorageManager::instance().getBool("sync_start", false));
  EXPECT_EQ(main_->filterState().deviceTypeMask, 2);
  EXPECT_EQ(logCount("Sync device type filter applied supplierType=2 machineTypeIndex=2"), 1);
  // The start is logged only as the loop runs, hence the wait. A count of 1 also shows that the
  // declined question started nothing.
  EXPECT_TRUE(runUntil([&] { return logCount("Volcano sync start generation=") == 1; }));

  // Remembered: the next start asks nothing.
  main_->stopSync();
  closeNotices();
  main_->validateSyncSelection("2", true);
  EXPECT_EQ(main_->openSyncQuestion(), nullptr);
  EXPECT_TRUE(runUntil([&] { return logCount("Volcano sync start generation=") == 2; }));
}

TEST_F(GroupSync, SwitchingOffAsksUnlessTheStopIsRemembered) {
  openMain();
  auto* sync = dynamic_cast<ui::CheckBox*>(main_->FindControl(L"chk_sync"));
  ASSERT_NE(sync, nullptr);
  // startSync is called directly, without the selection check that would set the type, so the test
  // sets it.
  view().syncSupplierType = "7";
  main_->startSync();
  ASSERT_TRUE(sync->IsSelected());
  // The second argument raises the selection event, as a user's click would; the question comes
  // from that event.
  sync->Selected(false, true);
  ui_->RunUntilIdle();
  EXPECT_TRUE(sync->IsSelected());  // put back until the stop runs
  answerQuestion(true, true);
  EXPECT_FALSE(sync->IsSelected());
  EXPECT_EQ(view().syncRunning, 0);
  EXPECT_TRUE(StorageManager::instance().getBool("sync_stop", false));

  // The previous answer stored sync_stop, so this second switch-off must stop at once.
  main_->startSync();
  sync->Selected(false, true);
  ui_->RunUntilIdle();
  EXPECT_EQ(main_->openSyncQuestion(), nullptr);
  EXPECT_EQ(view().syncRunning, 0);
}

TEST_F(GroupSync, VisibleCardsRefreshFourAtATimeAndAStopDropsTheRest) {
  openMain();
  // Cards near the view, which have their controls, as the visible cards of a sync are.
  auto ids = std::make_shared<std::vector<int>>();
  auto* grid = dynamic_cast<ui::TileBoxList*>(main_->FindControl(L"tilebox_main"));
  ASSERT_NE(grid, nullptr);
  ASSERT_TRUE(runUntil([&] {
    // The predicate runs repeatedly, so each attempt starts from an empty list.
    ids->clear();
    for (ui::Control* item : grid->items()) {
      // Ten cards are taken because ten is no multiple of four: the batches are 4, 4 and 2, which
      // covers a partial last one.
      auto* card = dynamic_cast<PadCardItem*>(item);
      if (card && card->isFilled() && ids->size() < 10) ids->push_back(ui::cardEquipmentId(card));
    }
    return ids->size() == 10;
  }));
  auto refreshed = [&] {
    int n = 0;
    for (int id : *ids) {
      auto* name = dynamic_cast<ui::Label*>(cardOf(id)->FindSubControl(L"chk_select"));
      n += name && name->GetText() == L"renamed";
    }
    return n;
  };
  // Changes only the records; a card shows the new name once its batch has refreshed it, which is
  // what refreshed() counts.
  for (int id : *ids) record(id)->padName = "renamed";
  main_->completeSyncCardRefresh(ids, 0, main_->syncCardGeneration(), 0);
  EXPECT_EQ(refreshed(), 4);
  // The next batch is due 16 ms after the first: nothing new at 15 ms, four more cards one
  // millisecond later.
  advance(15ms);
  EXPECT_EQ(refreshed(), 4);
  advance(1ms);
  EXPECT_EQ(refreshed(), 8);
  advance(16ms);
  EXPECT_EQ(refreshed(), 10);

  for (int id : *ids) record(id)->padName = "again";
  for (int id : *ids) record(id)->padName = "renamed2";
  main_->completeSyncCardRefresh(ids, 0, main_->syncCardGeneration(), 0);
  main_->stopSync();
  // The remaining batches would have run at 16 and 32 ms, so 40 ms is long enough to show that the
  // stop dropped them.
  advance(40ms);
  int second = 0;
  for (int id : *ids) {
    auto* name = dynamic_cast<ui::Label*>(cardOf(id)->FindSubControl(L"chk_select"));
    second += name && name->GetText() == L"renamed2";
  }
  EXPECT_EQ(second, 4);
}

// A phone window whose device left the list has no record: the stop keeps it open.
TEST_F(GroupSync, AStopClosesTheTickedDevicesWindowsAndKeepsOneWithoutARecord) {
  openMain();
  tick({201});
  openPhoneWindow(L"PadFormBD", 201);
  openPhoneWindow(L"PadFormBD", 9999);
  openPhoneWindow(L"PadFormQir", 204);
  view().syncSupplierType = "7";
  main_->startSync();
  main_->stopSync();
  // Lets pending window closes finish before the windows are looked up.
  ui_->RunUntilIdle();
  auto* windows = nim_comp::WindowsManager::GetInstance();
  EXPECT_EQ(windows->GetWindow(L"PadFormBD", L"201"), nullptr);
  EXPECT_NE(windows->GetWindow(L"PadFormBD", L"9999"), nullptr);
  EXPECT_NE(windows->GetWindow(L"PadFormQir", L"204"), nullptr);  // not ticked
}

TEST_F(GroupSync, QiracoreErrorsTryThreeRecoveriesWithin120000ms) {
  utils::setTimeForTesting(1800000000000);
  openMain();
  view().syncSupplierType = "7";
  view().syncRunning = 1;
  // The recoveries fall at 0, 1000 and 2000 ms from the fixed start, and the clock stands at 3000
  // ms after the loop.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    closeNotices();
    main_->handleEventSyncError(-1, "lost", "");
    EXPECT_TRUE(hasNotice(L"同步连接异常，正在尝试恢复(" + std::to_wstring(attempt) + L"/3)")) << attempt;
    utils::advanceTimeForTesting(1000);
  }
  closeNotices();
  main_->handleEventSyncError(-1, "lost", "");
  EXPECT_TRUE(hasNotice(L"同步连接异常，请重新登录后重试"));
  // The last recovery counts from its own time: 120000 ms later the window is not over yet.
  utils::advanceTimeForTesting(120000 - 1000);
  closeNotices();
  main_->handleEventSyncError(-1, "lost", "");
  EXPECT_TRUE(hasNotice(L"同步连接异常，请重新登录后重试"));
  // At 120001 ms after the third recovery the count starts again at 1. The refused errors did not
  // extend the window: counted from the one at 3000 ms, it would still be open.
  utils::advanceTimeForTesting(1);
  closeNotices();
  main_->handleEventSyncError(-1, "lost", "");
  EXPECT_TRUE(hasNotice(L"同步连接异常，正在尝试恢复(1/3)"));
  view().syncRunning = 0;
}

TEST_F(GroupSync, SyncErrorsOutsideARecoverableRunToastAFailedStart) {
  openMain();
  struct Case {
    const char* name;
    std::string type;
    int running;
  };
  // Recovery needs both type "7" and a running sync. The first row lacks the running sync, the
  // second has another type, and the third lacks both.
  for (const Case& c : {Case{"Qiracore not running", "7", 0}, Case{"Baidu", "1", 1}, Case{"Volcano idle", "2", 0}}) {
    SCOPED_TRACE(c.name);
    closeNotices();
    view().syncSupplierType = c.type;
    view().syncRunning = c.running;
    main_->handleEventSyncError(5, "x", "VE0000206");
    EXPECT_TRUE(hasNotice(L"同步操作开启失败，请重试！"));
  }
  view().syncRunning = 0;
}

}  // namespace
}  // namespace main_test
