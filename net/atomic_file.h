#pragma once
// Writes a whole file under a temporary name beside it and renames it into place only once
// every byte is on disk, so readers never see a partial file.
#include <filesystem>
#include <string>

enum class FileWriteResult { kOk, kOpenFailed, kWriteFailed };

FileWriteResult writeFileAtomically(const std::filesystem::path& target, const std::string& bytes);
