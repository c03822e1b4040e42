#pragma once
// Reads one value of an INI file the way the profile-string reader of the original platform
// does: section and key names ignore case, blanks around names and values are trimmed, a value
// in matching double quotes loses its quotes, and at most maxUtf16Units UTF-16 units are kept.
#include <cstddef>
#include <filesystem>
#include <string>

namespace kavo {

std::string readIniValue(const std::filesystem::path& file, const std::string& section, const std::string& key,
                         const std::string& defaultValue, std::size_t maxUtf16Units);

}  // namespace kavo
