#pragma once
// The daily log files of the logs folder, as they stood when this run began, so that the
// previous-run report reads what earlier runs wrote and never this run's own lines.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kavo::telemetry {

struct LogFileEntry {
  std::filesystem::path path;
  std::filesystem::file_time_type lastWrite;
  std::uintmax_t size = 0;
};

// Every "*.log" file of the folder that is not a folder, newest first.
std::vector<LogFileEntry> findLogFiles(const std::filesystem::path& folder);

// The last maxBytes of the first entry.size bytes of the file, starting on a character
// boundary; empty when it cannot be read.
std::string readLogTail(const LogFileEntry& entry, std::size_t maxBytes);

}  // namespace kavo::telemetry
