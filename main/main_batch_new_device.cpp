// The batch one-click new device (one confirmation; devices the service flags with flag8550
// listed apart so that the user can drop them) and the gate before the batch region change.
// UI thread; the replies only post their steps here, bound to this window.
#include "core/format_wstring.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "main/main_form.h"
#include "net/http_manager.h"
#include "ops/batch_change_region_form.h"
#include "ops/batch_new_device.h"
#include "ops/ops_notices.h"
#include "ops/re_new_msg_form.h"
#include "platform/base/thread_registry.h"

namespace {

// Both batch entries and the confirmation step refuse an empty selection with this same text.
constexpr const wchar_t* kNewDeviceNoneSelected = L"至少选中一个以上的设备";
constexpr DWORD kNewDeviceDialogStyle = 0x00CA0000;  // caption, system menu, minimise box

}  // namespace

// Returns true on every path, refusals included, so the click counts as handled. Nothing is sent
// from here: the counts only decide whether to go on, and confirmBatchNewDevice collects the
// devices again for itself.
bool MainForm::onBatchOneClickNewDeviceClick() {
  if (isSyncBlockingOperation()) return true;
  reportClick("PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_ONE_CLICK_NEW_DEVICE");
  GlobalData& data = GlobalData::instance();
  batch_new_device::EntryCount count;
  {
    // The braces end the life of the tables handle before a tip box or toast opens; only the
    // counts leave the block.
    auto tables = data.devices();
    count = batch_new_device::countEntry(*tables, data.shownPadIds());
  }
  if (count.selected == 0) {
    ops_ui::showTipBox(GetHWND(), kNewDeviceNoneSelected);
    return true;
  }
  if (count.banned > 0) {
    ops_ui::showToast(GetHWND(), L"选择的设备包含已封禁的设备，请更改选择设备后重试", 2000);
    return true;
  }
  confirmBatchNewDevice();
  return true;
}

// Refuses an empty selection or one with a stopped device, then asks one of two questions: the
// list of flagged devices if there are any, else a plain yes or no. Both answers carry the pad
// codes collected here, so the request concerns the devices that were asked about, even if the
// ticks change meanwhile.
void MainForm::confirmBatchNewDevice() {
  GlobalData& data = GlobalData::instance();
  batch_new_device::Confirmation found;
  {
    auto tables = data.devices();
    found = batch_new_device::collectConfirmation(*tables, data.shownPadIds());
  }
  if (found.allPadCodes.empty()) {
    ops_ui::showTipBox(GetHWND(), kNewDeviceNoneSelected);
    return;
  }
  if (found.stoppedCount > 0) {
    ops_ui::showTipBox(GetHWND(), L"您选择的设备中包含已关机设备，请重新选择");
    return;
  }
  if (found.flaggedCount > 0) {
    // The form opens in a posted step, after this function has returned, so the whole result is
    // copied into the lambda. The outer binding drops the step if the window has gone, and the
    // inner one does the same for the answer.
    nbase::PostTask(0, ToWeakCallback([this, found] {
                      ReNewMsgForm::ShowOver(
                          GetHWND(),
                          ToWeakCallback([this, all = found.allPadCodes, unflagged = found.unflaggedPadCodes](
                                             nim_comp::MsgBoxRet result, bool dontRemind) {
                            onReNewMsgResult(result, dontRemind, all, unflagged);
                          }),
                          found.flaggedLines, found.flaggedCount);
                    }));
    return;
  }
  ops_ui::showIdQuestion(GetHWND(), L"STRING_SYSTEM_TIPS",
                         FormatWString(L"是否对这%d台设备一键新机？", static_cast<int>(found.allPadCodes.size())),
                         L"STRING_OK", L"STRING_CANCEL",
                         ToWeakCallback([this, all = found.allPadCodes](nim_comp::MsgBoxRet result, bool dontRemind) {
                           reqVolcanoBatchNewEquipment(result, dontRemind, all);
                         }));
}

