#pragma once
// Makes a file that nobody may delete for a while, as a file held open by another program
// stays in the cache folder: immutable when the tests run as root (whom permissions do not
// stop), else in a folder without write permission. Undone when the object goes.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

class HeldEntry {
 public:
  // Creates folder/name.tmp inside folder (a new subfolder) and holds it.
  explicit HeldEntry(const std::filesystem::path& folder) : folder_(folder), file_(folder / "busy.tmp") {
    std::filesystem::create_directories(folder_);
    std::ofstream(file_) << "x";
    if (::geteuid() == 0) {
      setImmutable(true);
    } else {
      std::filesystem::permissions(folder_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
  }
  ~HeldEntry() {
    if (::geteuid() == 0) {
      setImmutable(false);
    } else {
      std::error_code ec;
      std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ec);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  HeldEntry(const HeldEntry&) = delete;
  HeldEntry& operator=(const HeldEntry&) = delete;

 private:
  void setImmutable(bool on) {
    const int fd = ::open(file_.c_str(), O_RDONLY);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
  }

  std::filesystem::path folder_;
  std::filesystem::path file_;
};
