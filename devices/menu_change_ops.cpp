// Change of machine, region, device and configuration, and renewal, from the device menu.
#include <memory>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "devices/card_notices.h"
#include "devices/menu_base.h"
#include "devices/menu_windows.h"
#include "devices/phone_windows.h"
#include "net/http_manager.h"
#include "platform/base/thread_registry.h"

namespace {

// The cvmStatus value at which a change of machine or region is refused.
constexpr int kBanned = 112;

}  // namespace

void MenuBase::onChangeMachine() {
  const std::shared_ptr<PadInfo> pad = padInfoHolder();
  if (!pad) return;
  if (pad->cvmStatus == kBanned) {
    showRefusal(L"该设备已经被封禁，无法操作");
    return;
  }
  if (isPhoneWindowOpen(pad)) {
    showRefusal(L"云机播放窗口已打开，请关闭窗口后换机");
    return;
  }
  const bool whiteUser = GlobalData::instance().readUser([](const UserInfo& user) { return user.baiduReplacementWhiteUser; });
  // Both conditions are needed: a device of supplier type "1" whose user lacks the flag still gets
  // the warning that all data will be erased.
  const bool recoverable = pad->supplierType == "1" && whiteUser;
  confirmExchangeInWindow(getOwnerHwnd(), recoverable,
                          recoverable ? L"当前设备支持换机自动恢复数据，请选择是否自动恢复数据？"
                                      : L"当前设备换机后，将会清空云机全部数据，无法恢复，确定进行换机？",
                          weakFlag.ToWeakCallback([this](bool confirmed, bool keepData) {
                            // The answer arrives later, so reqPadExchange() fetches the device
                            // afresh and returns if there is none.
                            if (confirmed) reqPadExchange(keepData);
                          }));
}

void MenuBase::reqPadExchange(bool keepData) {
  const std::shared_ptr<PadInfo> pad = padInfoHolder();
  if (!pad) return;
  const std::string padCode = pad->padCode;
  Json::Value body(Json::objectValue);
  body["equipmentId"] = pad->equipmentId;
  body["whetherNormalReplace"] = true;
  body["holdDataFlag"] = keepData;
  kavo::debug("reqPadExchange equipmentId={} supplierType={} holdDataFlag={}", pad->equipmentId, pad->supplierType,
              keepData);
  // The prompt goes on the record as it was at the request, whatever the owner holds later.
  auto prompt = weakFlag.ToWeakCallback([pad, padCode] {
    // The prompt is stored before the events go out, so a listener that reacts to them already
    // finds it on the record.
    pad->setOperationPrompt(1, padCode);
    EventBus<std::vector<int>>::instance().post("EVENT_UPDATE_PAD_OPERATION_PROMPT", std::vector<int>{pad->equipmentId});
    EventBus<>::instance().post("EVENT_REQ_PADINFOLIST");
  });
  // Supplier type "4" has its own replacement address; the body is the same for both. The reply
  // only posts the prompt, which then runs on the UI thread.
  postOperation(pad->supplierType == "4" ? "/kcCloudOper/replacementLocal" : "/kcCloudOper/replacement",
                jsonToString(body), [prompt](const Json::Value&) { nbase::PostTask(0, prompt); });
}

void MenuBase::onChangeRegion() {
  reportClick("PC_CLICK_CLOUD_MACHINE_CONTEXT_MENU_CHANGE_REGION");
  const std::shared_ptr<PadInfo> pad = padInfoHolder();
  if (!pad) return;
  if (pad->cvmStatus == kBanned) {
    showRefusal(L"该设备已经被封禁，无法操作");
    return;
  }
  // A device without a sign expiry (below 1) and with status 1 has to be shut down first. With
  // expiry 0, status 1 stops here and any other status passes.
  if (pad->signExpirationTimeTamp < 1 && pad->status == 1) {
    showToast(L"计时设备在换区前需要先停止计费(关机)");
    return;
  }
  // The permission is tested last, so the ban and billing messages appear even when the change is
  // not allowed. A missing permission ends the call silently.
  if (!findOperateInfo(operateInfos, "zoneChangeOpType").canClick) return;
  reqZoneChangeEquipment();
}

void MenuBase::reqZoneChangeEquipment() {
  if (!padInfoHolder()) return;
  auto open = weakFlag.ToWeakCallback([this] { openChangeRegionForm(); });
  auto failed = weakFlag.ToWeakCallback([this](const std::wstring& message) { showRequestError(message); });
  http_.http_get(
      apiUrl("/userEquipment/getZoneChangeEquipment?equipmentId=%d", padInfoHolder()->equipmentId),
      [open](const Json::Value&) { nbase::PostTask(0, open); },
      [failed](int, const std::wstring& message) { nbase::PostTask(0, [failed, message] { failed(message); }); });
}

void MenuBase::openChangeRegionForm() {
  // Runs after the server's answer, by which time the owner may have lost its device.
  const std::shared_ptr<PadInfo> pad = padInfoHolder();
  if (!pad) return;
  changeRegionInWindow(getOwnerHwnd(), pad, http_, apiBase_);
}

void MenuBase::onChangeDevice() {
  const std::shared_ptr<PadInfo> pad = padInfoHolder();
  // This item depends on the permission "changeConfig", whereas onChangeConfig() tests
  // "upOrDownConfig"; the two are easy to mix up.
  if (!pad || !findOperateInfo(operateInfos, "changeConfig").canClick) return;
  if (isPhoneWindowOpen(pad)) {
    showRefusal(L"云机播放窗口已打开，请关闭窗口后更换设备");
    return;
  }
  // Listeners receive the device, configuration and goods ids in this order. All three are ints,
  // so a swap would compile unnoticed.
  EventBus<int, int, int>::instance().post("EVENT_UPDATE_MACHINE", pad->equipmentId, pad->configId, pad->goodId);
}

void MenuBase::onChangeConfig() {
  const std::shared_ptr<PadInfo> pad = padInfoHolder();
  if (!pad || !findOperateInfo(operateInfos, "upOrDownConfig").canClick) return;
  if (isPhoneWindowOpen(pad)) {
    showRefusal(L"云机播放窗口已打开，请关闭窗口后更换配置");
    return;
  }
  // The id travels as text here. Each argument list is a separate EventBus type, so a listener has
  // to subscribe on the std::string one.
  EventBus<std::string>::instance().post("EVENT_UPDATE_CONFIG", std::to_string(pad->equipmentId));
}

void MenuBase::onRenew() {
  const std::shared_ptr<PadInfo> pad = padInfoHolder();
  if (!pad) return;
  // Renewal checks neither the permissions nor an open phone window; holding a device is enough.
  EventBus<int, int, int>::instance().post("EVENT_RENEW_MACHINE", pad->equipmentId, pad->configId, pad->goodId);
}
