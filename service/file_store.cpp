/*
 * Looks a name up in memory first and on disk second, so bytes that were put hide a disk file of
 * the same name.
 */
#include "service/file_store.h"

#include <fstream>
#include <iterator>

namespace service {

void FileStore::put(const std::string& name, std::string bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  files_[name] = std::move(bytes);
}

std::optional<std::string> FileStore::get(const std::string& name) const {
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = files_.find(name);
    if (it != files_.end()) return it->second;
  }
  if (folder_.empty() || name.empty()) return std::nullopt;
  std::filesystem::path relative(name);
  if (relative.is_absolute()) return std::nullopt;
  // Whole parts are compared: "a..b" may be read, "a/../b" is refused even though it stays inside.
  for (const auto& part : relative) {
    if (part == "..") return std::nullopt;
  }
  std::ifstream in(folder_ / relative, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace service
