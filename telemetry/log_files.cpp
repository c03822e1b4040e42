/*
 * Lists a folder's log files with their size at that moment, and later reads the end of one up to
 * that size. Bytes appended after the listing are therefore left out.
 */
#include "telemetry/log_files.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "telemetry/utf8_cut.h"

namespace kavo::telemetry {

std::vector<LogFileEntry> findLogFiles(const std::filesystem::path& folder) {
  std::vector<LogFileEntry> entries;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list, and an error while stepping ends the loop
  // with the entries found so far.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (path.extension() != ".log" || it->is_directory(ec)) continue;
    LogFileEntry entry{path, it->last_write_time(ec), it->file_size(ec)};
    if (!ec) entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const LogFileEntry& a, const LogFileEntry& b) { return a.lastWrite > b.lastWrite; });
  return entries;
}

std::string readLogTail(const LogFileEntry& entry, std::size_t maxBytes) {
  std::ifstream in(entry.path, std::ios::binary);
  if (!in) return {};
  // With a size of 1000 and maxBytes of 300, reading starts at 700.
  const std::uintmax_t start = entry.size > maxBytes ? entry.size - maxBytes : 0;
  in.seekg(static_cast<std::streamoff>(start));
  std::string text(static_cast<std::size_t>(entry.size - start), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Trims the text if the file has become shorter since it was listed.
  text.resize(static_cast<std::size_t>(in.gcount()));
  // The cut may fall inside a character; the text goes into a protobuf string.
  std::size_t skip = 0;
  while (skip < 3 && skip < text.size() && isUtf8Continuation(text[skip])) ++skip;
  return text.substr(skip);
}

}  // namespace kavo::telemetry
