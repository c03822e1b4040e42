#include "platform/win/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

std::atomic<unsigned> g_tempCounter{0};

// Appends text at *at, keeping room for the terminator; false when it does not fit.
bool append(char* out, std::size_t size, std::size_t* at, const char* text) noexcept {
  while (*text != '\0') {
    if (*at + 1 >= size) return false;
    out[(*at)++] = *text++;
  }
  out[*at] = '\0';
  return true;
}

bool appendNumber(char* out, std::size_t size, std::size_t* at, unsigned long value) noexcept {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  char text[24];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = '\0';
  return append(out, size, at, text);
}

// The folder part of path ("." for a bare name) into out.
void folderOf(const char* path, char* out, std::size_t size) noexcept {
  std::size_t slash = 0;
  bool found = false;
  for (std::size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '/') {
      slash = i;
      found = true;
    }
  }
  std::size_t at = 0;
  if (!found) {
    append(out, size, &at, ".");
    return;
  }
  const std::size_t length = slash == 0 ? 1 : slash;
  for (; at < length && at + 1 < size; ++at) out[at] = path[at];
  out[at] = '\0';
}

bool writeAll(int fd, const char* bytes, std::size_t size) noexcept {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Renaming over a file makes ext4 write the new file's blocks out there and then, its guard for
// programs that replace files without flushing them: half a millisecond or more per rewrite,
// and start-up rewrites its state files a dozen times before its window shows. A write that is
// not to be flushed swaps the two names instead, which ext4 leaves alone, and the old content
// goes with the temporary name. A folder in the target's place stays where it was, as a rename
// over it would have refused.
bool swapInto(const char* temp, const char* target) noexcept {
  if (::renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_EXCHANGE) != 0) {
    // No file there yet, or a file system that cannot swap.
    return ::rename(temp, target) == 0;
  }
  if (::unlink(temp) == 0) return true;
  const int code = errno;
  ::renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_EXCHANGE);
  errno = code == EISDIR || code == EPERM ? EISDIR : code;
  return false;
}

FileWriteResult fail(FileWriteResult result, int code, int* error) noexcept {
  if (error) *error = code;
  return result;
}

// Builds a temporary file beside the target with `fill(fd)`, flushes and renames it over the
// target, and flushes the folder. fill returns false with errno set when it fails; a source it
// cannot read sets *unreadable, so that the caller tells that apart from a write failure.
// No allocation, for the crash handler.
template <typename Fill>
FileWriteResult replaceWith(const char* target, unsigned mode, int* error, Fill fill, bool* unreadable,
                            FileDurability durability = FileDurability::kDisk) noexcept {
  const bool flush = durability == FileDurability::kDisk;
  char temp[PATH_MAX];
  std::size_t at = 0;
  if (!append(temp, sizeof temp, &at, target) || !append(temp, sizeof temp, &at, ".tmp.") ||
      !appendNumber(temp, sizeof temp, &at, static_cast<unsigned long>(::getpid())) ||
      !append(temp, sizeof temp, &at, ".") || !appendNumber(temp, sizeof temp, &at, g_tempCounter.fetch_add(1))) {
    return fail(FileWriteResult::kOpenFailed, ENAMETOOLONG, error);
  }
  int fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0 && errno == EEXIST) {
    // Left by an earlier process that had this id and ended mid-write.
    ::unlink(temp);
    fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  }
  if (fd < 0) return fail(FileWriteResult::kOpenFailed, errno, error);
  // Written, flushed and closed before the rename: a disk that fills up at any of these steps
  // is told here, not after the old file is gone.
  bool ok = ::fchmod(fd, mode) == 0 && fill(fd) && (!flush || ::fsync(fd) == 0);
  int code = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    code = errno;
  }
  if (ok && !(flush ? ::rename(temp, target) == 0 : swapInto(temp, target))) {
    ok = false;
    code = errno;
  }
  if (!ok) {
    ::unlink(temp);
    return fail(*unreadable ? FileWriteResult::kReadFailed : FileWriteResult::kWriteFailed, code, error);
  }
  if (!flush) return fail(FileWriteResult::kOk, 0, error);
  // The rename itself lives in the folder: flush it so that the new name survives a power cut.
  char folder[PATH_MAX];
  folderOf(target, folder, sizeof folder);
  const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return fail(FileWriteResult::kOk, 0, error);
}

}  // namespace

FileWriteResult writeFileAtomicallyRaw(const char* target, const char* bytes, std::size_t size, unsigned mode,
                                       int* error, FileDurability durability) noexcept {
  bool unreadable = false;
  return replaceWith(
      target, mode, error, [bytes, size](int fd) noexcept { return writeAll(fd, bytes, size); }, &unreadable,
      durability);
}

FileWriteResult writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, int* error,
                                    FileDurability durability) {
  return writeFileAtomicallyRaw(target.c_str(), bytes.data(), bytes.size(), 0600, error, durability);
}

FileWriteResult copyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target,
                                   int* error) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(FileWriteResult::kReadFailed, errno, error);
  bool unreadable = false;
  const FileWriteResult result = replaceWith(
      target.c_str(), 0600, error,
      [in, &unreadable](int out) noexcept {
        char buffer[64 * 1024];
        for (;;) {
          const ssize_t n = ::read(in, buffer, sizeof buffer);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            unreadable = true;
            return false;
          }
          if (n == 0) return true;
          if (!writeAll(out, buffer, static_cast<std::size_t>(n))) return false;
        }
      },
      &unreadable);
  ::close(in);
  return result;
}
