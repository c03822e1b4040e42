#pragma once
// A download written as it arrives to a temporary file beside its target ("<target>.part-XXXXXX",
// 0600), and put in place only when whole: the bytes are flushed to disk before the rename and
// the folder's entry after it, so a crash, a cut transfer or a full disk never leaves a partial
// target and never harms the file that was there. A part file not committed is removed.
#include <cstddef>
#include <filesystem>
#include <string>

class PartFile {
 public:
  explicit PartFile(std::filesystem::path target);
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // False when the target's folder cannot take a new file.
  bool open();
  // False when not every byte was written (a full disk, an I/O error).
  bool write(const char* data, std::size_t size);
  // Up to size bytes from the start of what was written.
  std::string head(std::size_t size) const;
  // Flushes, closes and renames the part file over the target, then flushes the folder. False
  // when the bytes could not be flushed or the rename failed (the part file is then removed).
  bool commit();
  // Removes the part file now; also done when the object goes.
  void discard();

 private:

  std::filesystem::path target_;
  std::string partName_;
  int fd_ = -1;
};
