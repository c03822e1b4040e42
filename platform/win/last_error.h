#pragma once
// The calling thread's last error of the calls of this layer that report one (GDI, the
// environment), with the Windows codes they use.
#include <cstdint>

namespace win {

inline constexpr std::uint32_t ERROR_SUCCESS = 0;
inline constexpr std::uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_ENVVAR_NOT_FOUND = 203;

std::uint32_t GetLastError();
void SetLastError(std::uint32_t code);

}  // namespace win
