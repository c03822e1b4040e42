#pragma once
// The previous/next-device shortcut keys: one upper-case letter or one arrow character.
#include <string>

// The first letter (upper-cased) or arrow ("↑" "↓" "←" "→") of the text, or empty.
std::wstring normaliseShortcutKey(const std::wstring& text);
