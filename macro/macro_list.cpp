/*
 * Builds macro entries from the cloud reply or from the record folder and provides the path,
 * order, download and export rules for them. Both sources give the same entry type: cloudId -1 and
 * isLocal mark a file from disk, and an empty path marks a cloud name that cannot be a file name.
 */
#include "macro/macro_list.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "core/json_utils.h"
#include "core/text_encoding.h"
#include "macrofile/evr_file_info.h"
#include "macrofile/evr_format.h"

bool isPlainMacroName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  // The length 3 is given because the set ends in a NUL; without it the string would stop there
  // and NUL would not be looked for.
  return name.find_first_of(std::wstring(L"/\\\0", 3)) == std::wstring::npos;
}

std::filesystem::path macroFilePath(const std::filesystem::path& folder, const std::wstring& name) {
  if (!isPlainMacroName(name)) return {};
  return folder / (utils::wideToUtf8(name) + ".evr");
}

std::filesystem::path macroPathOf(const EvrFileInfo& entry) {
  return std::filesystem::path(utils::wideToUtf8(entry.path));
}

MacroEntries macroEntriesFromReply(const Json::Value& reply, const std::filesystem::path& folder) {
  MacroEntries entries;
  if (jsonInt(reply, "code") != 200) return entries;
  const Json::Value& data = jsonMember(reply, "data");
  if (!data.isObject()) return entries;
  const Json::Value& rows = jsonMember(data, "pageData");
  if (!rows.isArray()) return entries;
  for (const auto& row : rows) {
    if (!row.isObject()) continue;
    auto entry = std::make_shared<EvrFileInfo>();
    entry->cloudId = jsonInt(row, "id");
    entry->name = utils::utf8ToWide(jsonString(row, "name"));
    entry->link = utils::utf8ToWide(jsonString(row, "link"));
    // Multiplied in 64 bits before narrowing; 90 seconds become 90000 ms.
    entry->durationMs = static_cast<std::uint32_t>(jsonInt64(row, "timeSeconds") * 1000);
    entry->path = utils::utf8ToWide(macroFilePath(folder, entry->name).string());
    entry->isLocal = false;
    entries.push_back(entry);
  }
  return entries;
}

MacroEntries scanLocalMacros(const std::filesystem::path& folder) {
  MacroEntries entries;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return entries;
  // The error code form of the increment keeps a read failure from throwing; the entries found so
  // far are returned.
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    std::error_code statusError;
    if (!it->is_regular_file(statusError) || statusError) continue;
    const std::filesystem::path& path = it->path();
    if (path.extension() != ".evr") continue;
    auto entry = std::make_shared<EvrFileInfo>();
    entry->name = utils::utf8ToWide(path.stem().string());
    entry->path = utils::utf8ToWide(path.string());
    entry->durationMs = readEvrDuration(path);
    entry->cloudId = -1;
    entry->isLocal = true;
    entries.push_back(entry);
  }
  return entries;
}

void sortMacroRecords(MacroEntries& entries) {
  // A stable sort, because local entries all share the id -1 and should keep their scan order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a->cloudId < b->cloudId; });
}

MacroEntries macrosToDownload(const MacroEntries& entries) {
  MacroEntries missing;
  for (const auto& entry : entries) {
    if (!entry || entry->path.empty() || entry->link.empty()) continue;
    std::error_code error;
    // Only a definite absence counts as missing; when the check itself fails, the entry is not
    // fetched.
    if (!std::filesystem::exists(macroPathOf(*entry), error) && !error) {
      // A copy, so that later changes to the listed entry do not reach the download list.
      missing.push_back(std::make_shared<EvrFileInfo>(*entry));
    }
  }
  return missing;
}

std::wstring formatMacroDuration(std::uint32_t durationMs) {
  const std::uint32_t seconds = durationMs / 1000;
  wchar_t text[32];
  // Part seconds are dropped: 3725999 ms is 3725 s and gives "1:02:05".
  std::swprintf(text, 32, L"%u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

std::filesystem::path freeExportPath(const std::filesystem::path& folder, const std::wstring& name) {
  const std::string base = utils::wideToUtf8(name);
  std::filesystem::path target = folder / (base + ".evr");
  std::error_code error;
  // With a.evr and a(1).evr present the result is a(2).evr. The name is only found free, not
  // reserved, and a failing check also ends the search.
  for (int k = 1; std::filesystem::exists(target, error); ++k) {
    target = folder / (base + "(" + std::to_string(k) + ").evr");
  }
  return target;
}
