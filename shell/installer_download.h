#pragma once
// Where a downloaded installer is kept. The cache folder also holds the client's own state
// (macro state, pictures, recordings), so an installer gets a folder of its own and never takes
// the place of a file that is already there, whatever name its address ends in.
#include <filesystem>
#include <optional>
#include <string>

namespace installer_download {

// The folder of downloaded installers inside the cache folder.
std::filesystem::path folder(const std::filesystem::path& cacheDir);

// True for an "https://" address (scheme in any case); installers come over TLS only.
bool isHttps(const std::string& url);

// A path in folder that names no existing file: name itself, else name with " (2)", " (3)", ...
// before its extension.
std::filesystem::path freePath(const std::filesystem::path& folder, const std::string& name);

// Moves the finished download to a free name for name in its folder without ever replacing a
// file (the name is claimed by a hard link, which fails on an existing file); the path it now
// has, or nothing when it could not be moved (the download is then removed).
std::optional<std::filesystem::path> keep(const std::filesystem::path& download, const std::string& name);

}  // namespace installer_download
