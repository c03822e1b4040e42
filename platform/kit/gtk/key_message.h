#pragma once
// Windows key messages from X key events: the message, the virtual key and the lParam bits
// (repeat count 1, scan code, extended flag, Alt context, previous state, transition).
#include "platform/kit/win_messages.h"

namespace ui::gtk {

struct KeyMessage {
  UINT message = WM_NULL;  // WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN or WM_SYSKEYUP
  WPARAM vk = 0;           // generic for Shift, Ctrl and Alt, as Windows reports them
  int side_vk = 0;         // side-aware, for the key state
  LPARAM lparam = 0;
};

// keyval and hardware keycode of the GDK event; alt_down: Alt held (without Ctrl);
// was_down: the key was already down (auto-repeat).
KeyMessage MakeKeyMessage(unsigned keyval, unsigned keycode, bool press, bool alt_down, bool was_down);

// The WM_CHAR code of a key that the input method did not turn into text: control characters
// (Enter 13, Backspace 8, Tab 9, Escape 27, Ctrl+letter 1..26) and printable characters.
// 0 when the key types nothing.
unsigned CharOfKey(unsigned keyval, bool ctrl_down);

}  // namespace ui::gtk
