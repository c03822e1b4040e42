/*
 * Lets the user move one device to another region and submits the change. Opening the window
 * starts two independent requests, one for the device's present place and one for the regions on
 * offer; the province list then drives the node list, and the node list drives the OK button. A
 * submit marks the device with a prompt, has its large windows closed and posts the task, and each
 * failure takes the prompt back. Work on the window goes through weak callbacks, while the prompt
 * is handled through the shared pad, so it is settled even after the window has gone.
 */
#include "ops/change_region_form.h"

#include "core/device_helpers.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/string_utils.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "net/http_manager.h"
#include "ops/ops_notices.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/scroll_box.h"

namespace {

// The same number as the promptKind of regionChangeKind, so single and batch region changes mark
// devices with the same kind of prompt.
constexpr int kRegionPrompt = 2;

void postRegionPromptEvent(std::int32_t equipmentId) {
  EventBus<std::vector<int>>::instance().post("EVENT_UPDATE_PAD_OPERATION_PROMPT", std::vector<int>{equipmentId});
}

// Shown after "ID：": the pad code cut to its supplier's short number.
std::wstring displayCode(const PadInfo& pad) {
  const auto& config = GlobalData::instance().commonConfig();
  // Without a loaded configuration the full pad code is shown.
  return utils::utf8ToWide(config ? config->displayPadCode(pad.supplierType, pad.padCode) : pad.padCode);
}

}  // namespace

ChangeRegionForm::ChangeRegionForm(std::shared_ptr<PadInfo> pad, HttpManager& http, std::string apiBase)
    : pad_(std::move(pad)), http_(http), apiBase_(std::move(apiBase)) {}

void ChangeRegionForm::InitWindow() {
  provinceList_ = dynamic_cast<ui::ListBox*>(FindControl(L"listbox_province"));
  zoneList_ = dynamic_cast<ui::ListBox*>(FindControl(L"listbox_zone"));
  saveData_ = dynamic_cast<ui::CheckBox*>(FindControl(L"chk_save_data"));
  okButton_ = dynamic_cast<ui::Button*>(FindControl(L"btn_ok"));
  if (okButton_) {
    // Stays disabled until showSelectedZone finds a valid node.
    okButton_->SetEnabled(false);
    okButton_->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      onOkClick();
      return true;
    }));
  }
  if (auto* cancel = FindControl(L"btn_cancel")) {
    cancel->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      Close(1);
      return true;
    }));
  }
  // The buttons are wired before this test, so a window without a device can still be cancelled.
  // Everything below dereferences pad_.
  if (!pad_) return;
  if (auto* id = dynamic_cast<ui::Label*>(FindControl(L"label_current_id"))) id->SetText(L"ID：" + displayCode(*pad_));
  if (auto* zone = dynamic_cast<ui::Label*>(FindControl(L"label_current_zone"))) zone->SetText(utils::utf8ToWide(pad_->dcName));
  reqZoneChangeEquipment();
  reqZoneChangeZoneList();
}

LRESULT ChangeRegionForm::OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // Marking the message as handled keeps the window open while a submit runs. Code that closes it
  // after a submit must therefore call setBusy(false) first.
  if (busy_) {
    bHandled = true;
    return 0;
  }
  return nim_comp::WindowEx::OnClose(uMsg, wParam, lParam, bHandled);
}

void ChangeRegionForm::showMessage(const std::wstring& title, const std::wstring& content) {
  ops_ui::showBox(GetHWND(), title, content);
}

void ChangeRegionForm::reqZoneChangeEquipment() {
  // The HTTP callbacks touch the window only by posting these weak callbacks to thread 0, where
  // they do nothing if the window has been destroyed.
  auto show = ToWeakCallback([this](const CurrentDevice& device) { showCurrentDevice(device); });
  auto refused = ToWeakCallback([this](const std::wstring& message) { showMessage(L"系统提示", message); });
  http_.http_get(
      apiBase_ + "/userEquipment/getZoneChangeEquipment?equipmentId=" + std::to_string(pad_->equipmentId),
      [show](const Json::Value& reply) {
        const Json::Value& data = jsonMember(reply, "data");
        // Filled by position, so the order of these reads must follow the order of the members of
        // CurrentDevice. The strings are copied out because the reply is only a reference.
        const CurrentDevice device{jsonText(data, "goodMonthName"), jsonText(data, "configIconUrl"),
                                   jsonText(data, "zoneId"), jsonText(data, "dc")};
        nbase::PostTask(0, [show, device] { show(device); });
      },
      [refused](int, const std::wstring& message) { nbase::PostTask(0, [refused, message] { refused(message); }); },
      true);
}

