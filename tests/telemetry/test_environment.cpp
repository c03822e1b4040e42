// Every process-wide object of the tests (environment, settings, session store) lives in a data
// folder of its own, made before any test runs and removed at exit.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

class TestDataHome {
 public:
  TestDataHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavo_telemetry_home_XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    ::setenv("XDG_DATA_HOME", path_.c_str(), 1);
  }
  ~TestDataHome() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

 private:
  std::filesystem::path path_;
};

const TestDataHome kDataHome;

}  // namespace
