// The batch device commands of the main window's menus: reboot, factory reset, power on, delete,
// rename, cancel authorisation, move to group, copy IDs, change configuration, install,
// scheduled reboot and the authorisation-management window, and the purchase page item.
//
// Threads: clicks, checks and questions on the UI thread. Replies arrive on HTTP workers and
// only post their step to the UI thread, bound to this window: the device-list refresh, the
// factory reset's record changes and every box run there, never on the worker.
#include <map>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/device_helpers.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/text_encoding.h"
#include "main/main_form.h"
#include "main/main_web_pages.h"
#include "net/http_manager.h"
#include "ops/authorize_management_form.h"
#include "ops/batch_rename_form.h"
#include "ops/batch_selection.h"
#include "ops/ops_notices.h"
#include "ops/upload_file_form.h"
#include "platform/base/thread_registry.h"
#include "platform/win/clipboard.h"
#include "reboot/scheduled_reboot_detail_form.h"
#include "reboot/scheduled_reboot_service.h"
#include "session/pad_base.h"

namespace {

// A typical command drops the click while a sync-blocking operation runs, checks the ticked
// devices through batch_ops and asks before acting where data or running devices are at stake. A
// request method then reads the selection again, builds the body and passes it to sendBatchCommand
// with the step to run on acceptance. Each of those steps ends in reqPadInfoAllList, so the list
// shows the new state. The remaining items copy text, post an event or open a window or page.
constexpr DWORD kDialogStyle = 0x00CA0000;  // caption, system menu, minimise box
// This is kDialogStyle plus 0x00040000, WS_THICKFRAME, which adds the sizing border: 0x00CA0000 +
// 0x00040000 = 0x00CE0000.
constexpr DWORD kResizableDialogStyle = 0x00CE0000;

// The tables handle is released on return, so callers can show boxes with the result in hand. Each
// call reads the ticks afresh: a click handler and the request it leads to may see different
// devices.
batch_ops::Pads selection() {
  auto tables = GlobalData::instance().devices();
  return batch_ops::selectedPads(*tables, GlobalData::instance().shownPadIds());
}

}  // namespace

// ---- shared steps ----

void MainForm::showBatchRefusal(const std::wstring& text, bool toast) {
  if (toast) ops_ui::showToast(GetHWND(), text, 2000);
  else ops_ui::showTipBox(GetHWND(), text);
}

// Posts one command and runs accepted only on success; a failure shows the reply's message in a
// tip box. hideOverlay matters only on failure, where it takes the loading tips down before the
// box. On success nothing here touches them, so that is left to the accepted step.
void MainForm::sendBatchCommand(const std::string& path, const std::string& body, bool lane,
                                std::function<void()> accepted, bool hideOverlay) {
  // The flag is taken before the request goes out, because the reply lambdas run on a worker and
  // need it to bind their step to this window.
  const std::weak_ptr<void> weak = GetWeakFlag();
  context_.http->http_post(
      context_.url(path), body,
      [weak, accepted = std::move(accepted)](const Json::Value&) { nbase::PostTask(0, nbase::WeakCallback(weak, accepted)); },
      [weak, this, hideOverlay](int, const std::wstring& message) {
        // The worker only carries the this pointer along. It is used inside the posted step, which
        // does not run once the window is gone.
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, hideOverlay, message] {
                          if (hideOverlay) showLoadingTips(false);
                          ops_ui::showTipBox(GetHWND(), message);
                        }));
      },
      lane);
}

// ---- purchase page ----

bool MainForm::onBatchCreateClicked() {
  if (isSyncBlockingOperation()) return true;
  reportClick("PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_CREATE");
  if (webPages_) {
    webPages_->openCommonPage("/quenvar-web-pc/navigationPage?parameterUrl=goods/index&tab=1&parameter=", 1, false);
  }
  return true;
}

// ---- reboot and factory reset ----

