#pragma once
// Windows private-profile (INI) files. Files are UTF-8 text; section and key names match
// without regard to ASCII case, surrounding blanks are ignored and a value wrapped in matching
// quotes loses them, as the Windows reader does. Safe to call from any thread.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/atomic_file.h"

namespace win {

// The value of key in section, or def when the file, section or key is missing. The result is
// cut to buffer_chars - 1 UTF-16 units, like the Windows call with a buffer of that size.
std::wstring GetPrivateProfileStringW(std::wstring_view section, std::wstring_view key,
                                      std::wstring_view def, size_t buffer_chars,
                                      const std::filesystem::path& file);

// Sets key in section, creating the file (not its folder) and the section when missing; other
// lines stay as they were. The file is replaced atomically, and left alone when it holds the
// value already. False when it cannot be written, with the errno in error when given.
bool WritePrivateProfileStringW(std::wstring_view section, std::wstring_view key,
                                std::wstring_view value, const std::filesystem::path& file, int* error = nullptr);

struct ProfileEntry {
  std::wstring_view section;
  std::wstring_view key;
  std::wstring_view value;
};
// Sets each entry as WritePrivateProfileStringW does, in order, with one replacement of the file.
bool WritePrivateProfileStringsW(const std::vector<ProfileEntry>& entries, const std::filesystem::path& file,
                                 int* error = nullptr, FileDurability durability = FileDurability::kDisk);

}  // namespace win
