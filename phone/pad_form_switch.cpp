// Stepping from a phone window to the next or previous device of the card order: the window
// hands its placement to the target's record, closes, and the target opens once it is gone.
#include "core/device_helpers.h"
#include "core/event_bus.h"
#include "core/pad_info.h"
#include "devices/phone_windows.h"
#include "phone/pad_form_base.h"
#include "telemetry/launch_state_tracker.h"

void PadFormBase::switchTo(bool previous, int portraitNow, bool upperClosesRecord) {
  LaunchStateTracker::instance().setFunctionPoint(previous ? "PC_CLICK_CLOUD_MACHINE_PREV_DEVICE"
                                                           : "PC_CLICK_CLOUD_MACHINE_NEXT_DEVICE");
  if (groupSyncRunning()) {
    showToast(L"同步操作过程中，不支持该功能");
    return;
  }
  if (!m_padInfo) return;
  const int equipmentId = m_padInfo->equipmentId;
  const auto notify = [equipmentId](const std::wstring& text) {
    EventBus<int, std::wstring, int>::instance().post("EVENT_UPLOAD_UPDATE", equipmentId, text, 2000);
  };
  const auto control = utils::findAdjacentPadControl(m_padInfo, previous);
  const auto target = utils::findAdjacentPadInfo(m_padInfo, previous);
  if (!control || !target) {
    notify(L"切换异常，未找到当前设备");
    return;
  }
  if (target->padCode == m_padInfo->padCode) {
    notify(previous ? L"已是第一台" : L"已是最后一台");
    return;
  }
  target->switchSourcePadCode = m_padInfo->padCode;
  target->openedBySwitch = true;
  target->pinnedOnTop = m_padInfo->pinnedOnTop;
  target->qualityLevel = m_padInfo->qualityLevel;
  target->switchOrientation = portraitNow;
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
  if (previous && upperClosesRecord) m_padInfo->largeWindowOpen = false;
  // Appended, so a completion stored earlier (a batch operation waiting for this window) still runs.
  appendCompletion([this, target] { openTargetPad(target); });
  Close(1);
}

void PadFormBase::openTargetPad(const std::shared_ptr<PadInfo>& target) {
  target->largeWindowOpen = true;
  openPhoneWindowBySupplier(target);
}
