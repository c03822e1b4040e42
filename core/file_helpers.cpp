/*
 * Reads and writes INI values through the private-profile functions, turning wide paths into UTF-8
 * and error numbers into WriteFailure. Reading has no failure result of its own: a missing value
 * and an empty one both give "".
 */
#include "core/file_helpers.h"

#include <filesystem>

#include "platform/win/profile.h"
#include "platform/win/wide_text.h"

namespace utils {
namespace {

// Counts the terminating null, which leaves 255 for the value.
constexpr size_t kValueBufferChars = 256;

// Paths hold UTF-8 bytes on this system.
std::filesystem::path pathOf(const std::wstring& file) { return win::WideToUtf8(file); }

}  // namespace

std::wstring readIni(const std::wstring& file, const std::wstring& section, const std::wstring& key) {
  return win::GetPrivateProfileStringW(section, key, L"", kValueBufferChars, pathOf(file));
}

WriteFailure writeIni(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                      const std::wstring& value) {
  int error = 0;
  if (win::WritePrivateProfileStringW(section, key, value, pathOf(file), &error)) return WriteFailure::kNone;
  // The error number is used only after the write has reported failure; success returns above
  // without looking at it.
  return writeFailureOfErrno(error);
}

WriteFailure writeIniValues(const std::wstring& file, const std::vector<IniValue>& values,
                            FileDurability durability) {
  std::vector<win::ProfileEntry> entries;
  entries.reserve(values.size());
  for (const IniValue& v : values) entries.push_back({v.section, v.key, v.value});
  int error = 0;
  if (win::WritePrivateProfileStringsW(entries, pathOf(file), &error, durability)) return WriteFailure::kNone;
  return writeFailureOfErrno(error);
}

}  // namespace utils
