/*
 * Converts between UTF-8 and wide text and measures wide text in UTF-16 units. Neither conversion
 * reports failure: what is not a valid code point becomes U+FFFD.
 */
#include "platform/win/wide_text.h"

#include <glib.h>

namespace win {

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    // GLib returns -1 for an invalid sequence and -2 for one cut off by the end of the text; both
    // are replaced byte by byte.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out.push_back(0xFFFD);  // invalid byte: replace and go on
      ++p;
      continue;
    }
    out.push_back(static_cast<wchar_t>(c));
    p = g_utf8_next_char(p);
  }
  return out;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  char buf[6];
  for (wchar_t c : text) {
    gunichar u = static_cast<gunichar>(c);
    if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) u = 0xFFFD;
    out.append(buf, g_unichar_to_utf8(u, buf));
  }
  return out;
}

size_t Utf16Length(std::wstring_view text) {
  size_t n = 0;
  for (wchar_t c : text) n += static_cast<unsigned>(c) > 0xFFFF ? 2 : 1;
  return n;
}

std::wstring TruncateUtf16(std::wstring_view text, size_t max_units) {
  size_t units = 0;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    size_t w = static_cast<unsigned>(text[i]) > 0xFFFF ? 2 : 1;
    // With max_units 2, the letter a followed by U+1F600 gives 1 + 2 = 3, so only the a is kept.
    if (units + w > max_units) break;
    units += w;
  }
  return std::wstring(text.substr(0, i));
}

}  // namespace win
