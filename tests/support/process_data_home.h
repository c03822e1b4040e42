#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace test_support {

// One temporary data folder per test program: made and put into XDG_DATA_HOME on the first
// call, before anything reads the environment, and removed at exit. Later calls return it.
inline std::filesystem::path processDataHome(const char* prefix) {
  // Plain storage, so the clean-up at exit does not depend on destruction order.
  static char folder[128];
  static const bool made = [prefix] {
    std::snprintf(folder, sizeof folder, "/tmp/%s-XXXXXX", prefix);
    mkdtemp(folder);
    setenv("XDG_DATA_HOME", folder, 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
    return true;
  }();
  (void)made;
  return folder;
}

}  // namespace test_support
