#include "app/crash_capture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

// Outside the anonymous namespace so that its name is exported to the stack trace.
[[gnu::noinline]] void faultInKavoTest() {
  // Read through a volatile so the compiler cannot see the null and drop the store.
  static volatile std::uintptr_t nowhere = 0;
  *reinterpret_cast<volatile int*>(nowhere) = 1;
}

namespace {

TEST(DumpName, LocalTimeWithUnpaddedMilliseconds) {
  struct Case {
    long long epoch;
    long offset;
    int ms;
    const char* name;
  } cases[] = {
      {1797157316, 8 * 3600, 42, "2026121318215642.dmp"},
      {1709251199, 0, 999, "20240229235959999.dmp"},
      {0, 0, 5, "197001010000005.dmp"},
      {1704069000, -8 * 3600, 100, "20231231163000100.dmp"},
  };
  for (const auto& c : cases) {
    char name[32];
    app::formatDumpName(c.epoch, c.offset, c.ms, name);
    EXPECT_STREQ(name, c.name);
  }
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class CrashCapture : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kavo_crash_XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

// A child that really faults leaves the pending record and a dump, and dies by its signal.
TEST_P(CrashCapture, FaultLeavesRecordAndDump) {
  const int sig = GetParam();
  const fs::path logs = root_ / "logs";
  const fs::path record = root_ / "pending.txt";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The current folder is not writable: the dump must still land in the logs folder.
    fs::create_directories(root_ / "ro");
    fs::permissions(root_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    if (chdir((root_ / "ro").c_str()) != 0) _exit(90);
    app::installCrashCapture(logs, [record](std::string_view trace) { std::ofstream(record) << trace; });
    if (sig == SIGSEGV) faultInKavoTest();
    if (sig == SIGABRT) std::abort();
    _exit(91);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), sig);

  const std::string trace = readAll(record);
  EXPECT_FALSE(trace.empty());
  std::vector<fs::path> dumps;
  for (const auto& entry : fs::directory_iterator(logs)) dumps.push_back(entry.path());
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_TRUE(std::regex_match(dumps[0].filename().string(), std::regex(R"(\d{15,17}\.dmp)")))
      << dumps[0].filename();
  const std::string dump = readAll(dumps[0]);
  EXPECT_NE(dump.find(sig == SIGSEGV ? "signal=11 SIGSEGV" : "signal=6 SIGABRT"), std::string::npos) << dump;
  if (sig == SIGSEGV) {
    EXPECT_NE(trace.find("faultInKavoTest"), std::string::npos) << trace;
    EXPECT_NE(dump.find("faultInKavoTest"), std::string::npos) << dump;
  }
  EXPECT_TRUE(fs::is_empty(root_ / "ro"));
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashCapture, ::testing::Values(SIGSEGV, SIGABRT));

}  // namespace
