#pragma once
// The one way the program replaces a file's content: the bytes go to a temporary file beside
// the target, are flushed to the disk, and only then renamed over the target, and the folder is
// flushed too, so that a full disk, a read-only folder or a crash at any moment leaves either the
// old file or the new one, never a short or empty file. A failed write leaves no temporary file.
#include <cstddef>
#include <filesystem>
#include <string_view>

// kReadFailed: the source of a copy could not be read (the target is untouched).
enum class FileWriteResult { kOk, kOpenFailed, kWriteFailed, kReadFailed };

// error, when given, gets the errno of the failure (0 on success).
FileWriteResult writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, int* error = nullptr);

// The file's bytes as the target's new content (0600), streamed, so a file of any size costs no
// more memory than a small one.
FileWriteResult copyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target,
                                   int* error = nullptr);

// The same as writeFileAtomically with plain system calls and no allocation, for the crash handler. mode is the new
// file's permission bits.
FileWriteResult writeFileAtomicallyRaw(const char* target, const char* bytes, std::size_t size, unsigned mode,
                                       int* error) noexcept;
