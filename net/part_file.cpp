/*
 * Collects a download in a uniquely named file beside the target and renames it over the target
 * when complete, so a partial download never appears under the final name. open has to succeed
 * before write or commit; the destructor discards what was not committed.
 */
#include "net/part_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

PartFile::PartFile(std::filesystem::path target) : target_(std::move(target)) {}

PartFile::~PartFile() { discard(); }

bool PartFile::open() {
  std::string pattern = target_.string() + ".part-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) return false;
  partName_ = name.data();
  return true;
}

bool PartFile::write(const char* data, std::size_t size) {
  if (fd_ < 0) return false;
  std::size_t done = 0;
  // A write may take only part of the data: after 400 of 1000 bytes the next call starts at offset
  // 400 with 600 left.
  while (done < size) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// pread leaves the write position alone, so this may be called between writes.
std::string PartFile::head(std::size_t size) const {
  std::string bytes(size, '\0');
  const ssize_t n = fd_ < 0 ? -1 : ::pread(fd_, bytes.data(), size, 0);
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

bool PartFile::commit() {
  if (fd_ < 0) return false;
  // Flushed before the rename, so that the final name does not reach the disk ahead of the
  // contents.
  bool ok = ::fsync(fd_) == 0;
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  if (!ok || std::rename(partName_.c_str(), target_.c_str()) != 0) {
    discard();
    return false;
  }
  // Without a name, the later discard in the destructor has nothing to unlink.
  partName_.clear();
  // The rename itself is on disk only once the folder is. The file is in place either way: a
  // folder that cannot be flushed (some file systems refuse) does not undo the download.
  std::filesystem::path folder = target_.parent_path();
  if (folder.empty()) folder = ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

void PartFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!partName_.empty()) ::unlink(partName_.c_str());
  partName_.clear();
}
