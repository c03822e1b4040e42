// The key handling every phone window shares: the AltGr filter (AltGr arrives as a left Ctrl
// followed at once by a right Alt with the same time) and the key capture of the key-mapping
// editor. UI thread.
#include "keymap/key_capture.h"
#include "phone/pad_form_base.h"
#include "platform/kit/key_messages.h"

namespace {

constexpr WPARAM kVkControl = 17, kVkLeftControl = 162, kVkMenu = 18;
constexpr LPARAM kExtendedBit = 1 << 24;

bool isKeyDown(UINT message) { return message == WM_KEYDOWN || message == WM_SYSKEYDOWN; }

}  // namespace

bool PadFormBase::isAltGrPhantomCtrl(UINT message, WPARAM wParam, LPARAM lParam) {
  if ((wParam != kVkControl && wParam != kVkLeftControl) || (lParam & kExtendedBit)) return false;
  if (isKeyDown(message)) {
    ui::QueuedKeyMessage next;
    altGrCtrlPending = ui::PeekKeyMessage(GetHWND(), &next) && isKeyDown(next.message) && next.wParam == kVkMenu &&
                       (next.lParam & kExtendedBit) && next.time == ui::GetMessageTime();
    return altGrCtrlPending;
  }
  if (message == WM_KEYUP || message == WM_SYSKEYUP) {
    const bool pending = altGrCtrlPending;
    altGrCtrlPending = false;
    return pending;
  }
  return false;
}

bool PadFormBase::captureKeymapKey(UINT message, WPARAM wParam, LPARAM lParam) {
  if (isAltGrPhantomCtrl(message, wParam, lParam)) return true;
  return macro_keys::captureKeymapKey(*this, message, wParam, lParam);
}
