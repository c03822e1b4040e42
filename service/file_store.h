#pragma once
// Files served under "/files/": put by tests in memory, or read from a folder on disk.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace service {

class FileStore {
 public:
  explicit FileStore(std::filesystem::path folder = {}) : folder_(std::move(folder)) {}

  void put(const std::string& name, std::string bytes);
  // The file's bytes; names that climb out of the folder are never read.
  std::optional<std::string> get(const std::string& name) const;

 private:
  std::filesystem::path folder_;
  mutable std::mutex lock_;
  std::map<std::string, std::string> files_;
};

}  // namespace service
