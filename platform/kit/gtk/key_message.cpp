/*
 * Translates one X key event into the parts of a Windows key message, and a keyval into its
 * character code. The keyval picks the virtual key, and the scan code steps in when it gives none;
 * a missing scan code is then looked up from that virtual key. The two functions share no state.
 */
#include "platform/kit/gtk/key_message.h"

#include <gdk/gdk.h>

#include "platform/win/key_map.h"
#include "platform/win/virtual_keys.h"

namespace ui::gtk {

KeyMessage MakeKeyMessage(unsigned keyval, unsigned keycode, bool press, bool alt_down, bool was_down) {
  KeyMessage out;
  win::ScanCode scan = win::ScanCodeOfX11Keycode(keycode);
  int vk = win::VirtualKeyOfKeyval(keyval);
  if (vk == 0) vk = win::VirtualKeyOfScanCode(scan);
  out.side_vk = vk;
  out.vk = static_cast<WPARAM>(win::GenericVirtualKey(vk));
  if (scan.code == 0) scan = win::ScanCodeOfVirtualKey(vk);

  // Alt itself and F10 (VK_F1 + 9) count as system keys even when alt_down is false.
  const bool sys = alt_down || out.vk == static_cast<WPARAM>(win::VK_MENU) ||
                   out.vk == static_cast<WPARAM>(win::VK_F1 + 9);
  out.message = press ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  DWORD bits = 1 | (scan.code << 16);
  if (scan.extended) bits |= 1u << 24;
  if (alt_down) bits |= 1u << 29;
  // A release sets bit 30 whatever was_down says: releasing plain scan code 0x1E without Alt gives
  // 0xC01E0001.
  if (!press || was_down) bits |= 1u << 30;
  if (!press) bits |= 1u << 31;
  out.lparam = static_cast<LPARAM>(bits);
  return out;
}

unsigned CharOfKey(unsigned keyval, bool ctrl_down) {
  switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      return 13;
    case GDK_KEY_BackSpace:
      return 8;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
      return 9;
    case GDK_KEY_Escape:
      return 27;
    default:
      break;
  }
  guint32 c = gdk_keyval_to_unicode(keyval);
  if (ctrl_down) {
    // Ctrl+C gives 'c' - 'a' + 1 = 3, and the upper-case keyval gives the same.
    if (c >= 'a' && c <= 'z') return c - 'a' + 1;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 1;
    return 0;
  }
  return c >= 0x20 && c != 0x7F ? c : 0;
}

}  // namespace ui::gtk
