// Stepping from a phone window to the next or previous device of the card order: the window
// hands its placement to the target's record, closes, and the target opens once it is gone.
#include "core/device_helpers.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "devices/phone_windows.h"
#include "phone/pad_form_bd.h"
#include "phone/pad_form_qir.h"
#include "platform/kit/components/toast.h"
#include "telemetry/launch_state_tracker.h"

namespace {

void notify(int equipmentId, const std::wstring& text) {
  EventBus<int, std::wstring, int>::instance().post("EVENT_UPLOAD_UPDATE", equipmentId, text, 2000);
}

}  // namespace

void PadFormQir::below() { switchTo(false); }

void PadFormQir::upper() { switchTo(true); }

std::shared_ptr<PadInfo> PadFormBase::prepareSwitch(bool previous) {
  LaunchStateTracker::instance().setFunctionPoint(previous ? "PC_CLICK_CLOUD_MACHINE_PREV_DEVICE"
                                                           : "PC_CLICK_CLOUD_MACHINE_NEXT_DEVICE");
  GlobalData& data = GlobalData::instance();
  if (data.viewState() && data.viewState()->syncRunning == 1) {
    nim_comp::Toast::ShowToast(L"同步操作过程中，不支持该功能", 2000, GetHWND());
    return nullptr;
  }
  const std::shared_ptr<PadInfo> m_padInfo = windowPad();
  if (!m_padInfo) return nullptr;
  const int equipmentId = m_padInfo->equipmentId;
  const auto control = utils::findAdjacentPadControl(m_padInfo, previous);
  const auto target = utils::findAdjacentPadInfo(m_padInfo, previous);
  if (!control || !target) {
    notify(equipmentId, L"切换异常，未找到当前设备");
    return nullptr;
  }
  if (target->padCode == m_padInfo->padCode) {
    notify(equipmentId, previous ? L"已是第一台" : L"已是最后一台");
    return nullptr;
  }
  target->switchSourcePadCode = m_padInfo->padCode;
  target->openedBySwitch = true;
  target->pinnedOnTop = m_padInfo->pinnedOnTop;
  target->qualityLevel = m_padInfo->qualityLevel;
  target->switchOrientation = isPortrait() ? 1 : 0;
  if (IsWindow()) {
    const ui::UiRect rect = GetPos();
    target->switchWindowLeft = rect.left;
    target->switchWindowTop = rect.top;
    target->hasSwitchWindowPos = true;
  } else {
    target->switchWindowLeft = -1;
    target->switchWindowTop = -1;
    target->hasSwitchWindowPos = false;
  }
  if (previous) m_padInfo->largeWindowOpen = false;
  return target;
}

void PadFormQir::switchTo(bool previous) {
  const std::shared_ptr<PadInfo> target = prepareSwitch(previous);
  if (!target) return;
  // Appended, so a completion stored earlier (a batch operation waiting for this window) still runs.
  appendCompletion([this, target] { openTargetPad(target); });
  Close(1);
}

void PadFormBD::below() {
  kavo::info("############ below input");
  switchTo(false);
}

void PadFormBD::upper() { switchTo(true); }

void PadFormBD::switchTo(bool previous) {
  const std::shared_ptr<PadInfo> target = prepareSwitch(previous);
  if (!target) return;
  // Appended, so a completion stored earlier (a batch operation waiting for this window) still runs.
  appendCompletion([target] { openTargetPad(target); });
  Close(1);
}

void PadFormBD::openTargetPad(const std::shared_ptr<PadInfo>& target) {
  target->largeWindowOpen = true;
  openPhoneWindowBySupplier(target);
}

void PadFormQir::openTargetPad(const std::shared_ptr<PadInfo>& target) {
  m_padInfo = target;
  target->largeWindowOpen = true;
  openPhoneWindowBySupplier(target);
}
