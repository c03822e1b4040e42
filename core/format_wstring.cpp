/*
 * Formats into a fixed buffer of 260 wide characters, one of them for the terminating null; a null
 * format gives an empty text.
 */
#include "core/format_wstring.h"

#include <cstdarg>
#include <cwchar>

std::wstring FormatWString(const wchar_t* format, ...) {
  if (!format) return {};
  wchar_t buffer[260] = {};
  va_list args;
  va_start(args, format);
  const int written = std::vswprintf(buffer, 260, format, args);
  va_end(args);
  if (written < 0 || written > 259) return format;
  return std::wstring(buffer, static_cast<std::size_t>(written));
}
