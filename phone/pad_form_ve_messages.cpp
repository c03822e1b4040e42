// The Volcano phone window's messages: dispatch, timers, aspect-locked sizing, the wheel zoom,
// the size handler and the loading overlay's layout.
#include "phone/pad_form_ve.h"

LRESULT PadFormVE::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  LRESULT result = 0;
  if (handleKeyMessage(uMsg, wParam, lParam, result)) {
    bHandled = true;
    return result;
  }
  return PadFormBase::HandleMessage(uMsg, wParam, lParam, bHandled);
}

LRESULT PadFormVE::OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  return PadFormBase::OnSize(uMsg, wParam, lParam, bHandled);
}
