/*
 * Reads and writes INI files as lists of UTF-8 lines. Each call reads the file anew under one
 * process-wide lock. A read walks to the first section of the wanted name and takes the first
 * matching key there. A write edits that same place in the lines, leaving other lines and comments
 * as they are, and replaces the file only if a line changed.
 */
#include "platform/win/profile.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include <glib.h>

#include "platform/win/atomic_file.h"
#include "platform/win/wide_text.h"

namespace win {
namespace {

// Serialises read-modify-write cycles of this process.
std::mutex& ProfileLock() {
  // Not recursive: a function that holds it must not call another one that takes it.
  static std::mutex lock;
  return lock;
}

std::string_view Trim(std::string_view s) {
  const char* blanks = " \t\r";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

// Ignores case for ASCII letters only; bytes of other UTF-8 characters must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
  }
  return true;
}

std::vector<std::string> ReadLines(const std::filesystem::path& file, bool* exists) {
  std::vector<std::string> lines;
  std::ifstream in(file, std::ios::binary);
  *exists = static_cast<bool>(in);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  // A byte order mark would otherwise stand before the '[' and hide a section on the first line.
  if (!lines.empty() && lines.front().rfind("\xEF\xBB\xBF", 0) == 0) lines.front().erase(0, 3);
  return lines;
}

// The section name of a "[name]" line.
std::optional<std::string_view> SectionOf(std::string_view line) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  // Text after the bracket is ignored: "[ main ] x" names the section "main".
  return Trim(line.substr(1, close - 1));
}

// Key and value of a "key=value" line; comments and lines without '=' give nothing.
std::optional<std::pair<std::string_view, std::string_view>> EntryOf(std::string_view line) {
  std::string_view t = Trim(line);
  if (t.empty() || t.front() == ';') return std::nullopt;
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  // The first '=' splits the line, so "a=b=c" is key "a" with value "b=c".
  return std::make_pair(Trim(t.substr(0, eq)), Trim(t.substr(eq + 1)));
}

// Takes off one matching pair of quotes; a lone quote character is kept, which the size test
// ensures.
std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

// Sets key in section among the file's lines; false when it held that value already.
bool SetEntry(std::vector<std::string>& lines, const std::string& want_section, const std::string& want_key,
              const std::string& value) {
  const std::string entry_line = want_key + "=" + value;
  std::optional<size_t> section_line;
  std::optional<size_t> key_line;
  size_t insert_at = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (auto name = SectionOf(lines[i])) {
      // The next header ends the search, so a later section of the same name is not touched, just
      // as it is not read.
      if (section_line) break;
      if (SameName(*name, want_section)) {
        section_line = i;
        insert_at = i + 1;
      }
      continue;
    }
    if (!section_line) continue;
    // Moves past the last line with text, so blank lines before the next section stay there. For
    // "[a]", "x=1", "", "[b]", a new key of a goes in at index 2, right after "x=1".
    if (!Trim(lines[i]).empty()) insert_at = i + 1;
    auto entry = EntryOf(lines[i]);
    if (entry && SameName(entry->first, want_key)) {
      key_line = i;
      break;
    }
  }
  if (key_line) {
    // The whole line is compared, so "x = 1" is rewritten as "x=1" and counts as a change.
    if (lines[*key_line] == entry_line) return false;
    lines[*key_line] = entry_line;
  } else if (section_line) {
    lines.insert(lines.begin() + insert_at, entry_line);
  } else {
    lines.push_back("[" + want_section + "]");
    lines.push_back(entry_line);
  }
  return true;
}

}  // namespace

std::wstring GetPrivateProfileStringW(std::wstring_view section, std::wstring_view key,
                                      std::wstring_view def, size_t buffer_chars,
                                      const std::filesystem::path& file) {
  // Also keeps buffer_chars - 1 below from wrapping round.
  if (buffer_chars == 0) return {};
  const std::string want_section = WideToUtf8(section);
  const std::string want_key = WideToUtf8(key);
  std::optional<std::wstring> found;
  {
    std::lock_guard<std::mutex> hold(ProfileLock());
    bool exists = false;
    bool in_section = false;
    for (const std::string& line : ReadLines(file, &exists)) {
      if (auto name = SectionOf(line)) {
        if (in_section) break;  // the first matching section is the one read
        in_section = SameName(*name, want_section);
        continue;
      }
      if (!in_section) continue;
      auto entry = EntryOf(line);
      if (entry && SameName(entry->first, want_key)) {
        found = Utf8ToWide(Unquote(entry->second));
        break;
      }
    }
  }
  // A key with nothing after '=' counts as found and gives an empty string, not the default.
  std::wstring value = found ? std::move(*found) : std::wstring(def);
  if (!found) {
    while (!value.empty() && (value.back() == L' ' || value.back() == L'\t')) value.pop_back();
  }
  // One character is set aside for the terminator a Windows buffer would hold.
  return TruncateUtf16(value, buffer_chars - 1);
}

bool WritePrivateProfileStringsW(const std::vector<ProfileEntry>& entries, const std::filesystem::path& file,
                                 int* error, FileDurability durability) {
  // Held from the read to the write, or a change made by another thread in between would be lost.
  std::lock_guard<std::mutex> hold(ProfileLock());
  bool exists = false;
  std::vector<std::string> lines = ReadLines(file, &exists);
  bool changed = false;
  for (const ProfileEntry& entry : entries) {
    // Entries apply in order to the same lines, so a later one sees the sections and keys added by
    // earlier ones.
    changed |= SetEntry(lines, WideToUtf8(entry.section), WideToUtf8(entry.key), WideToUtf8(entry.value));
  }
  if (!changed) {
    if (error) *error = 0;
    return true;
  }
  std::ostringstream text;
  // Every line ends in a plain line feed, so a rewrite turns CRLF into LF.
  for (const std::string& line : lines) text << line << "\n";
  return writeFileAtomically(file, text.str(), error, durability) == FileWriteResult::kOk;
}

bool WritePrivateProfileStringW(std::wstring_view section, std::wstring_view key,
                                std::wstring_view value, const std::filesystem::path& file, int* error) {
  return WritePrivateProfileStringsW({{section, key, value}}, file, error);
}

}  // namespace win
