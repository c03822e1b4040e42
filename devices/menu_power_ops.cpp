// Restart, factory reset and power off and on, from the device menu.
#include "core/device_helpers.h"
#include "core/event_bus.h"
#include "core/format_wstring.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "devices/card_notices.h"
#include "devices/menu_base.h"
#include "net/http_manager.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/windows_manager.h"

namespace {

// Types "2" and "4" share the deferred follow-up after a restart or reset. Only "4" also has its
// own request paths, so "2" posts to /padManage/padReboot and still ends in onRebootAccepted.
bool isVolcano(const std::string& supplierType) { return supplierType == "2" || supplierType == "4"; }

// What a restart or reset keeps of the device for its follow-up, as it was at the request.
struct Target {
  int equipmentId = 0;
  std::string supplierType;
  std::string padCode;
};

// A null policy leaves resourcePolicy out of the body altogether, which is how reqPadReset calls
// it. With code "A1" and policy "1" the result holds padCodes ["A1"] and resourcePolicy "1".
std::string padCodesBody(const std::string& padCode, const char* policy) {
  Json::Value body(Json::objectValue);
  body["padCodes"].append(padCode);
  if (policy) body["resourcePolicy"] = policy;
  return jsonToString(body);
}

std::string idListBody(int equipmentId) {
  Json::Value body(Json::objectValue);
  body["equipmentIdList"].append(equipmentId);
  return jsonToString(body);
}

}  // namespace

void MenuBase::reqPadReboot(bool alternatePolicy, const std::string& padCode) {
  // The record is read once, here, and its values are copied into target. The reply comes later,
  // when the menu may hold another record, and must act on the device that was asked for.
  const std::shared_ptr<PadInfo> pad = padInfoHolder();
  Target target{pad ? pad->equipmentId : 0, pad ? pad->supplierType : std::string(), padCode};
  const char* path = target.supplierType == "4" ? "/padManage/padLocalReboot" : "/padManage/padReboot";
  // The weak callback does nothing once the menu is gone. The reply handler holds it and target
  // rather than this, so a late reply cannot reach a destroyed menu.
  auto accepted = weakFlag.ToWeakCallback([this, target] {
    onRebootAccepted(target.equipmentId, target.supplierType, target.padCode);
  });
  postOperation(path, padCodesBody(padCode, alternatePolicy ? "2" : "1"), [target, accepted](const Json::Value&) {
    kavo::debug("MenuBase::reqPadReboot success padCode={} supplierType={}", target.padCode, target.supplierType);
    // The Volcano follow-up is posted to thread 0 and refreshes the list itself at its end; the
    // other types need only the refresh. The two branches keep it to one refresh per reply.
    if (isVolcano(target.supplierType)) nbase::PostTask(0, accepted);
    else refreshDeviceList();
  });
}

void MenuBase::confirmFactoryReset() {
  devices_ui::askBox(getOwnerHwnd(), L"系统提示", L"是否确定恢复出厂设置", L"确认", L"取消",
                     weakFlag.ToWeakCallback([this](nim_comp::MsgBoxRet ret, bool) {
                       // The record is looked up again when the answer comes, because it may have
                       // gone while the box was open. Every answer but Yes leaves the device as it
                       // is.
                       if (ret == nim_comp::kMsgBtnYes && padInfoHolder()) reqPadReset(padInfoHolder()->padCode);
                     }));
}

void MenuBase::reqPadReset(const std::string& padCode) {
  const std::shared_ptr<PadInfo> pad = padInfoHolder();
  Target target{pad ? pad->equipmentId : 0, pad ? pad->supplierType : std::string(), padCode};
  const char* path = target.supplierType == "4" ? "/padManage/localPadReset" : "/padManage/padReset";
  auto accepted = weakFlag.ToWeakCallback([this, target] {
    onResetAccepted(target.equipmentId, target.supplierType, target.padCode);
  });
  postOperation(path, padCodesBody(padCode, nullptr), [target, accepted](const Json::Value&) {
    kavo::debug("MenuBase::reqPadReset success padCode={} supplierType={}", target.padCode, target.supplierType);
    // This branch returns because onResetAccepted ends with its own refresh; falling through would
    // ask for the list twice.
    if (isVolcano(target.supplierType)) {
      nbase::PostTask(0, accepted);
      return;
    }
    if (target.supplierType == "7") {
      // Only the id goes into the task, so the follow-up runs even if the menu has closed by then.
      // The list refresh below does not wait for it.
      const int id = target.equipmentId;
      nbase::PostTask(0, [id] { finishQiracoreReset(id); });
    }
    refreshDeviceList();
  });
}

