// Stepping from a phone window to the next or previous device of the card order: the
// window hands its placement to the target's record, closes, and the target opens once it is gone.
#include "core/device_helpers.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/pad_info.h"
#include "devices/phone_windows.h"
#include "phone/pad_form_qir.h"
#include "phone/pad_form_switch.h"
#include "platform/kit/components/toast.h"
#include "telemetry/launch_state_tracker.h"

namespace {

void notify(int equipmentId, const std::wstring& text) {
  EventBus<int, std::wstring, int>::instance().post("EVENT_UPLOAD_UPDATE", equipmentId, text, 2000);
}

}  // namespace

void PadFormQir::below() { switchTo(false); }

void PadFormQir::upper() { switchTo(true); }

std::shared_ptr<PadInfo> prepareSwitchTarget(ui::Window* window, const std::shared_ptr<PadInfo>& pad, int portrait,
                                             bool previous) {
  LaunchStateTracker::instance().setFunctionPoint(previous ? "PC_CLICK_CLOUD_MACHINE_PREV_DEVICE"
                                                           : "PC_CLICK_CLOUD_MACHINE_NEXT_DEVICE");
  GlobalData& data = GlobalData::instance();
  if (data.viewState() && data.viewState()->syncRunning == 1) {
    nim_comp::Toast::ShowToast(L"同步操作过程中，不支持该功能", 2000, window->GetHWND());
    return nullptr;
  }
  if (!pad) return nullptr;
  const int equipmentId = pad->equipmentId;
  const auto control = utils::findAdjacentPadControl(pad, previous);
  const auto target = utils::findAdjacentPadInfo(pad, previous);
  if (!control || !target) {
    notify(equipmentId, L"切换异常，未找到当前设备");
    return nullptr;
  }
  if (target->padCode == pad->padCode) {
    notify(equipmentId, previous ? L"已是第一台" : L"已是最后一台");
    return nullptr;
  }
  target->switchSourcePadCode = pad->padCode;
  target->openedBySwitch = true;
  target->pinnedOnTop = pad->pinnedOnTop;
  target->qualityLevel = pad->qualityLevel;
  target->switchOrientation = portrait;
  if (window->IsWindow()) {
    const ui::UiRect rect = window->GetPos();
    target->switchWindowLeft = rect.left;
    target->switchWindowTop = rect.top;
    target->hasSwitchWindowPos = true;
  } else {
    target->switchWindowLeft = -1;
    target->switchWindowTop = -1;
    target->hasSwitchWindowPos = false;
  }
  if (previous) pad->largeWindowOpen = false;
  return target;
}

void PadFormQir::switchTo(bool previous) {
  const auto target = prepareSwitchTarget(this, m_padInfo, portrait, previous);
  if (!target) return;
  // Appended, so a completion stored earlier (a batch operation waiting for this window) still runs.
  appendCompletion([this, target] { openTargetPad(target); });
  Close(1);
}

void PadFormQir::openTargetPad(const std::shared_ptr<PadInfo>& target) {
  m_padInfo = target;
  target->largeWindowOpen = true;
  openPhoneWindowBySupplier(target);
}
