/*
 * Finds one key by scanning the file from the top on each call, with nothing cached. An unreadable
 * file, a missing section and a missing key all leave the default in place, and the default goes
 * through the same length cut as a value that was found.
 */
#include "core/ini_reader.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "core/text_encoding.h"

namespace kavo {
namespace {

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

std::string readIniValue(const std::filesystem::path& file, const std::string& section, const std::string& key,
                         const std::string& defaultValue, std::size_t maxUtf16Units) {
  std::ifstream in(file, std::ios::binary);
  std::string value = defaultValue;
  if (in) {
    std::string line;
    bool inSection = false;
    bool first = true;
    while (std::getline(in, line)) {
      // A UTF-8 byte order mark left in place would stand before the '[' and hide a section header
      // on the first line.
      if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
      first = false;
      const std::string text = trim(line);
      if (text.empty() || text[0] == ';') continue;
      if (text[0] == '[') {
        const auto close = text.find(']');
        // For "[ Main ]" close is 7, so six characters are taken and trimmed to "Main". A header
        // without ']' ends the current section.
        inSection = close != std::string::npos && equalsIgnoreCase(trim(text.substr(1, close - 1)), section);
        continue;
      }
      if (!inSection) continue;
      const auto eq = text.find('=');
      if (eq == std::string::npos || !equalsIgnoreCase(trim(text.substr(0, eq)), key)) continue;
      // Trimming comes before unquoting, so blanks inside the quotes survive.
      value = trim(text.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      break;
    }
  }
  return utils::wideToUtf8(utils::truncateUtf16Units(utils::utf8ToWide(value), maxUtf16Units));
}

}  // namespace kavo