void MenuBase::onRebootAccepted(int equipmentId, const std::string& supplierType, const std::string& padCode) {
  stopPreviewForCloudOperation(equipmentId, supplierType, padCode, "reboot");
  // The event carries the id, type and code kept from the request, and the operation's name tells
  // a restart from a reset.
  EventBus<int, std::string, std::string, std::string>::instance().post("EVENT_VOLCANO_CLOUD_OPERATION_FAST_POLL",
                                                                        equipmentId, supplierType, padCode, "reboot");
  refreshDeviceList();
}

void MenuBase::onResetAccepted(int equipmentId, const std::string& supplierType, const std::string& padCode) {
  stopPreviewForCloudOperation(equipmentId, supplierType, padCode, "factory-reset");
  EventBus<int, std::string, std::string, std::string>::instance().post(
      "EVENT_VOLCANO_CLOUD_OPERATION_FAST_POLL", equipmentId, supplierType, padCode, "factory-reset");
  refreshDeviceList();
}

void MenuBase::finishQiracoreReset(int equipmentId) {
  // Looks the record up afresh by id and skips the marking when it has gone; the window below is
  // closed either way.
  if (std::shared_ptr<PadInfo> pad = GlobalData::instance().devices()->findPad(equipmentId)) {
    utils::markPadStopped(pad);
  }
  bool sessionPresent = false;
  {
    auto controls = GlobalData::instance().padControls();
    sessionPresent = controls->count(equipmentId) != 0;
  }
  // A Qiracore session is never part of a batch preview: there is no preview batch to leave.
  if (sessionPresent) kavo::debug("MenuBase::finishQiracoreReset equipmentId={} no batch preview", equipmentId);
  if (auto* window =
          nim_comp::WindowsManager::GetInstance()->GetWindow(L"PadFormQir", std::to_wstring(equipmentId))) {
    window->Close(1);
  }
}

void MenuBase::stopPreviewForCloudOperation(int equipmentId, const std::string& supplierType,
                                            const std::string& padCode, const std::string& operation) {
  std::shared_ptr<PadInfo> pad = GlobalData::instance().devices()->findPad(equipmentId);
  // The id alone does not prove that this is still the device asked for, so its type and code must
  // also match the ones kept from the request.
  if (!pad || pad->supplierType != supplierType || pad->padCode != padCode) {
    kavo::info("MenuBase cloud-operation preview stop skipped operation={} equipmentId={} identityChanged=true",
               operation, equipmentId);
    return;
  }
  bool present = false;
  {
    auto controls = GlobalData::instance().padControls();
    present = controls->count(equipmentId) != 0;
  }
  if (!present) {
    kavo::info("MenuBase cloud-operation preview stop skipped operation={} equipmentId={} controlPresent=false",
               operation, equipmentId);
    return;
  }
  // The Volcano session, the only one that takes a phone out of its batch preview, is not built
  // yet; every session present is another backend's.
  kavo::info("MenuBase cloud-operation preview stop skipped operation={} equipmentId={} volcanoControl=false",
             operation, equipmentId);
}

void MenuBase::reqPowerOffCheck(int equipmentId) {
  auto checked = weakFlag.ToWeakCallback([this](int code, double size) { onPowerOffCheck(code, size); });
  postOperation("/kcCloudOper/batchPadTurnOffCheck", idListBody(equipmentId), [checked](const Json::Value& reply) {
    // Plain values are taken out of the reply here, and only those travel to thread 0, where the
    // prompt opens. The weak callback drops them if the menu has gone.
    const int code = jsonInt(reply, "code");
    const double size = jsonDouble(jsonMember(reply, "data"), "dataSizeUsed");
    nbase::PostTask(0, [checked, code, size] { checked(code, size); });
  });
}

