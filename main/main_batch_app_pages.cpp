// The batch application pages of the application menu (start, stop and uninstall on the ticked
// devices, Volcano-hosted ones left out on request) and the two batch-menu pages shown in the
// window's own page area. UI thread only.
#include "core/event_bus.h"
#include "core/global_data.h"
#include "main/main_form.h"
#include "main/main_web_pages.h"
#include "ops/batch_app_pages.h"
#include "ops/ops_notices.h"

namespace {

// The three click handlers hand their action to runBatchAppAction, which collects the ticked
// devices and either opens the web window at once or asks first when an H device is among them.
// Yes leads to continueWithoutHDevices, which unticks those devices, refreshes the views and goes
// on with the codes that are left. Both routes end in openBatchAppWindow.
constexpr int kBatchPagesNoSideNav = 6;
constexpr const char* kBatchTaskListPage = "/quenvar-web-pc/navigationPage?parameterUrl=batchTask&parameter=";
constexpr const char* kBatchProxyPage = "/quenvar-web-pc/navigationPage?parameterUrl=proxy&parameter=";

}  // namespace

bool MainForm::onBatchStartAppClicked() {
  runBatchAppAction(batch_pages::AppAction::kStart);
  return true;
}

bool MainForm::onBatchStopAppClicked() {
  runBatchAppAction(batch_pages::AppAction::kStop);
  return true;
}

bool MainForm::onBatchUninstallAppClicked() {
  runBatchAppAction(batch_pages::AppAction::kUninstall);
  return true;
}

void MainForm::runBatchAppAction(batch_pages::AppAction action) {
  if (isSyncBlockingOperation()) return;
  const auto& text = batch_pages::appActionText(action);
  // This tests the first character, so an empty id sends no report; the pointer itself must not be
  // null.
  if (*text.telemetryId) reportClick(text.telemetryId);
  GlobalData& data = GlobalData::instance();
  batch_pages::AppSelection selection;
  {
    // The tables handle lives only in this block and is released before a box or window opens.
    auto tables = data.devices();
    selection = batch_pages::collectAppSelection(*tables, data.shownPadIds());
  }
  if (selection.padCodes.empty()) {
    ops_ui::showTipBox(GetHWND(), L"至少选中一个以上的设备");
    return;
  }
  if (!selection.hasHDevice) {
    openBatchAppWindow(action, selection.padCodes);
    return;
  }
  // Only the action is captured. The ticks can change while the question is open, so the codes are
  // worked out again after Yes.
  ops_ui::showQuestion(GetHWND(), L"系统提示", text.question, text.yes, L"取消",
                       ToWeakCallback([this, action](nim_comp::MsgBoxRet result, bool) {
                         if (result == nim_comp::kMsgBtnYes) continueWithoutHDevices(action);
                       }));
}

void MainForm::continueWithoutHDevices(batch_pages::AppAction action) {
  GlobalData& data = GlobalData::instance();
  std::vector<std::string> left;
  {
    auto tables = data.devices();
    left = batch_pages::untickHDevices(*tables, data.shownPadIds());
  }
  // The views are refreshed even when no device is left, because the ticks have already changed by
  // then.
  updateSelectAllState();
  layoutCardGrid(true);
  EventBus<>::instance().post("EVENT_UPDATE_GROUP_LIST");
  if (!left.empty()) openBatchAppWindow(action, left);
}

void MainForm::openBatchAppWindow(batch_pages::AppAction action, const std::vector<std::string>& padCodes) {
  if (!webPages_) return;
  webPages_->openWebWindow(batch_pages::appPagePath(action, padCodes), batch_pages::appActionText(action).title, 640,
                           540);
}

bool MainForm::onBatchTaskListClicked() {
  if (isSyncBlockingOperation()) return true;
  reportClick("PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_TASK_LIST");
  if (webPages_) webPages_->openCommonPage(kBatchTaskListPage, kBatchPagesNoSideNav, false);
  return true;
}

bool MainForm::onProxyPageClicked() {
  if (isSyncBlockingOperation()) return true;
  if (webPages_) webPages_->openCommonPage(kBatchProxyPage, kBatchPagesNoSideNav, false);
  return true;
}
