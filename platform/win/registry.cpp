/*
 * Answers a registry string lookup by matching the root and names against the one supported value,
 * then trying two machine id files in turn. Whatever does not match, or cannot be read as an id,
 * yields an empty optional.
 */
#include "platform/win/registry.h"

#include <glib.h>

#include <cctype>
#include <fstream>

namespace win {
namespace {

bool SameName(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    wchar_t x = a[i] < 128 ? static_cast<wchar_t>(g_ascii_tolower(static_cast<char>(a[i]))) : a[i];
    wchar_t y = b[i] < 128 ? static_cast<wchar_t>(g_ascii_tolower(static_cast<char>(b[i]))) : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::optional<std::wstring> MachineGuidFromFile(const std::filesystem::path& machine_id_file) {
  std::ifstream in(machine_id_file);
  std::string id;
  // Extraction skips leading blanks and stops at the next one, so the newline after the id does
  // not count towards the 32.
  if (!(in >> id) || id.size() != 32) return std::nullopt;
  std::wstring guid;
  for (size_t i = 0; i < id.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(id[i]))) return std::nullopt;
    // Dashes go in before digits 8, 12, 16 and 20, counted from zero, which gives groups of 8, 4,
    // 4, 4 and 12.
    if (i == 8 || i == 12 || i == 16 || i == 20) guid.push_back(L'-');
    guid.push_back(static_cast<wchar_t>(std::tolower(static_cast<unsigned char>(id[i]))));
  }
  return guid;
}

std::optional<std::wstring> RegQueryString(RegistryRoot root, std::wstring_view key,
                                           std::wstring_view value) {
  if (root == RegistryRoot::kLocalMachine && SameName(key, L"SOFTWARE\\Microsoft\\Cryptography") &&
      SameName(value, L"MachineGuid")) {
    if (auto guid = MachineGuidFromFile("/etc/machine-id")) return guid;
    return MachineGuidFromFile("/var/lib/dbus/machine-id");
  }
  return std::nullopt;
}

}  // namespace win