void MenuBase::onPowerOffCheck(int code, double sizeGb) {
  // Code 1026 is the reply for too little cloud space; every other code leads to the backup
  // question.
  if (code == 1026) promptSpaceForBackup(sizeGb);
  else promptBackupBeforeShutdown(sizeGb);
}

void MenuBase::promptBackupBeforeShutdown(double sizeGb) {
  devices_ui::askBox(
      getOwnerHwnd(), L"是否备份系统后关机？",
      FormatWString(L"备份会占用（%0.2fGB）云空间,下次开机系统配置和应用不会丢。关机超过7天，备份数据会被清除", sizeGb),
      L"备份", L"不备份", weakFlag.ToWeakCallback([this](nim_comp::MsgBoxRet ret, bool) {
        // There are three outcomes: Yes powers off with a backup, No asks once more because the
        // data will be lost, and any other result does nothing.
        if (!padInfoHolder()) return;
        if (ret == nim_comp::kMsgBtnYes) {
          reqPowerOff(padInfoHolder()->equipmentId, true);
        } else if (ret == nim_comp::kMsgBtnNo) {
          devices_ui::askBox(getOwnerHwnd(), L"系统提示", L"您选择了不备份数据，数据将会丢失无法找回，是否继续？", L"确定",
                             L"取消", weakFlag.ToWeakCallback([this](nim_comp::MsgBoxRet sure, bool) {
                               if (sure == nim_comp::kMsgBtnYes && padInfoHolder()) {
                                 reqPowerOff(padInfoHolder()->equipmentId, false);
                               }
                             }));
        }
      }));
}

void MenuBase::promptSpaceForBackup(double sizeGb) {
  devices_ui::askBox(getOwnerHwnd(), L"系统提示",
                     FormatWString(L"抱歉，由于您的云空间不足，当前云机备份需要占用%0.2fGB，无法进行备份处理！您可以选择“直接停止”或“拓展空间”后再进行备份！",
                                   sizeGb),
                     L"拓展空间", L"直接停止", weakFlag.ToWeakCallback([this](nim_comp::MsgBoxRet ret, bool) {
                       if (ret == nim_comp::kMsgBtnYes) {
                         // Choosing more space only posts the event and sends no power-off. No
                         // powers off without a backup and without a second question.
                         EventBus<int>::instance().post("EVENT_EXPAND_SPACE", 1);
                       } else if (ret == nim_comp::kMsgBtnNo && padInfoHolder()) {
                         reqPowerOff(padInfoHolder()->equipmentId, false);
                       }
                     }));
}

void MenuBase::reqPowerOff(int equipmentId, bool backup) {
  // One flag sets both backup fields, so they never differ. Nothing is asked here: callers must
  // have the user's answer first.
  Json::Value body(Json::objectValue);
  body["equipmentIdList"].append(equipmentId);
  body["backupFlag"] = backup;
  body["pcBackupFlag"] = backup;
  postOperation("/kcCloudOper/batchPadTurnOff", jsonToString(body), [](const Json::Value&) { refreshDeviceList(); });
}

void MenuBase::onPowerOn() {
  reportClick("PC_CLICK_CLOUD_MACHINE_CONTEXT_MENU_POWER_ON");
  if (padInfoHolder()) reqPowerOn(padInfoHolder()->equipmentId);
}

void MenuBase::reqPowerOn(int equipmentId) {
  Json::Value body(Json::objectValue);
  body["equipmentIdList"].append(equipmentId);
  body["backUpFileId"] = "";
  body["restoreIfNeed"] = false;
  postOperation("/kcCloudOper/newBatchStartEquipment", jsonToString(body),
                [](const Json::Value&) { refreshDeviceList(); });
}
