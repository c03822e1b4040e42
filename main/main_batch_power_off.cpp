// Batch power-off ("stop billing") of the more menu: the refusals, the Android 8 warning, the
// server's check of the cloud space a backup takes, the backup questions and the request.
// The devices that pass the first checks are the ones powered off, whatever is ticked while the
// questions are open. Questions on the UI thread; replies post their step to it, bound here.
#include "core/event_bus.h"
#include "core/format_wstring.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/pad_info.h"
#include "main/main_form.h"
#include "net/http_manager.h"
#include "ops/batch_selection.h"
#include "ops/ops_notices.h"
#include "platform/base/thread_registry.h"

bool MainForm::onBatchStopRenewalClick() {
  if (isSyncBlockingOperation()) return true;
  reportClick("PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_STOP_RENEWAL");
  confirmBatchStopBilling();
  return true;
}

// Picks one of three routes: a refusal, the single Android 8 question, or the server check
// followed by the backup questions. The ids are copied into every callback, which is what ties the
// final request to the devices checked here.
void MainForm::confirmBatchStopBilling() {
  batch_ops::Pads pads;
  {
    auto tables = GlobalData::instance().devices();
    pads = batch_ops::selectedPads(*tables, GlobalData::instance().shownPadIds());
  }
  if (const auto refusal = batch_ops::refusalFor(batch_ops::Command::PowerOff, pads)) {
    showBatchRefusal(refusal->text, refusal->toast);
    return;
  }
  const std::vector<std::int32_t> ids = batch_ops::equipmentIds(pads);
  // One Android 8 device is enough to take the whole batch down the route without backup: with one
  // among ten, Yes powers off all ten with backup set to false.
  const bool android8 = std::any_of(pads.begin(), pads.end(), [](const auto& pad) { return batch_ops::isAndroid8(*pad); });
  if (android8) {
    ops_ui::showQuestion(GetHWND(), L"系统提示", L"因安卓版本不同，安卓8云手机将不会备份数据，确定批量停止计费？", L"停止计费",
                         L"取消", ToWeakCallback([this, ids](nim_comp::MsgBoxRet result, bool) {
                           if (result == nim_comp::kMsgBtnYes) reqBatchPadTurnOff(false, ids);
                         }));
    return;
  }
  // Each way out of the request has to hide this again: both follow-up questions do so first, and
  // the failure step below does it before its message.
  showLoadingTips(true);
  const std::weak_ptr<void> weak = GetWeakFlag();
  context_.http->http_post(
      context_.url("/kcCloudOper/batchPadTurnOffCheck"), batch_ops::idListBody("equipmentIdList", ids),
      [weak, this, ids](const Json::Value& reply) {
        // Read here, on the worker; only the numbers travel to the UI thread.
        const int code = jsonInt(reply, "code");
        const double size = jsonDouble(jsonMember(reply, "data"), "dataSizeUsed");
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, code, size, ids] {
                          // Code 1026 comes through the success callback, not the failure one, so
                          // it is told apart here. Any other code that arrives this way leads to
                          // the normal backup question.
                          if (code == 1026) onBackupSpaceInsufficient(size, ids);
                          else askBackupBeforePowerOff(size, ids);
                        }));
      },
      [weak, this](int, const std::wstring& message) {
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, message] {
                          showLoadingTips(false);
                          ops_ui::showTipBox(GetHWND(), message);
                        }));
      },
      true);
}

void MainForm::askBackupBeforePowerOff(double sizeGb, const std::vector<std::int32_t>& equipmentIds) {
  showLoadingTips(false);
  const std::wstring content =
      FormatWString(L"备份会占用（%0.2fGB）云空间,下次开机系统配置和应用不会丢。关机超过7天，备份数据会被清除", sizeGb);
  // The buttons read "back up" and "do not back up", so No is a real choice and not a cancel. Both
  // go to the same handler.
  ops_ui::showQuestion(GetHWND(), L"是否备份系统后关机？", content, L"备份", L"不备份",
                       ToWeakCallback([this, equipmentIds](nim_comp::MsgBoxRet result, bool) {
                         confirmPowerOffWithoutBackup(result, equipmentIds);
                       }));
}

// Despite its name this takes both answers. Yes powers off with a backup at once; No asks a second
// time, because the data will be lost; any other result leaves the devices running.
void MainForm::confirmPowerOffWithoutBackup(nim_comp::MsgBoxRet result, const std::vector<std::int32_t>& equipmentIds) {
  if (result == nim_comp::kMsgBtnYes) {
    reqBatchPadTurnOff(true, equipmentIds);
    return;
  }
  if (result != nim_comp::kMsgBtnNo) return;
  ops_ui::showQuestion(GetHWND(), L"系统提示", L"您选择了不备份数据，数据将会丢失无法找回，是否继续？", L"确定", L"取消",
                       ToWeakCallback([this, equipmentIds](nim_comp::MsgBoxRet answer, bool) {
                         if (answer == nim_comp::kMsgBtnYes) reqBatchPadTurnOff(false, equipmentIds);
                       }));
}

void MainForm::onBackupSpaceInsufficient(double sizeGb, const std::vector<std::int32_t>& equipmentIds) {
  showLoadingTips(false);
  const std::wstring content = FormatWString(
      L"抱歉，由于您的云空间不足，当前云机备份需要占用%0.2fGB，无法进行备份处理！您可以选择“删除备份”或“拓展/扩容空间”后再进行备份！",
      sizeGb);
  ops_ui::showQuestion(GetHWND(), L"系统提示", content, L"拓展空间", L"直接停止",
                       ToWeakCallback([this, equipmentIds](nim_comp::MsgBoxRet result, bool) {
                         // Yes only posts the event for more space and powers nothing off, so the
                         // user has to start the command again afterwards. No powers off without a
                         // backup straight away, with no second question.
                         if (result == nim_comp::kMsgBtnYes) EventBus<int>::instance().post("EVENT_EXPAND_SPACE", 1);
                         else if (result == nim_comp::kMsgBtnNo) reqBatchPadTurnOff(false, equipmentIds);
                       }));
}

// All routes end here. Backup is true only after Yes to the backup question. The list reload is
// handed over as the follow-up step, so the new device states come from the server and are not set
// by hand.
void MainForm::reqBatchPadTurnOff(bool backup, const std::vector<std::int32_t>& equipmentIds) {
  sendBatchCommand("/kcCloudOper/batchPadTurnOff", batch_ops::powerOffBody(equipmentIds, backup), true,
                   [this] { reqPadInfoAllList(false); });
}
