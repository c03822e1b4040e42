// The Baidu phone window's steps to the next or previous device (the base's switch): stepping up
// marks this device's window shut, and the final message goes on with the target's record.
#include "core/log.h"
#include "phone/pad_form_bd.h"

void PadFormBD::below() {
  kavo::info("############ below input");
  switchTo(false, portrait, true);
}

void PadFormBD::upper() { switchTo(true, portrait, true); }

void PadFormBD::openTargetPad(const std::shared_ptr<PadInfo>& target) {
  m_padInfo = target;
  PadFormBase::openTargetPad(target);
}
