/*
 * Finds names for installer files that do not collide with existing ones. freePath only looks for
 * a free name, while keep claims one on disk; both walk the same sequence from numbered, 1 to 999.
 */
#include "shell/installer_download.h"

#include <algorithm>
#include <cctype>

namespace installer_download {

namespace fs = std::filesystem;

namespace {

// Enough tries for any folder a person keeps; past it the download is given up.
constexpr int kMaxNumber = 1000;

// Number 1 is the name itself; "setup.exe" with number 2 gives "setup (2).exe".
fs::path numbered(const fs::path& folder, const std::string& name, int number) {
  if (number == 1) return folder / name;
  const fs::path plain(name);
  // A leading dot is part of the stem, as for ".hidden".
  const std::string stem = plain.stem().string();
  const std::string extension = plain.extension().string();
  return folder / (stem + " (" + std::to_string(number) + ")" + extension);
}

}  // namespace

fs::path folder(const fs::path& cacheDir) { return cacheDir / "update"; }

bool isHttps(const std::string& url) {
  static const std::string kScheme = "https://";
  // Refuses the bare scheme and keeps std::equal from reading past the end of a shorter url.
  if (url.size() <= kScheme.size()) return false;
  return std::equal(kScheme.begin(), kScheme.end(), url.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

fs::path freePath(const fs::path& folder, const std::string& name) {
  for (int number = 1; number < kMaxNumber; ++number) {
    fs::path candidate = numbered(folder, name, number);
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as taken.
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
  return {};
}

// Links the data under the new name, then removes the old one; both are in the same folder, hence
// on one volume. A download already called name finds itself in the way and becomes " (2)".
std::optional<fs::path> keep(const fs::path& download, const std::string& name) {
  const fs::path where = download.parent_path();
  for (int number = 1; number < kMaxNumber; ++number) {
    const fs::path candidate = numbered(where, name, number);
    std::error_code ec;
    fs::create_hard_link(download, candidate, ec);
    // Only a taken name is worth another number; any other error ends the attempt.
    if (ec == std::errc::file_exists) continue;
    const bool linked = !ec;
    std::error_code ignored;
    fs::remove(download, ignored);
    if (!linked) return std::nullopt;
    return candidate;
  }
  std::error_code ignored;
  fs::remove(download, ignored);
  return std::nullopt;
}

}  // namespace installer_download