bool MainForm::onBatchRestartClick() {
  if (isSyncBlockingOperation()) return true;
  reportClick("PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_RESTART_IMMEDIATELY");
  // The selection is not looked at before the question. sendPadCodeCommand checks it after Yes, so
  // a refusal appears only then.
  ops_ui::showQuestion(GetHWND(), L"系统提示", L"确定重启设备？", L"确定", L"取消",
                       ToWeakCallback([this](nim_comp::MsgBoxRet result, bool) {
                         if (result == nim_comp::kMsgBtnYes) reqBatchReboot();
                       }));
  return true;
}

void MainForm::reqBatchReboot() { sendPadCodeCommand(false); }

void MainForm::reqBatchReset() { sendPadCodeCommand(true); }

// Reboot and factory reset share the selection, the refusal rule and the body; they differ in the
// path and in what runs on acceptance. The reset has had its own checks in
// onBatchFactoryResetClick before it gets here.
void MainForm::sendPadCodeCommand(bool reset) {
  const batch_ops::Pads pads = selection();
  if (const auto refusal = batch_ops::refusalFor(batch_ops::Command::Reboot, pads)) {
    showBatchRefusal(refusal->text, refusal->toast);
    return;
  }
  batch_ops::PadCodePlan plan = batch_ops::padCodesPlan(pads);
  // These ids are captured with the request so that the reset's accepted step works on the devices
  // that were sent.
  const std::vector<std::int32_t> sent = batch_ops::equipmentIds(pads);
  // Only the targets are moved out; plan.body stays intact and is read by the next call.
  auto targets = std::move(plan.targets);
  sendBatchCommand(reset ? "/padManage/padReset" : "/padManage/padReboot", plan.body, true, [this, reset, sent, targets] {
    if (reset) {
      onBatchResetAccepted(sent, targets);
      return;
    }
    closeQirSyncWindows();
    // Without targets there is nothing to poll, so the list is refreshed directly. Otherwise
    // onBatchRebootDone does the refresh itself, and each route asks for it once.
    if (targets.empty()) reqPadInfoAllList(false);
    else onBatchRebootDone(targets);
  });
}

// Previews of the targets are stopped before their fast poll starts, in the same order as in
// onBatchResetDone. Both calls must be given the same operation name.
void MainForm::onBatchRebootDone(const std::vector<CloudOperationTarget>& targets) {
  stopCloudOperationPreviews(targets, "reboot");
  startCloudOperationFastPoll(targets, "reboot");
  reqPadInfoAllList(false);
}

bool MainForm::onBatchFactoryResetClick() {
  if (isSyncBlockingOperation()) return true;
  reportClick("PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_FACTORY_RESET");
  // Without a user record the id falls back to 0.
  const std::int64_t userId = GlobalData::instance().user() ? GlobalData::instance().user()->userId : 0;
  const batch_ops::Pads pads = selection();
  // One device granted to the user refuses the whole reset. An empty selection passes through this
  // loop untouched and is caught by the check below it.
  for (const auto& pad : pads) {
    if (batch_ops::isGrantedTo(*pad, userId)) {
      // The box is posted, so this click handler returns before it opens.
      nbase::PostTask(0, ToWeakCallback([this] { ops_ui::showTipBox(GetHWND(), batch_ops::kGrantedToUser); }));
      return true;
    }
  }
  if (pads.empty()) {
    showBatchRefusal(batch_ops::kNoneSelected, false);
    return true;
  }
  ops_ui::showQuestion(GetHWND(), L"系统提示", L"确定要恢复出厂设置？云机数据将被清空，请谨慎选择！", L"确认", L"取消",
                       ToWeakCallback([this](nim_comp::MsgBoxRet result, bool) {
                         if (result == nim_comp::kMsgBtnYes) reqBatchReset();
                       }));
  return true;
}

