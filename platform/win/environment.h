#pragma once
// Environment variables as wide text.
#include <cstdint>

namespace win {

// Copies the variable's value and a terminating 0 into buffer when both fit in size characters
// and returns the value's length; otherwise returns the size needed, terminator included. A
// missing variable returns 0 with ERROR_ENVVAR_NOT_FOUND as the last error (win/last_error.h).
std::uint32_t GetEnvironmentVariableW(const wchar_t* name, wchar_t* buffer, std::uint32_t size);

}  // namespace win
