#pragma once
// The one way the program replaces a file's content: the bytes go to a temporary file beside
// the target, are flushed to the disk, and only then renamed over the target, and the folder is
// flushed too, so that a full disk, a read-only folder or a crash at any moment leaves either the
// old file or the new one, never a short or empty file. A failed write leaves no temporary file.
// (FileDurability::kProcess leaves out the two flushes, and with them the power cut.)
#include <cstddef>
#include <filesystem>
#include <string_view>

// kReadFailed: the source of a copy could not be read (the target is untouched).
enum class FileWriteResult { kOk, kOpenFailed, kWriteFailed, kReadFailed };

// How far the new content must have got when the call returns. kDisk: flushed to the disk, file
// and folder, so it survives a power cut. kProcess: swapped whole into the target's place, so it
// survives the process ending at any moment, and the kernel writes it out in its own time; for the small
// state files rewritten at every step of start-up and at every reported click, where a flush
// could hold the UI thread for as long as a busy disk takes, and a power cut that loses the last
// rewrite loses nothing a user made.
enum class FileDurability { kDisk, kProcess };

// error, when given, gets the errno of the failure (0 on success).
FileWriteResult writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, int* error = nullptr,
                                    FileDurability durability = FileDurability::kDisk);

// The file's bytes as the target's new content (0600), streamed, so a file of any size costs no
// more memory than a small one.
FileWriteResult copyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target,
                                   int* error = nullptr);

// The same as writeFileAtomically with plain system calls and no allocation, for the crash handler. mode is the new
// file's permission bits.
FileWriteResult writeFileAtomicallyRaw(const char* target, const char* bytes, std::size_t size, unsigned mode,
                                       int* error, FileDurability durability = FileDurability::kDisk) noexcept;
