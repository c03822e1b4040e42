#pragma once
// A path in the temporary folder that no other test process uses: ctest runs test programs side by
// side, each test in a process of its own.
#include <unistd.h>

#include <filesystem>
#include <string>

namespace test_support {

inline std::filesystem::path ownTempPath(const std::string& name) {
  return std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
}

}  // namespace test_support
