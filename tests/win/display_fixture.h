#pragma once
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/win/gtk_env.h"

// ctest runs test programs side by side on one X server; tests that move the pointer or own
// the clipboard take this lock so that they do not disturb one another.
class DisplayLock {
 public:
  DisplayLock() {
    std::string name = std::string("/tmp/kavo-display") + (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") + ".lock";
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

// Tests that need the X display (run under xvfb-run); skipped where there is none.
class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !win::EnsureGtk()) GTEST_SKIP() << "no display";
    lock_ = std::make_unique<DisplayLock>();
  }
  void TearDown() override { lock_.reset(); }

  // Runs the default main context until done() holds or the time-out passes.
  static bool RunLoopUntil(const std::function<bool()>& done,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // A short timer bounds each wait, so that the deadline is checked.
      g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
      g_main_context_iteration(nullptr, TRUE);
    }
    return true;
  }

 private:
  std::unique_ptr<DisplayLock> lock_;
};