// The devices sent are marked, not those ticked when the reply comes: a tick changed meanwhile
// must not show an untouched device stopped.
void MainForm::onBatchResetAccepted(const std::vector<std::int32_t>& sent,
                                    const std::vector<CloudOperationTarget>& targets) {
  // Only ids are collected under the devices handle. The sessions sit in a different table, which
  // is opened after that handle has been released.
  std::vector<int> baidu;
  {
    auto tables = GlobalData::instance().devices();
    for (const std::int32_t id : sent) {
      const auto pad = tables->findPad(id);
      // A device can leave the list between the request and the reply; it is then skipped.
      if (!pad) continue;
      // Type "7" is marked stopped right here. Type "1" has its connection cleared now and its
      // session stopped further down. Other types keep their record until the list refresh.
      if (pad->supplierType == "7") {
        utils::markPadStopped(pad);
      } else if (pad->supplierType == "1") {
        utils::clearBaiduConnection(pad);
        baidu.push_back(id);
      }
    }
  }
  std::vector<std::shared_ptr<PadBase>> sessions;
  {
    auto controls = GlobalData::instance().padControls();
    for (const int id : baidu) {
      // An entry may exist with a null session, hence the second test. Copying the shared pointer
      // keeps the session alive after the controls handle is released.
      if (const auto found = controls->find(id); found != controls->end() && found->second) sessions.push_back(found->second);
    }
  }
  // Stopped outside the tables' locks: a session's stop may read the records.
  for (const auto& session : sessions) session->stop2();
  closeQirSyncWindows();
  if (targets.empty()) reqPadInfoAllList(false);
  else onBatchResetDone(targets);
}

void MainForm::onBatchResetDone(const std::vector<CloudOperationTarget>& targets) {
  stopCloudOperationPreviews(targets, "factory-reset");
  startCloudOperationFastPoll(targets, "factory-reset");
  reqPadInfoAllList(false);
}

// ---- power on and delete ----

bool MainForm::onBatchPowerOnClick() {
  if (isSyncBlockingOperation()) return true;
  reportClick("PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_POWER_ON");
  reqBatchStartEquipment();
  return true;
}

// Power on asks no question, so the refusal check sits here beside the request and both use the
// same pads.
void MainForm::reqBatchStartEquipment() {
  const batch_ops::Pads pads = selection();
  if (const auto refusal = batch_ops::refusalFor(batch_ops::Command::PowerOn, pads)) {
    showBatchRefusal(refusal->text, refusal->toast);
    return;
  }
  sendBatchCommand("/kcCloudOper/newBatchStartEquipment", batch_ops::powerOnBody(batch_ops::equipmentIds(pads)), true,
                   [this] { reqPadInfoAllList(false); });
}

bool MainForm::onBatchDeleteDeviceClick() {
  if (isSyncBlockingOperation()) return true;
  reportClick("PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_DELETE_DEVICE");
  // Here the refusal comes before the question, so the user is not asked to confirm a deletion
  // that would be turned down.
  if (const auto refusal = batch_ops::refusalFor(batch_ops::Command::Delete, selection())) {
    showBatchRefusal(refusal->text, refusal->toast);
    return true;
  }
  ops_ui::showQuestion(GetHWND(), L"系统提示", L"删除设备将停止计费，云机数据将被清空，请谨慎删除！", L"确认", L"取消",
                       ToWeakCallback([this](nim_comp::MsgBoxRet result, bool) {
                         if (result == nim_comp::kMsgBtnYes) reqDeleteDevices();
                       }));
  return true;
}

// Reads the ticks again after Yes. They may all have been cleared while the question was open, so
// an empty selection is refused here with a text of its own.
void MainForm::reqDeleteDevices() {
  const batch_ops::Pads pads = selection();
  if (pads.empty()) {
    showBatchRefusal(batch_ops::kNoneSelectedToDelete, false);
    return;
  }
  sendBatchCommand("/kcCloudOper/deleteUserEquipmentNew", batch_ops::idListBody("equipmentIdList", batch_ops::equipmentIds(pads)),
                   true, [this] { reqPadInfoAllList(false); });
}

// ---- rename ----