void ChangeRegionForm::reqZoneChangeZoneList() {
  auto fill = ToWeakCallback([this](std::vector<ZoneInfo> provinces) { fillProvinceList(std::move(provinces)); });
  auto refused = ToWeakCallback([this](const std::wstring& message) { showMessage(L"系统提示", message); });
  http_.http_get(
      apiBase_ + "/userEquipment/getZoneChangeZoneList?equipmentId=" + std::to_string(pad_->equipmentId),
      [fill](const Json::Value& reply) {
        auto provinces = zones::parseZoneList(jsonMember(reply, "data"));
        nbase::PostTask(0, [fill, provinces = std::move(provinces)] { fill(provinces); });
      },
      [refused](int, const std::wstring& message) { nbase::PostTask(0, [refused, message] { refused(message); }); },
      true);
}

void ChangeRegionForm::showCurrentDevice(const CurrentDevice& device) {
  // Kept for later decisions: which province is the present one, whether keeping the data is
  // offered, and whether the chosen target is where the device already is.
  current_ = device;
  if (auto* name = dynamic_cast<ui::Label*>(FindControl(L"label_current_name"))) name->SetText(utils::utf8ToWide(device.planName));
}

void ChangeRegionForm::fillProvinceList(std::vector<ZoneInfo> provinces) {
  provinces_ = std::move(provinces);
  if (!provinceList_ || !zoneList_) return;
  provinceList_->RemoveAll();
  zoneList_->RemoveAll();
  // The indices are reset together with the rows. An index left from the old list could otherwise
  // point at a wrong region in the new provinces_, or past its end.
  provinceIndex_ = -1;
  zoneIndex_ = -1;
  updateOkButton(false);
  for (const ZoneInfo& zone : provinces_) {
    // The flag is true only for the present region of a device whose supplierType is "2".
    zones::addProvinceRow(provinceList_, zone, pad_->supplierType == "2" && zone.zoneId == current_.zoneId);
  }
  if (provinces_.empty()) {
    if (auto* label = dynamic_cast<ui::Label*>(FindControl(L"label_zone_name"))) label->SetText(L"暂无可更换区域");
    return;
  }
  provinceIndex_ = 0;
  provinceList_->SelectItem(0, false, true);
  // Called directly because on the first fill the select handler is not attached yet.
  fillZoneList();
  // The list control outlives its rows, so the handler is attached once. Attaching it on every
  // fill would run fillZoneList several times for one click.
  if (!provinceSelectAttached_) {
    provinceSelectAttached_ = true;
    provinceList_->AttachEvent(ui::kEventSelect, ToWeakCallback([this](ui::EventArgs*) {
      provinceIndex_ = provinceList_->GetCurSel();
      fillZoneList();
      return true;
    }));
  }
}

void ChangeRegionForm::fillZoneList() {
  zoneList_->RemoveAll();
  zoneIndex_ = -1;
  updateOkButton(false);
  // Also covers a selection index of -1; the label then shows that no region is available and OK
  // stays disabled.
  if (provinceIndex_ < 0 || provinceIndex_ >= static_cast<int>(provinces_.size())) {
    showSelectedZone();
    return;
  }
  const ZoneInfo& province = provinces_[provinceIndex_];
  // Keeping the data is offered only within the present region and for supplierType "2". The box
  // is then shown already ticked; choosing another province hides and unticks it.
  const bool keep = province.zoneId == current_.zoneId && pad_->supplierType == "2";
  if (saveData_) {
    saveData_->SetFadeVisible(keep);
    saveData_->Selected(keep, false);
  }
  for (const ZoneNode& node : province.nodes) zones::addNodeRow(zoneList_, node);
  // The first node is preselected, so a province with nodes can be submitted without a further
  // click. zoneIndex_ is set by hand because the handler below may not be attached yet.
  if (!province.nodes.empty()) {
    zoneIndex_ = 0;
    zoneList_->SelectItem(0, false, true);
  }
  showSelectedZone();
  if (!province.nodes.empty() && !zoneSelectAttached_) {
    zoneSelectAttached_ = true;
    zoneList_->AttachEvent(ui::kEventSelect, ToWeakCallback([this](ui::EventArgs*) {
      zoneIndex_ = zoneList_->GetCurSel();
      showSelectedZone();
      return true;
    }));
  }
}

