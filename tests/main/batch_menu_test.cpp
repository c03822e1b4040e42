// The device-bar batch menus: the sync guard of the three buttons (and the items that never ask
// it), one menu window per window text placed below the button's centre, the sub-menus closing
// and staying as the mouse moves, the move-to-group rows, and the refusal of every command over
// the selection, with its text, box or toast, and no request sent.
#include <functional>

#include "batch_fixture.h"
#include "core/global_data.h"
#include "core/group_info.h"
#include "core/pad_info.h"
#include "main/main_form.h"
#include "ops/batch_selection.h"
#include "ops/ops_notices.h"
#include "platform/kit/components/menu_wnd.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/scroll_box.h"
#include "platform/kit/windows_manager.h"

namespace main_test {
namespace {

using namespace std::chrono_literals;

constexpr const wchar_t* kSyncToast = L"正在同步操作中，请先关闭同步操作";

class BatchMenu : public BatchTest {
 protected:
  // Moves the mouse onto an element of a menu, the cursor following, as a user's hand does.
  void hover(nim_comp::CMenuWnd* menu, const wchar_t* name) {
    // Works in two coordinate systems: the element's centre is relative to the menu window, while
    // the cursor needs screen coordinates, so the window's origin is added for it. An element
    // spanning 0 to 100 across in a menu at x 300 gives a local x of 50 and a cursor x of 350.
    ui::Control* element = menu->FindMenuElement(name);
    // A fatal assertion leaves only this helper; the calling test carries on and meets the failure
    // again at its own checks.
    ASSERT_NE(element, nullptr);
    const ui::UiRect r = element->GetPos();
    const ui::UiPoint local{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    const ui::UiRect window = menu->GetPos();
    // The cursor is placed before the message goes out, so a handler that asks for the cursor
    // position finds the same point the message carries.
    backend()->SetCursorPos({window.left + local.x, window.top + local.y});
    ui::headless::MouseMove(menu, local);
    ui_->RunUntilIdle();
  }
  ui::HeadlessBackend* backend() {
    // The cast is unchecked and holds only while the tests run on the headless backend.
    return static_cast<ui::HeadlessBackend*>(&ui::GetBackend());
  }
  // Finds the menu by its window text after the click, so a second call while the menu is open
  // returns the window that text already has. Null means that no such menu opened.
  nim_comp::CMenuWnd* openBatchMenu() {
    EXPECT_TRUE(ui::headless::Click(main_->FindControl(L"btn_batch")));
    ui_->RunUntilIdle();
    return menu(L"BatchMenuWnd");
  }
};

TEST_F(BatchMenu, SyncStopsTheThreeButtonsButNotWindowSortOrScheduledReboot) {
  openBatchMain();
  // The guard reads this shared state at click time; it stays 1 to the end of the test, so the
  // later commands run under the same sync.
  GlobalData::instance().viewState()->syncRunning = 1;
  for (const wchar_t* button : {L"btn_batch", L"btn_application_operations", L"btn_more_operations"}) {
    SCOPED_TRACE(button);
    // Toasts of the earlier buttons may still be open, so each round compares with its own
    // starting count and expects exactly one more.
    const int before = loginToasts(kSyncToast);
    ASSERT_TRUE(ui::headless::Click(main_->FindControl(button)));
    ui_->RunUntilIdle();
    EXPECT_EQ(loginToasts(kSyncToast), before + 1);
    EXPECT_TRUE(nim_comp::CMenuWnd::GetOpenMenus().empty());
  }
  // A click stopped by the guard is not reported either.
  EXPECT_TRUE(clicks_.empty());

  // With sync still running, both commands must report their click and leave the toast count
  // unchanged.
  const int toasts = loginToasts(kSyncToast);
  main_->onWindowSortKeepSizeClick();
  main_->onBatchScheduledRestartClick();
  ui_->RunUntilIdle();
  EXPECT_EQ(loginToasts(kSyncToast), toasts);
  EXPECT_EQ(clicks_, (std::vector<std::string>{"PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_WINDOW_SORT_KEEP_SIZE",
                                               "PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_RESTART_SCHEDULED"}));
  EXPECT_EQ(nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(L"ScheduledRebootDetailForm").size(), 1u);
  // Opening the scheduled reboot list locks the main window's controls.
  EXPECT_TRUE(main_->controlsLocked());
}

TEST_F(BatchMenu, ScheduledRebootListIsRaisedNotDuplicatedAndUnlocksWhenClosed) {
  openBatchMain();
  main_->onBatchScheduledRestartClick();
  ui_->RunUntilIdle();
  const HWND first = main_->scheduledRebootListWindow();
  ASSERT_NE(first, nullptr);
  // The first opening left the controls locked. Unlocking them by hand means the locked state
  // checked below can only come from the second click.
  main_->setMainControlsLocked(false);
  main_->onBatchScheduledRestartClick();
  ui_->RunUntilIdle();
  // The same handle together with a single window of that class shows that the existing list was
  // reused.
  EXPECT_EQ(main_->scheduledRebootListWindow(), first);
  EXPECT_TRUE(main_->controlsLocked());
  EXPECT_EQ(nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(L"ScheduledRebootDetailForm").size(), 1u);
  ui::Window::FromHWND(first)->Close();
  // The main window must forget the handle once the list has closed; the unlocking is checked
  // after that, not straight after Close.
  ASSERT_TRUE(runUntil([&] { return main_->scheduledRebootListWindow() == nullptr; }));
  EXPECT_FALSE(main_->controlsLocked());
}

TEST_F(BatchMenu, OneWindowPerTextPlacedBelowTheButtonCentre) {
  openBatchMain();
  ui::Control* button = main_->FindControl(L"btn_batch");
  nim_comp::CMenuWnd* first = openBatchMenu();
  ASSERT_NE(first, nullptr);
  // The second click gives back the same window, and the list of open menus still has one entry.
  EXPECT_EQ(openBatchMenu(), first);
  EXPECT_EQ(nim_comp::CMenuWnd::GetOpenMenus().size(), 1u);
  EXPECT_EQ(main_->activeMenu(), first);

  const ui::UiPoint at = main_->controlScreenPosition(button);
  const ui::UiRect pos = button->GetPos();
  const ui::UiRect menuRect = first->GetPos();
  // The left edge is the button's centre less 114 scaled units. At 100% scaling, a button at
  // screen x 500 and 80 wide gives 500 + 40 - 114 = 426. The top is the button's bottom edge: y 60
  // and height 30 give 90.
  EXPECT_EQ(menuRect.left, at.x + (pos.right - pos.left) / 2 - ui::ScaleByDpi(114));
  EXPECT_EQ(menuRect.top, at.y + (pos.bottom - pos.top));
  // Both clicks are reported, although the second opened no new window.
  EXPECT_EQ(clicks_, (std::vector<std::string>(2, "PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION")));

  // Every item of the table is in both skins, so either menu dispatches all of them.
  for (const wchar_t* item : {L"menu_batch_create", L"menu_batch_task_list", L"menu_batch_uninstall_app", L"menu_batch_rename",
                              L"menu_batch_renew", L"menu_batch_sort", L"menu_batch_reboot", L"menu_batch_install",
                              L"menu_batch_config", L"menu_batch_change_machine", L"menu_batch_group", L"menu_batch_proxy",
                              L"menu_batch_capy_id", L"menu_batch_change_region", L"menu_start_app", L"menu_stop_app",
                              L"menu_batch_cancel_authorization"}) {
    // A non-fatal check, so one run names every absent item.
    EXPECT_NE(first->FindMenuElement(item), nullptr) << item;
  }
  // Closing the menu must also clear the main window's active menu pointer, or it would refer to a
  // window that is gone.
  first->Close();
  ui_->RunUntilIdle();
  EXPECT_EQ(main_->activeMenu(), nullptr);

  ASSERT_TRUE(ui::headless::Click(main_->FindControl(L"btn_more_operations")));
  ui_->RunUntilIdle();
  nim_comp::CMenuWnd* more = menu(L"BatchMoreMenuWnd");
  ASSERT_NE(more, nullptr);
  for (const wchar_t* item : {L"menu_more_batch_start", L"menu_more_batch_stop", L"menu_more_batch_delete", L"menu_more_batch_reset"}) {
    EXPECT_NE(more->FindMenuElement(item), nullptr) << item;
  }
}

TEST_F(BatchMenu, EnteringAnotherItemClosesTheSubMenuAndMovingIntoItKeepsIt) {
  openBatchMain();
  nim_comp::CMenuWnd* batch = openBatchMenu();
  ASSERT_NE(batch, nullptr);
  hover(batch, L"menu_batch_reboot");
  ASSERT_NE(menu(L"MenuBatchRebootSubWnd"), nullptr);
  // Hovering is enough to report this item, since its action is to open the sub-menu.
  EXPECT_EQ(clicks_.back(), "PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_RESTART");

  // An item without a sub-menu of its own still closes the one its neighbour opened.
  hover(batch, L"menu_batch_rename");
  EXPECT_EQ(menu(L"MenuBatchRebootSubWnd"), nullptr);

  // The sub-menu was closed by the previous step, so it has to be opened afresh, and its pointer
  // is kept for the comparison below.
  hover(batch, L"menu_batch_reboot");
  nim_comp::CMenuWnd* sub = menu(L"MenuBatchRebootSubWnd");
  ASSERT_NE(sub, nullptr);
  // The hand leaves the owner item for the sub-menu beside it.
  const ui::UiRect subRect = sub->GetPos();
  // WM_MOUSELEAVE carries no position, so the menu can only learn from the cursor where the mouse
  // went. The cursor must therefore be inside the sub-menu before the message is sent; otherwise
  // the leave would look like a move away from both windows.
  backend()->SetCursorPos({(subRect.left + subRect.right) / 2, (subRect.top + subRect.bottom) / 2});
  ui::headless::Send(batch, WM_MOUSELEAVE);
  ui_->RunUntilIdle();
  EXPECT_EQ(menu(L"MenuBatchRebootSubWnd"), sub);

  // Moving on to another owner item swaps the sub-menus: the reboot one goes and the sorting one
  // appears.
  hover(batch, L"menu_batch_sort");
  EXPECT_EQ(menu(L"MenuBatchRebootSubWnd"), nullptr);
  EXPECT_NE(menu(L"BatchWindowSortSubWnd"), nullptr);
  // Closing the owner takes its sub-menu along, so none is left without a parent.
  batch->Close();
  ui_->RunUntilIdle();
  EXPECT_EQ(menu(L"BatchWindowSortSubWnd"), nullptr);
}

TEST_F(BatchMenu, MoveToGroupListsEveryGroupButTheHiddenOneAndScrollsPastTen) {
  openBatchMain();
  struct Case {
    int groups;
    // Height before DPI scaling. Three groups take 120, or 40 a row; twelve would take 480 but
    // stop at 400, the height of ten rows, and the rest is reached by scrolling.
    int height;
  };
  for (const Case c : {Case{3, 120}, Case{12, 400}}) {
    SCOPED_TRACE(c.groups);
    {
      auto tables = GlobalData::instance().devices();
      // The id list and the map are emptied and filled together so that every listed id has its
      // group.
      tables->groupIds.clear();
      tables->groupInfos.clear();
      for (int id = -3; id <= c.groups; ++id) {
        // Skips -2, -1 and 0, leaving -3 and the positive ids. For three groups the tables hold
        // -3, 1, 2 and 3, four in all, and the menu must list three.
        if (id == 0 || (id < 0 && id != -3)) continue;
        auto group = std::make_shared<GroupInfo>();
        group->groupId = id;
        group->groupName = id == -3 ? "hidden" : "分组" + std::to_string(id);
        tables->groupIds.push_back(id);
        tables->groupInfos[id] = group;
      }
    }
    nim_comp::CMenuWnd* batch = openBatchMenu();
    ASSERT_NE(batch, nullptr);
    hover(batch, L"menu_batch_group");
    nim_comp::CMenuWnd* sub = menu(L"BatchMoveGroupSubWnd");
    ASSERT_NE(sub, nullptr);
    auto* list = dynamic_cast<ui::ListBox*>(sub->FindControl(L"listbox_group"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetCount(), c.groups);
    EXPECT_EQ(list->GetFixedHeight(), ui::ScaleByDpi(c.height));
    // Closed before the next round, so that the menus are opened again over the new groups rather
    // than reused.
    batch->Close();
    ui_->RunUntilIdle();
  }
}

// The selection of each command and what it says; nothing reaches the service.
TEST_F(BatchMenu, EachCommandRefusesItsSelectionWithItsText) {
  openBatchMain();
  using Change = std::function<void(PadInfo&)>;
  // Each change alters one property of a device that the loop has first put into an acceptable
  // state, so the refusal can be traced to that property alone.
  const Change none = [](PadInfo&) {};
  const Change off = [](PadInfo& p) { p.status = 2; };
  const Change running = [](PadInfo& p) { p.status = 1; };
  // Any signed case relies on this non-zero expiry; the loop resets the field to 0 for the others.
  const Change isSigned = [](PadInfo& p) { p.signExpirationTimeTamp = 4102415999000; };
  const Change banned = [](PadInfo& p) { p.cvmStatus = 112; };
  struct Case {
    const char* name;
    // A pointer to member lets one loop run every command. The returned bool is not looked at.
    bool (MainForm::*command)();
    std::vector<int> ticked;
    Change second;  // applied to the second ticked device
    std::wstring text;
    bool toast;
    const char* path;  // that must see nothing
  };
  const Case cases[] = {
      {"power on none", &MainForm::onBatchPowerOnClick, {}, none, batch_ops::kNoneSelected, false, "/kcCloudOper/newBatchStartEquipment"},
      {"power on running", &MainForm::onBatchPowerOnClick, {205, 101}, running, batch_ops::kHasRunning, false,
       "/kcCloudOper/newBatchStartEquipment"},
      {"stop billing none", &MainForm::onBatchStopRenewalClick, {}, none, batch_ops::kNoneSelected, false, "/kcCloudOper/batchPadTurnOffCheck"},
      {"stop billing signed", &MainForm::onBatchStopRenewalClick, {213, 221}, isSigned, batch_ops::kHasSignedPowerOff, false,
       "/kcCloudOper/batchPadTurnOffCheck"},
      {"stop billing off", &MainForm::onBatchStopRenewalClick, {213, 221}, off, batch_ops::kHasPoweredOff, false,
       "/kcCloudOper/batchPadTurnOffCheck"},
      {"delete none", &MainForm::onBatchDeleteDeviceClick, {}, none, batch_ops::kNoneSelectedToDelete, false,
       "/kcCloudOper/deleteUserEquipmentNew"},
      {"delete signed", &MainForm::onBatchDeleteDeviceClick, {213, 221}, isSigned, batch_ops::kHasSignedDelete, false,
       "/kcCloudOper/deleteUserEquipmentNew"},
      {"reset none", &MainForm::onBatchFactoryResetClick, {}, none, batch_ops::kNoneSelected, false, "/padManage/padReset"},
      {"rename none", &MainForm::onBatchRenameClick, {}, none, batch_ops::kNoneSelected, false, "/userEquipment/batchUpdateEquipmentNameV2"},
      {"install none", &MainForm::onBatchInstallAppClick, {}, none, batch_ops::kNoneSelected, false, "/cloudFile/selectFilesByUserId"},
      {"install off", &MainForm::onBatchInstallAppClick, {213, 221}, off, batch_ops::kHasStoppedInstall, true,
       "/cloudFile/selectFilesByUserId"},
      {"configuration none", &MainForm::onBatchChangeConfigurationClick, {}, none, batch_ops::kNoneSelected, false, ""},
      {"configuration banned", &MainForm::onBatchChangeConfigurationClick, {213, 221}, banned, batch_ops::kHasBanned, true, ""},
      {"copy none", &MainForm::onBatchCopyIdClick, {}, none, batch_ops::kNoneSelected, false, ""},
      {"cancel authorisation none", &MainForm::onBatchCancelAuthorizationClick, {}, none, batch_ops::kNoneSelected, false,
       "/userEquipment/stopEquipmentAuthorize"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record is emptied for each case, so the last notice read below belongs to this command
    // and not to the one before.
    ops_ui::clearShownNotices();
    tick(c.ticked);
    {
      auto tables = GlobalData::instance().devices();
      for (std::size_t i = 0; i < c.ticked.size(); ++i) {
        // Dereferenced unchecked: every id in the table of cases must exist in the device tables.
        PadInfo& pad = *tables->findPad(c.ticked[i]);
        // All cases share one device table, so whatever an earlier case changed is undone here:
        // running, not banned, not signed, not granted.
        pad.status = 1;
        pad.cvmStatus = 100;
        pad.signExpirationTimeTamp = 0;
        pad.authorizedUserId.clear();
        // Device 205 is kept powered off. In the running case the first device, 205, may be
        // started and the second, 101, is already running, so one unsuitable device is enough to
        // refuse the whole selection.
        if (c.ticked[i] == 205) pad.status = 2;
        // Only the second device is altered, so a command that looked at the first device alone
        // would fail the case.
        if (i == 1) c.second(pad);
      }
    }
    (main_->*c.command)();
    ui_->RunUntilIdle();
    // Fatal because back() on an empty record is undefined.
    ASSERT_FALSE(ops_ui::shownNotices().empty());
    EXPECT_EQ(ops_ui::shownNotices().back().text, c.text);
    // Duration 0 marks a box that waits for the user; a positive one marks a toast.
    EXPECT_EQ(ops_ui::shownNotices().back().durationMs > 0, c.toast);
    if (*c.path) {
      // The predicate is the event that must not happen, so the check passes when no request
      // arrives within the 50 ms.
      EXPECT_TRUE(stays([&] { return count(api(c.path)) > 0; }, 50ms));
    }
    // Several cases use the same text, so a box left open could be taken for the next case's own.
    if (ui::Window* box = ops_ui::openTipBox(c.text)) box->DestroyWindow();
  }
}

// The selection is examined only after the user answers yes, which is why the question appears
// even for an empty selection and the refusal follows it.
TEST_F(BatchMenu, RebootAsksFirstEvenWithNothingTicked) {
  openBatchMain();
  tick({});
  main_->onBatchRestartClick();
  ASSERT_TRUE(press(L"确定重启设备？", 0));
  EXPECT_TRUE(wasShown(batch_ops::kNoneSelected));
  // One powered-off device in the pair refuses both, again only after the yes.
  tick({101, 205});
  main_->onBatchRestartClick();
  ASSERT_TRUE(press(L"确定重启设备？", 0));
  EXPECT_EQ(shown().back(), batch_ops::kHasPoweredOff);
  EXPECT_TRUE(stays([&] { return count(api("/padManage/padReboot")) > 0; }, 100ms));
}

// Signed devices stop neither a reset nor a reboot; a device granted to this user stops a
// reset, and only a whole decimal user id grants it.
TEST_F(BatchMenu, ResetRefusesOnlyDevicesGrantedToThisUser) {
  openBatchMain();
  struct Case {
    const char* authorizedUserId;
    bool refused;
  };
  // The id is compared as a number, so a plus sign still matches 10001. Trailing letters or a
  // leading space make the text no whole number and it grants nothing, and 10002 is another user.
  for (const Case c : {Case{"10001", true}, Case{"+10001", true}, Case{"10001abc", false}, Case{" 10001", false},
                       Case{"10002", false}, Case{"", false}}) {
    SCOPED_TRACE(c.authorizedUserId);
    ops_ui::clearShownNotices();
    tick({221, 213});
    {
      auto tables = GlobalData::instance().devices();
      // Device 221 is signed in every round, so the rounds that reach the question show that
      // signing doesn't hold up a reset.
      tables->findPad(221)->signExpirationTimeTamp = 4102415999000;
      tables->findPad(213)->authorizedUserId = c.authorizedUserId;
    }
    main_->onBatchFactoryResetClick();
    ui_->RunUntilIdle();
    const std::wstring question = L"确定要恢复出厂设置？云机数据将被清空，请谨慎选择！";
    // Exactly one of the two appears: the refusal, or the question.
    EXPECT_EQ(wasShown(batch_ops::kGrantedToUser), c.refused);
    EXPECT_EQ(boxOpen(question), !c.refused);
    if (!c.refused) {
      // Answering no resets nothing and clears the question away before the next round looks for
      // it.
      ASSERT_TRUE(press(question, 1));
    }
    if (ui::Window* box = ops_ui::openTipBox(batch_ops::kGrantedToUser)) box->DestroyWindow();
  }
  // Device 221 is still signed from the loop, yet its reboot has to reach the service.
  tick({221});
  main_->onBatchRestartClick();
  ASSERT_TRUE(press(L"确定重启设备？", 0));
  EXPECT_TRUE(waitFor("/padManage/padReboot"));
}

TEST_F(BatchMenu, CancelAuthorisationRefusesAMixedSelectionWithoutTelemetry) {
  openBatchMain();
  tick({243, 221});
  {
    auto tables = GlobalData::instance().devices();
    // One granted and one ungranted device make the mixed selection; both fields are set here so
    // the test doesn't depend on the service's data.
    tables->findPad(243)->authorizedUserId = "10002";
    tables->findPad(221)->authorizedUserId.clear();
  }
  main_->onBatchCancelAuthorizationClick();
  // Read straight after the call with no pumping, so the refusal has to be shown before the
  // command returns.
  EXPECT_EQ(shown().back(), batch_ops::kHasUnauthorised);
  // The refusal comes before the click is reported.
  EXPECT_TRUE(clicks_.empty());
  EXPECT_TRUE(stays([&] { return count(api("/userEquipment/stopEquipmentAuthorize")) > 0; }, 100ms));
}

}  // namespace
}  // namespace main_test