// Answer to the plain question: any result but Yes ends the matter without a request.
void MainForm::reqVolcanoBatchNewEquipment(nim_comp::MsgBoxRet result, bool, const std::vector<std::string>& padCodes) {
  if (result != nim_comp::kMsgBtnYes) return;
  sendBatchNewEquipment(padCodes);
}

void MainForm::onReNewMsgResult(nim_comp::MsgBoxRet result, bool, const std::vector<std::string>& allPadCodes,
                                const std::vector<std::string>& unflaggedPadCodes) {
  // Yes and No both send a request here, so only other results, such as a dismissed form, stop.
  // With five devices of which two are flagged, Yes unticks the two and sends three, while No
  // sends all five.
  if (result != nim_comp::kMsgBtnYes && result != nim_comp::kMsgBtnNo) return;
  const std::vector<std::string>* chosen = &allPadCodes;
  if (result == nim_comp::kMsgBtnYes) {
    GlobalData& data = GlobalData::instance();
    {
      auto tables = data.devices();
      batch_new_device::untickFlagged(*tables, data.shownPadIds());
    }
    // The ticks were changed in the tables only, so the select-all box, the cards and the group
    // list are brought in line by these three calls.
    updateSelectAllState();
    layoutCardGrid(true);
    EventBus<>::instance().post("EVENT_UPDATE_GROUP_LIST");
    chosen = &unflaggedPadCodes;
  }
  // When every chosen device is flagged, Yes leaves an empty list and no request goes out.
  if (!chosen->empty()) sendBatchNewEquipment(*chosen);
}

void MainForm::sendBatchNewEquipment(const std::vector<std::string>& padCodes) {
  auto weak = GetWeakFlag();
  context_.http->http_post(
      context_.url("/volcano/batchNewEquipment"), batch_new_device::newEquipmentBody(padCodes),
      [weak, this](const Json::Value&) {
        // The reply body is not read: success just reloads the device list. The weak flag is
        // checked when the step runs, so a reply that comes after the window has closed does not
        // touch it.
        nbase::PostTask(0, nbase::WeakCallback(weak, [this] { reqPadInfoAllList(false); }));
      },
      [weak, this](int, const std::wstring& message) {
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, message] {
                          showLoadingTips(false);
                          ops_ui::showTipBox(GetHWND(), message);
                        }));
      },
      false, nullptr);
}

bool MainForm::onBatchChangeRegionClick() {
  if (isSyncBlockingOperation()) return true;
  reportClick("PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_BATCH_CHANGE_REGION");
  GlobalData& data = GlobalData::instance();
  std::vector<std::int32_t> ids;
  {
    auto tables = data.devices();
    ids = batch_new_device::selectedIds(*tables, data.shownPadIds());
  }
  if (ids.empty()) {
    ops_ui::showTipBox(GetHWND(), kNewDeviceNoneSelected);
    return true;
  }
  // The ids are equipment ids, not the pad codes that the new device request uses.
  reqBatchZoneChangeZoneList(ids);
  return true;
}

void MainForm::reqBatchZoneChangeZoneList(const std::vector<std::int32_t>& ids) {
  auto weak = GetWeakFlag();
  context_.http->http_post(
      context_.url("/userEquipment/getBatchZoneChangeZoneList"), batch_new_device::zoneListBody(ids),
      [weak, this](const Json::Value&) {
        nbase::PostTask(0, nbase::WeakCallback(weak, [this] { openBatchChangeRegionForm(); }));
      },
      [weak, this](int, const std::wstring& message) {
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, message] { ops_ui::showTipBox(GetHWND(), message); }));
      },
      false, nullptr);
}

void MainForm::openBatchChangeRegionForm() {
  auto* form = new BatchChangeRegionForm(*context_.http, context_.apiBase);
  // The window has to be created before it can be centred and shown over this one.
  form->Create(GetHWND(), L"BatchChangeRegionForm", kNewDeviceDialogStyle, 0);
  form->CenterWindow();
  form->ShowModalFake(GetHWND());
}
