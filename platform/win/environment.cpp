/*
 * Looks the name up as UTF-8 and hands the value back wide; a null name counts as a missing
 * variable.
 */
#include "platform/win/environment.h"

#include <cstdlib>
#include <string>

#include "platform/win/last_error.h"
#include "platform/win/wide_text.h"

namespace win {

std::uint32_t GetEnvironmentVariableW(const wchar_t* name, wchar_t* buffer, std::uint32_t size) {
  const char* value = name ? std::getenv(WideToUtf8(name).c_str()) : nullptr;
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  const std::wstring wide = Utf8ToWide(value);
  const auto length = static_cast<std::uint32_t>(wide.size());
  // The terminator needs a place too: a 3-character value with size 3 returns 4 and leaves the
  // buffer untouched.
  if (!buffer || length >= size) return length + 1;
  wide.copy(buffer, length);
  buffer[length] = L'\0';
  SetLastError(ERROR_SUCCESS);
  return length;
}

}  // namespace win
