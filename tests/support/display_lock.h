#pragma once
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// Tests that move the pointer or own the clipboard take this lock, so that programs run side by
// side on one X server by hand do not disturb one another. Under ctest each test has a display
// of its own (scripts/with-own-display) and the lock is never contended.
class DisplayLock {
 public:
  DisplayLock() {
    const char* display = std::getenv("DISPLAY");
    const std::string name = std::string("/tmp/kavo-display") + (display ? display : "") + ".lock";
    fd_ = ::open(name.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~DisplayLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  DisplayLock(const DisplayLock&) = delete;
  DisplayLock& operator=(const DisplayLock&) = delete;

 private:
  int fd_ = -1;
};
