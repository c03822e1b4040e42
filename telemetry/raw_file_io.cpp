/*
 * Reads the end of a file, makes folders and prints numbers using only system calls, the stack and
 * the caller's buffer, with no state shared between calls.
 */
#include "telemetry/raw_file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kavo::telemetry::rawio {

std::size_t readTail(const char* path, std::size_t maxBytes, char* buffer) noexcept {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat info {};
  std::size_t total = 0;
  if (::fstat(fd, &info) == 0) {
    const off_t size = info.st_size;
    // A file of 100 bytes with maxBytes 30 is read from 70, a shorter one from 0.
    const off_t start = size > static_cast<off_t>(maxBytes) ? size - static_cast<off_t>(maxBytes) : 0;
    while (total < maxBytes) {
      const ssize_t n = ::pread(fd, buffer + total, maxBytes - total, start + static_cast<off_t>(total));
      // A read interrupted by a signal is tried again; other errors end the loop and keep the
      // bytes read so far.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return total;
}

void makeFolders(const char* path) noexcept {
  char partial[PATH_MAX];
  std::size_t i = 0;
  for (; path[i] != '\0' && i + 1 < sizeof partial; ++i) {
    if (path[i] == '/' && i > 0) {
      // For "/a/b" this makes "/a"; the call after the loop makes "/a/b".
      partial[i] = '\0';
      ::mkdir(partial, 0700);
    }
    partial[i] = path[i];
  }
  partial[i] = '\0';
  ::mkdir(partial, 0700);
}

std::size_t formatInt64(long long value, char* out) noexcept {
  char digits[24];
  std::size_t count = 0;
  // Negating as unsigned keeps the smallest long long from overflowing.
  unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value);
  // Runs at least once, so 0 gives "0".
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  std::size_t length = 0;
  if (value < 0) out[length++] = '-';
  while (count > 0) out[length++] = digits[--count];
  return length;
}

}  // namespace kavo::telemetry::rawio
