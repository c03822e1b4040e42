/*
 * Fills a uniquely named file in the target's own folder, closes it and renames it over the
 * target. Sharing the folder keeps the rename within one file system, and a failure after creation
 * deletes the temporary file.
 */
#include "net/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>
#include <vector>

FileWriteResult writeFileAtomically(const std::filesystem::path& target, const std::string& bytes) {
  std::string pattern = target.string() + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  // mkstemp needs a writable, terminated buffer, since it replaces the X characters in place.
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) return FileWriteResult::kOpenFailed;

  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a delayed write error, so its result is taken before the rename.
  if (::close(fd) != 0) ok = false;
  if (ok && std::rename(name.data(), target.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(name.data());
    return FileWriteResult::kWriteFailed;
  }
  return FileWriteResult::kOk;
}
