#pragma once
// INI files with the private-profile rules the settings of the program rely on.
#include <string>
#include <vector>

#include "core/write_failure.h"
#include "platform/win/atomic_file.h"

namespace utils {

// The value, cut to 255 UTF-16 units; "" when the file, section or key is missing.
std::wstring readIni(const std::wstring& file, const std::wstring& section, const std::wstring& key);
// Creates the file and the section when missing; a failed write keeps the old file and says why.
WriteFailure writeIni(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                      const std::wstring& value);

struct IniValue {
  std::wstring section;
  std::wstring key;
  std::wstring value;
};
// Sets them all with one replacement of the file, as writeIni would one by one; writes nothing
// when the file holds them already.
WriteFailure writeIniValues(const std::wstring& file, const std::vector<IniValue>& values,
                            FileDurability durability = FileDurability::kDisk);

}  // namespace utils
