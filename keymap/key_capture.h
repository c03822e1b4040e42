#pragma once
// Named keys for the key widgets while the key-mapping editor is open: the phone windows' key
// capture hands each key message here before the focused control sees it. UI thread.
#include "platform/kit/win_messages.h"

namespace ui {
class Window;
}

namespace macro_keys {

// True (message taken) for the messages of a named key (Esc, Tab, Space, the modifiers, F1 to
// F12) while a key widget holds the focus: its key-down sets that widget's key. Any other key
// passes on to the focused control (letters and digits then arrive as typed text).
bool captureKeymapKey(ui::Window& window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace macro_keys