bool MainForm::onBatchRenameClick() {
  if (isSyncBlockingOperation()) return true;
  reportClick("PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_BATCH_RENAME");
  if (const auto refusal = batch_ops::refusalFor(batch_ops::Command::Rename, selection())) {
    showBatchRefusal(refusal->text, refusal->toast);
    return true;
  }
  // The form reports back through this weak callback, which does nothing once the main window has
  // gone.
  auto* form = new BatchRenameForm(ToWeakCallback([this](const std::wstring& text) {
                                     reqBatchUpdateEquipmentName(utils::wideToUtf8(text));
                                   }),
                                   L"批量重命名");
  form->Create(GetHWND(), L"BatchRenameForm", kDialogStyle, 0);
  form->CenterWindow();
  form->ShowModalFake(GetHWND());
  return true;
}

// The new names come from pendingRenames() in GlobalData, so they must be in place before the
// rename form's callback runs.
void MainForm::reqBatchUpdateEquipmentName(const std::string&) {
  sendBatchCommand("/userEquipment/batchUpdateEquipmentNameV2", batch_ops::renameBody(GlobalData::instance().pendingRenames()),
                   true, [this] {
                     kavo::debug("MainForm::reqBatchRename call  reqPadInfoAllList");
                     reqPadInfoAllList(false);
                   });
}

// ---- cancel authorisation ----

bool MainForm::onBatchCancelAuthorizationClick() {
  if (isSyncBlockingOperation()) return true;
  if (const auto refusal = batch_ops::refusalFor(batch_ops::Command::CancelAuthorisation, selection())) {
    showBatchRefusal(refusal->text, refusal->toast);
    return true;
  }
  // The click is reported after the refusal check, so a refused click is not counted, whereas the
  // other checked commands report first.
  reportClick("PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_CANCEL_AUTHORIZATION");
  reqStopEquipmentAuthorize();
  return true;
}

// The last argument is false, so a failure shows its message without touching the loading tips.
void MainForm::reqStopEquipmentAuthorize() {
  sendBatchCommand("/userEquipment/stopEquipmentAuthorize",
                   batch_ops::idListBody("equipmentIds", batch_ops::equipmentIds(selection())), false,
                   [this] { reqPadInfoAllList(false); }, false);
}

// ---- move to group ----

bool MainForm::onBatchMoveToGroupClick(const std::shared_ptr<GroupInfo>& target) {
  if (isSyncBlockingOperation() || !target) return true;
  // The map is ordered by group id, which fixes the order of the groups in the question. Two
  // ticked devices in group A and one in B, moved to C, give 是否将【A(2)】【B(1)】移动到【C】分组中？ when A has
  // the lower id.
  std::map<std::int64_t, int> counts;
  std::string question = "是否将";
  {
    // One handle covers both the counting and the group names, so they describe the same state of
    // the tables.
    auto tables = GlobalData::instance().devices();
    for (const auto& pad : batch_ops::selectedPads(*tables, GlobalData::instance().shownPadIds())) ++counts[pad->groupId];
    for (const auto& [groupId, count] : counts) {
      const auto group = tables->findGroup(groupId);
      // If the group record is missing, its name stays empty but its count is still shown, as in
      // 【(2)】.
      question += "【" + (group ? group->groupName : std::string()) + "(" + std::to_string(count) + ")】";
    }
  }
  if (counts.empty()) {
    showBatchRefusal(batch_ops::kNoneSelected, false);
    return true;
  }
  question += "移动到【" + target->groupName + "】分组中？";
  // The id is copied out, so the callback does not need the group object when the answer comes.
  const std::int64_t groupId = target->groupId;
  ops_ui::showQuestion(GetHWND(), L"系统提示", utils::utf8ToWide(question), L"确定", L"取消",
                       ToWeakCallback([this, groupId](nim_comp::MsgBoxRet result, bool) {
                         if (result == nim_comp::kMsgBtnYes) reqOperateGroup("", static_cast<int>(groupId), 3);
                       }));
  return true;
}

// ---- copy IDs, configuration, install ----

