/*
 * Scans from the left and returns at the first usable character: "1ab" gives "A", "12" gives an
 * empty string.
 */
#include "shell/shortcut_key.h"

#include <cwctype>

std::wstring normaliseShortcutKey(const std::wstring& text) {
  for (wchar_t c : text) {
    if (c == L'\u2191' || c == L'\u2193' || c == L'\u2190' || c == L'\u2192') return std::wstring(1, c);
    if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z')) return std::wstring(1, static_cast<wchar_t>(std::towupper(c)));
  }
  return {};
}
