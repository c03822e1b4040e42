// The application menu's start, stop and uninstall pages over the ticked devices, and the two
// batch-menu pages of the page area, against the local service.
#include <httplib.h>

#include "core/global_data.h"
#include "main_fixture.h"
#include "ops/batch_app_pages.h"
#include "ops/ops_notices.h"
#include "platform/kit/box.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "shell/web_view_form.h"

namespace main_test {
namespace {

using batch_pages::AppAction;

// Drives the menu handlers of a real main window and looks at three results: which devices stay
// ticked, which page window is open and which click ids were reported.
class BatchAppPages : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // The list of shown notices is global, so an earlier test's toast could otherwise satisfy an
    // expectation here.
    ops_ui::clearShownNotices();
    openMain();
    main_->setClickReporter([this](const std::string& id) { clicks_.push_back(id); });
  }
  // Ticks exactly these devices.
  static void tick(std::initializer_list<int> ids) {
    auto tables = GlobalData::instance().devices();
    for (auto& [id, pad] : tables->padInfos) {
      // Writes every record, so devices ticked before and not named here lose their tick; an id
      // without a record is ignored.
      if (pad) pad->selected = std::find(ids.begin(), ids.end(), id) != ids.end();
    }
  }
  static bool ticked(int id) { return GlobalData::instance().devices()->findPad(id)->selected; }
  static WebViewForm* pageWindow() {
    for (ui::Window* w : ui::TopLevelWindowsTopFirst()) {
      // Takes the topmost web window, so a page left open by an earlier step would be found in
      // place of a new one.
      if (auto* form = dynamic_cast<WebViewForm*>(w)) return form;
    }
    return nullptr;
  }
  static std::wstring pageTitle(WebViewForm* form) {
    return ui::findControl<ui::Label>(form, L"label_window_title")->GetText();
  }
  void run(AppAction action) {
    if (action == AppAction::kStart) main_->onBatchStartAppClicked();
    if (action == AppAction::kStop) main_->onBatchStopAppClicked();
    if (action == AppAction::kUninstall) main_->onBatchUninstallAppClicked();
    // The question or page may open in a posted task; draining the queue lets the caller look for
    // it at once.
    ui_->RunUntilIdle();
  }
  void answer(const std::wstring& question, nim_comp::MsgBoxRet result) {
    auto* box = dynamic_cast<nim_comp::MsgBox*>(ops_ui::openTipBox(question));
    // A failed ASSERT leaves only this helper, not the calling test, which goes on to its own
    // expectations.
    ASSERT_NE(box, nullptr);
    box->finishWithResult(result);
    ui_->RunUntilIdle();
  }

  std::vector<std::string> clicks_;
};

TEST_F(BatchAppPages, GoingOnWithoutHDevicesUnticksThemAndOpensThePageForTheRest) {
  struct Case {
    AppAction action;
    const char* telemetry;  // "" for none
    const wchar_t* question;
    const wchar_t* yes;
    const wchar_t* title;
  };
  const Case cases[] = {
      {AppAction::kStart, "PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_START_APP", L"当前H设备暂不支持批量启动/停止应用",
       L"排除H设备并继续", L"启动应用"},
      {AppAction::kStop, "PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_STOP_APP", L"当前H设备暂不支持批量启动/停止应用",
       L"排查H设备并继续", L"停止应用"},
      {AppAction::kUninstall, "", L"当前H设备暂不支持批量卸载应用", L"排除H设备并继续", L"卸载应用"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ui::WideToUtf8(c.title));
    clicks_.clear();
    // 202 is the H device of this selection; 101 and 201 are ordinary ones that must keep their
    // ticks.
    tick({101, 202, 201});
    run(c.action);
    auto* box = dynamic_cast<nim_comp::MsgBox*>(ops_ui::openTipBox(c.question));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(ui::findControl<ui::Button>(box, L"btn_yes")->GetText(), c.yes);
    EXPECT_EQ(ui::findControl<ui::Button>(box, L"btn_no")->GetText(), L"取消");
    // The page must wait for the answer. This also relies on the previous round having destroyed
    // its window.
    EXPECT_EQ(pageWindow(), nullptr);
    answer(c.question, nim_comp::kMsgBtnYes);

    EXPECT_FALSE(ticked(202));
    EXPECT_TRUE(ticked(101));
    EXPECT_TRUE(ticked(201));
    WebViewForm* form = pageWindow();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(pageTitle(form), c.title);
    // Compares the whole list, so a duplicate report fails too; uninstall must report nothing.
    EXPECT_EQ(clicks_, *c.telemetry ? std::vector<std::string>{c.telemetry} : std::vector<std::string>{});
    // Without this the next round would find the old page and fail before its question is
    // answered.
    form->DestroyWindow();
    ui_->RunUntilIdle();
  }
}

