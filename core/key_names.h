#pragma once
// Key names of the key-mapping editor and of the previous/next-device hot keys, and the Ctrl
// state the phone windows test. UI thread.
#include <cstdint>
#include <string>

#include "platform/kit/win_messages.h"

namespace utils {

// The name of the key of a key-down message: "ESC", "TAB", "SPACE", "LSHIFT"... "RALT", the
// arrows "←" "↑" "→" "↓", "F1".."F12", else the low byte of the code as one character.
std::string keyNameFromMessage(WPARAM virtualKey, LPARAM lParam);
// The names a focused key-mapping button captures: the modifiers, ESC, TAB, SPACE, F1..F12.
bool isAllowedHotkeyName(const std::string& name);
// The virtual key of a one-letter name (either case) or an arrow; 0 for anything else.
int virtualKeyOfName(const std::string& name);
// Whether Ctrl is down. Side-aware, a side passed as ignored does not count.
bool isCtrlDown(bool sideAware, bool ignoreLeft, bool ignoreRight);

}  // namespace utils
