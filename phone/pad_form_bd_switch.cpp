// Stepping from the Baidu phone window to the next or previous device: the window hands its
// placement to the target's record, closes, and the target's window opens once this one is gone.
#include "core/log.h"
#include "core/pad_info.h"
#include "devices/phone_windows.h"
#include "phone/pad_form_bd.h"
#include "phone/pad_form_switch.h"

void PadFormBD::below() {
  kavo::info("############ below input");
  switchTo(false);
}

void PadFormBD::upper() { switchTo(true); }

void PadFormBD::switchTo(bool previous) {
  const auto target = prepareSwitchTarget(this, m_padInfo, portrait, previous);
  if (!target) return;
  // Appended, so a completion stored earlier (a batch operation waiting for this window) still runs.
  appendCompletion([this, target] { openTargetPad(target); });
  Close(1);
}

void PadFormBD::openTargetPad(const std::shared_ptr<PadInfo>& target) {
  m_padInfo = target;
  target->largeWindowOpen = true;
  openPhoneWindowBySupplier(target);
}