bool MainForm::onBatchCopyIdClick() {
  if (isSyncBlockingOperation()) return true;
  reportClick("PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_BATCH_COPY_ID");
  std::wstring text;
  bool none = true;
  {
    // The emptiness flag and the text are worked out under one handle; the clipboard and the boxes
    // wait until it is released.
    auto tables = GlobalData::instance().devices();
    none = batch_ops::selectedPads(*tables, GlobalData::instance().shownPadIds()).empty();
    if (!none) text = batch_ops::copyIdsText(*tables, tables->allPadIds);
  }
  if (none) {
    showBatchRefusal(batch_ops::kNoneSelected, false);
    return true;
  }
  win::SetClipboardText(text);
  ops_ui::showToast(GetHWND(), L"云机ID已复制到剪切板", 2000);
  return true;
}

bool MainForm::onBatchChangeConfigurationClick() {
  if (isSyncBlockingOperation()) return true;
  reportClick("PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_CHANGE_CONFIGURATION");
  const batch_ops::Pads pads = selection();
  if (const auto refusal = batch_ops::refusalFor(batch_ops::Command::ChangeConfiguration, pads)) {
    showBatchRefusal(refusal->text, refusal->toast);
    return true;
  }
  // No request is sent from here. The ids travel as one joined string to whoever listens for this
  // event.
  EventBus<std::string>::instance().post("EVENT_UPDATE_CONFIG", batch_ops::joinIds(batch_ops::equipmentIds(pads)));
  return true;
}

bool MainForm::onBatchInstallAppClick() {
  if (isSyncBlockingOperation()) return true;
  reportClick("PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_INSTALL_APP");
  // This check only decides whether the form opens; the form is not handed the selected devices.
  if (const auto refusal = batch_ops::refusalFor(batch_ops::Command::Install, selection())) {
    showBatchRefusal(refusal->text, refusal->toast);
    return true;
  }
  auto* form = new UploadFileForm(context_.http, context_.apiBase);
  form->Create(GetHWND(), L"UploadFileForm", kResizableDialogStyle, 0);
  form->CenterWindow();
  form->ShowModalFake(GetHWND());
  return true;
}

// ---- scheduled reboot and authorisation management ----

bool MainForm::onBatchScheduledRestartClick() {
  reportClick("PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_RESTART_SCHEDULED");
  // The stored handle may outlive its window. Unless it still leads to a live window, the code
  // falls through and creates a new one.
  if (ui::Window* open = ui::Window::FromHWND(scheduledRebootListWindow_); open && open->IsWindow()) {
    setMainControlsLocked(true);
    open->ShowWindow(true, true);
    open->ActiveWindow();
    return true;
  }
  auto* form = new ScheduledRebootDetailForm(RebootContext{context_.http, context_.apiBase});
  const HWND window = form->Create(GetHWND(), L"ScheduledRebootDetailForm", kDialogStyle, 0);
  // A failed creation returns before the handle is stored or the controls are locked, so the main
  // window stays usable.
  if (!window) return true;
  scheduledRebootListWindow_ = window;
  // The form is shown with ShowWindow and not ShowModalFake, so this lock is what holds the main
  // window's controls back. The close handler below has to lift it again.
  setMainControlsLocked(true);
  form->AttachWindowClose(ToWeakCallback([this, window](ui::EventArgs*) {
    // Only the window on record may lift the lock. A late close of an older one must not unlock
    // the controls while a newer one is open.
    if (scheduledRebootListWindow_ == window) {
      scheduledRebootListWindow_ = nullptr;
      setMainControlsLocked(false);
    }
    return true;
  }));
  form->CenterWindow();
  form->ShowWindow(true, true);
  return true;
}

bool MainForm::onAuthorizationManagementClick() {
  reportClick("PC_CLICK_CLOUD_MACHINE_DEVICE_MANAGEMENT_AUTHORIZATION_MANAGEMENT");
  // Creation is posted, so the click handler returns before the modal form opens. If the main
  // window goes first, the step is dropped.
  nbase::PostTask(0, ToWeakCallback([this] {
                    // The form takes the HTTP manager by dereference, so context_.http must be set
                    // by the time this step runs.
                    auto* form = new AuthorizeManagementForm(*context_.http, context_.apiBase);
                    form->Create(GetHWND(), L"AuthorizeManagementForm", kDialogStyle, 0);
                    form->CenterWindow();
                    form->ShowModalFake(GetHWND());
                  }));
  return true;
}