// Both ticked devices are H devices, so going on leaves an empty selection, and no page may open
// for it.
TEST_F(BatchAppPages, OnlyHDevicesAreAllUntickedAndNothingOpens) {
  tick({202, 103});
  run(AppAction::kStart);
  answer(L"当前H设备暂不支持批量启动/停止应用", nim_comp::kMsgBtnYes);
  EXPECT_FALSE(ticked(202));
  EXPECT_FALSE(ticked(103));
  EXPECT_EQ(pageWindow(), nullptr);
}

// Declining must change nothing: the H device is unticked after a yes, not when the question
// appears.
TEST_F(BatchAppPages, CancelKeepsTheSelectionAndOpensNothing) {
  tick({101, 202});
  run(AppAction::kUninstall);
  answer(L"当前H设备暂不支持批量卸载应用", nim_comp::kMsgBtnNo);
  EXPECT_TRUE(ticked(202));
  EXPECT_TRUE(ticked(101));
  EXPECT_EQ(pageWindow(), nullptr);
}

// Takes the two paths without a question: an empty selection ends in a toast, and one ordinary
// device goes straight to the page.
TEST_F(BatchAppPages, WithoutHDevicesThePageOpensAtOnceAndAnEmptySelectionIsRefused) {
  tick({});
  run(AppAction::kStop);
  ASSERT_FALSE(ops_ui::shownNotices().empty());
  EXPECT_EQ(ops_ui::shownNotices().back().text, L"至少选中一个以上的设备");
  EXPECT_EQ(pageWindow(), nullptr);

  tick({101});
  run(AppAction::kStop);
  WebViewForm* form = pageWindow();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(pageTitle(form), L"停止应用");
}

TEST_F(BatchAppPages, TaskListAndProxyLoadThePageAreaWithNoNavigationItemLit) {
  struct Case {
    bool taskList;
    std::vector<std::string> clicks;
  };
  const Case cases[] = {{true, {"PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_TASK_LIST"}}, {false, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taskList);
    clicks_.clear();
    // Lights an item first, so that each round proves the handler cleared it and not that nothing
    // was lit to begin with.
    main_->selectSideNavItem(0);
    EXPECT_TRUE(c.taskList ? main_->onBatchTaskListClicked() : main_->onProxyPageClicked());
    ui_->RunUntilIdle();
    for (const wchar_t* item : MainForm::kSideNavItems) {
      EXPECT_FALSE(ui::findControl<ui::CheckBox>(main_, item)->IsSelected()) << ui::WideToUtf8(item);
    }
    EXPECT_EQ(ui::findControl<ui::TabBox>(main_, L"tabbox_main")->GetCurSel(), 1);
    EXPECT_EQ(clicks_, c.clicks);
  }
}

TEST(BatchAppPagesPath, ThePadCodesFollowThePrefixAsEncodedJson) {
  // The list is encoded as a whole: brackets, quotes and the comma become %5B, %22 and %2C, and
  // the & in A&B becomes %26. Left as it is, that & would end the padCodes parameter early.
  EXPECT_EQ(batch_pages::appPagePath(AppAction::kStart, {"BD01", "A&B"}),
            "/quenvar-web-pc/navigationPage?parameterUrl=batch/app&action=batchAppstart&padCodes="
            "%5B%22BD01%22%2C%22A%26B%22%5D");
  // The prefix of the start path is 84 characters long, and the uninstall action word is four
  // letters longer, so cutting 88 leaves the encoded list alone. No codes must give an empty JSON
  // array, not an empty value.
  EXPECT_EQ(httplib::detail::decode_url(batch_pages::appPagePath(AppAction::kUninstall, {}).substr(88), true), "[]");
}

TEST_F(BatchAppPages, DuringSyncEveryItemOnlyToasts) {
  tick({101});
  GlobalData::instance().viewState()->syncRunning = 1;
  run(AppAction::kStart);
  main_->onBatchTaskListClicked();
  main_->onProxyPageClicked();
  ui_->RunUntilIdle();
  // Reset before the expectations, since the view state is global; the three handlers have already
  // run by now.
  GlobalData::instance().viewState()->syncRunning = 0;
  EXPECT_EQ(pageWindow(), nullptr);
  EXPECT_TRUE(clicks_.empty());
  // Tab 0 is still selected: the refused task list and proxy clicks did not switch to the page
  // area, which is tab 1.
  EXPECT_EQ(ui::findControl<ui::TabBox>(main_, L"tabbox_main")->GetCurSel(), 0);
  EXPECT_TRUE(hasNotice(L"正在同步操作中，请先关闭同步操作"));
}

}  // namespace
}  // namespace main_test
