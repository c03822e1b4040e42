#pragma once
// The shared macro list as both of its sources feed it: the cloud list's reply and the ".evr"
// files placed directly in the record folder. A name becomes a file name only when it is a
// plain name; other entries are listed without a local path and so never touch the disk.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Json {
class Value;
}
class EvrFileInfo;

using MacroEntries = std::vector<std::shared_ptr<EvrFileInfo>>;

// Not empty, not "." or "..", and without "/", "\\" or NUL.
bool isPlainMacroName(const std::wstring& name);
// folder / (name + ".evr"); empty when the name is not plain.
std::filesystem::path macroFilePath(const std::filesystem::path& folder, const std::wstring& name);
// The entry's path as a file system path (empty for a name that is not plain).
std::filesystem::path macroPathOf(const EvrFileInfo& entry);

// The entries of a "/macro/list" reply, in reply order, paths in folder. Nothing when code is not
// 200 or data is no object; an element that is no object is skipped.
MacroEntries macroEntriesFromReply(const Json::Value& reply, const std::filesystem::path& folder);
// The regular ".evr" files (case-sensitive) directly in folder, in directory order; what cannot
// be read is skipped, a missing folder gives nothing.
MacroEntries scanLocalMacros(const std::filesystem::path& folder);
// By cloudId ascending, so entries known only from disk (-1) come first.
void sortMacroRecords(MacroEntries& entries);
// Cloud entries whose local file is missing, with a link and a path to fetch into.
MacroEntries macrosToDownload(const MacroEntries& entries);

// "h:mm:ss" of the duration, hours not padded.
std::wstring formatMacroDuration(std::uint32_t durationMs);
// folder/name.evr, or folder/name(k).evr with the first k from 1 that is free.
std::filesystem::path freeExportPath(const std::filesystem::path& folder, const std::wstring& name);