// Guards every use of the two indices as subscripts. The province index is tested first because
// the node test already uses it; a province without nodes is never valid.
bool ChangeRegionForm::hasValidSelection() const {
  return provinceIndex_ >= 0 && provinceIndex_ < static_cast<int>(provinces_.size()) && zoneIndex_ >= 0 &&
         zoneIndex_ < static_cast<int>(provinces_[provinceIndex_].nodes.size());
}

void ChangeRegionForm::showSelectedZone() {
  auto* label = dynamic_cast<ui::Label*>(FindControl(L"label_zone_name"));
  if (hasValidSelection()) {
    if (label) label->SetText(utils::utf8ToWide(provinces_[provinceIndex_].nodes[zoneIndex_].dcName));
    updateOkButton(true);
  } else {
    updateOkButton(false);
    if (label) label->SetText(L"暂无可更换区域");
  }
}

void ChangeRegionForm::updateOkButton(bool enable) {
  // A running submit overrides any selection, so picking another node meanwhile cannot enable the
  // button again.
  if (okButton_) okButton_->SetEnabled(enable && !busy_);
}

void ChangeRegionForm::setBusy(bool busy) {
  // Set before updateOkButton, which reads it.
  busy_ = busy;
  updateOkButton(hasValidSelection());
  ShowLoadingTips(busy);
}

void ChangeRegionForm::onOkClick() {
  if (!hasValidSelection()) {
    showMessage(L"系统提示", L"暂无可更换的目标区域，请稍后重试。");
    return;
  }
  const ZoneInfo& province = provinces_[provinceIndex_];
  // Both the region and the node must be equal for the target to count as unchanged. Another node
  // of the same region, say dc "b" instead of "a", is submitted.
  if (province.zoneId == current_.zoneId && province.nodes[zoneIndex_].dc == current_.dc) {
    // Posted so that the click handler returns before the box is shown.
    nbase::PostTask(0, ToWeakCallback([this] { showMessage(L"操作提示", L"目标区域与当前区域相同，无需进行换区操作。"); }));
    return;
  }
  onSubmitClick();
}

void ChangeRegionForm::onSubmitClick() {
  // A second barrier besides the disabled button: a repeated call would otherwise create a second
  // task for the device.
  if (busy_) {
    kavo::info("RegionChange submit ignored mode=single reason=request-in-flight");
    return;
  }
  if (!hasValidSelection()) return;
  setBusy(true);
  // A hidden or missing box counts as not ticked, so data is kept only when the user could see the
  // choice.
  const bool holdData = saveData_ && saveData_->IsVisible() && saveData_->IsSelected();
  // Copied now, because the selection may change before the large windows have closed and the
  // request is sent.
  const std::string targetDc = provinces_[provinceIndex_].nodes[zoneIndex_].dc;
  const std::string padCode = pad_->padCode;
  // Shown before anything is sent. Every rollback below passes this same copy of the pad code, so
  // the prompt is cleared under the code it was set with.
  pad_->setOperationPrompt(kRegionPrompt, padCode);
  postRegionPromptEvent(pad_->equipmentId);
  // The prompt is rolled back even when the window has gone before the phone window closed.
  auto pad = pad_;
  auto submit = ToWeakCallback([this, holdData, targetDc, padCode] { reqAddZoneChangeTask(holdData, targetDc, padCode); });
  // The weak callback does nothing when the window is gone and does not tell its caller, so the
  // flag is tested separately to choose between submitting and rolling back.
  std::weak_ptr<void> alive = GetWeakFlag();
  const bool closing = utils::closeLargeWindowsForRegionChange({pad_->equipmentId}, [submit, alive, pad, padCode] {
    if (!alive.expired()) {
      submit();
    } else if (pad->clearOperationPrompt(kRegionPrompt, padCode)) {
      postRegionPromptEvent(pad->equipmentId);
    }
  });
  // A false result means the change cannot go ahead because a recording is running. Prompt and
  // busy state are undone here, and the user can try again after ending the recording.
  if (!closing) {
    pad_->clearOperationPrompt(kRegionPrompt, padCode);
    postRegionPromptEvent(pad_->equipmentId);
    setBusy(false);
    ops_ui::showToast(GetHWND(), L"正在录制中，请先结束录制", 2000);
  }
}

void ChangeRegionForm::reqAddZoneChangeTask(bool holdData, const std::string& targetDc, const std::string& padCode) {
  Json::Value body(Json::objectValue);
  body["equipmentId"] = pad_->equipmentId;
  body["holdDataFlag"] = holdData;
  body["targetDc"] = targetDc;
  const std::string requestId = utils::createGuidString();
  const std::int64_t startMs = utils::getTimeInMilliseconds();
  kavo::info("RegionChange submit requestId={} mode=single equipmentCount=1 equipmentId={} supplierType={} configId={} "
             "holdData={} targetDc={}",
             requestId, pad_->equipmentId, pad_->supplierType, pad_->configId, holdData, targetDc);
  // The prompt follows the reply whether or not the window still lives; the window only gives
  // its buttons back, closes or tells the refusal.
  auto pad = pad_;
  auto accepted = ToWeakCallback([this] {
    // Must come before Close, since OnClose refuses while busy_ is set.
    setBusy(false);
    Close(1);
  });
  // A server refusal is told with its message; a transport failure silently.
  auto refused = ToWeakCallback([this](bool tell, const std::wstring& message) {
    setBusy(false);
    if (tell) showMessage(L"系统提示", message);
  });
  http_.http_post(
      apiBase_ + "/userEquipment/addZoneChangeTask", jsonToString(body),
      [pad, padCode, accepted, requestId, startMs](const Json::Value& reply) {
        kavo::info("RegionChange response requestId={} mode=single result=accepted code={} elapsedMs={}", requestId,
                   jsonInt(reply, "code"), utils::getTimeInMilliseconds() - startMs);
        nbase::PostTask(0, [pad, padCode, accepted] {
          // Set again on acceptance, so the device carries the prompt even if it was cleared while
          // the request was under way.
          pad->setOperationPrompt(kRegionPrompt, padCode);
          postRegionPromptEvent(pad->equipmentId);
          accepted();
          // Asks for a fresh device list. It does not depend on accepted, so it happens even when
          // the window has already gone.
          EventBus<>::instance().post("EVENT_REQ_PADINFOLIST");
        });
      },
      [pad, padCode, refused, requestId, startMs](int code, const std::wstring& message) {
        kavo::error("RegionChange response requestId={} mode=single result=request-failed code={} messageLength={} elapsedMs={}",
                    requestId, code, message.size(), utils::getTimeInMilliseconds() - startMs);
        nbase::PostTask(0, [pad, padCode, refused, message] {
          pad->clearOperationPrompt(kRegionPrompt, padCode);
          postRegionPromptEvent(pad->equipmentId);
          refused(true, message);
        });
      },
      false,
      [pad, padCode, refused, requestId, startMs](int code) {
        kavo::error("RegionChange response requestId={} mode=single result=transport-failed code={} elapsedMs={}",
                    requestId, code, utils::getTimeInMilliseconds() - startMs);
        nbase::PostTask(0, [pad, padCode, refused] {
          pad->clearOperationPrompt(kRegionPrompt, padCode);
          postRegionPromptEvent(pad->equipmentId);
          // The window stays open with OK available again, so the user can retry; only the box is
          // left out.
          refused(false, L"");
        });
      });
}
