/*
 * Checks which addresses count as web addresses, how one is handed to the opener, and how programs
 * are run and captured. Real child processes are used throughout. For ShellOpen a small script
 * takes the opener's place and records its first argument in a file, whose content or absence
 * tells what happened.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/win/process.h"
#include "platform/win/shell.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TEST(Shell, OnlyWebAddressesPass) {
  // The scheme matches in any case and must be followed by a host. A blank or line break inside
  // the address, or a dash before it, is enough to refuse it.
  struct Case {
    const char* address;
    bool ok;
  } cases[] = {
      {"https://example.com/pay?x=1", true},
      {"HTTP://example.com", true},
      {"http://", false},
      {"https:///etc/passwd", false},
      {"file:///etc/passwd", false},
      {"/usr/bin/xterm", false},
      {"javascript:alert(1)", false},
      {"https://example.com/a b", false},
      {"https://example.com/\n--help", false},
      {"-https://x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(win::IsWebAddress(c.address), c.ok) << c.address;
}

class ShellOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kavo_shell_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    opener_ = dir_ / "opener.sh";
    log_ = dir_ / "opened.txt";
    // The script writes to a .part file and renames it when done, so once the log exists it is
    // complete and the waiting test cannot read half of it.
    std::ofstream(opener_) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << log_.string() << ".part\" && mv \""
                           << log_.string() << ".part\" \"" << log_.string() << "\"\n";
    ::chmod(opener_.c_str(), 0755);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_, opener_, log_;
};

TEST_F(ShellOpenTest, WebAddressReachesTheOpenerAsOneArgument) {
  ASSERT_TRUE(win::ShellOpen(L"https://example.com/充值?a=1&b=$(id)", opener_.string()));
  // The opener may still be running when ShellOpen returns, so the log is awaited for up to 500 x
  // 10 ms, about 5 seconds.
  for (int i = 0; i < 500 && !fs::exists(log_); ++i) std::this_thread::sleep_for(10ms);
  std::ifstream in(log_);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  // A shell would have replaced $(id) and split the line at &; both must arrive as written.
  EXPECT_EQ(got, "https://example.com/充值?a=1&b=$(id)");
}

TEST_F(ShellOpenTest, AnythingElseIsRefusedWithoutStartingTheOpener) {
  for (const wchar_t* target : {L"/etc/passwd", L"file:///etc/passwd", L"C:\\x.exe", L"mailto:a@b"}) {
    EXPECT_FALSE(win::ShellOpen(target, opener_.string()));
  }
  // An opener started by mistake gets time to write its log before the absence is checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(log_));
}

TEST(RunProcess, CapturesBothStreamsAndTheExitCode) {
  auto r = win::RunProcess({"/bin/sh", "-c", "printf out; printf err 1>&2; exit 3"}, 5s);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 3);
  // Both streams end in one string, 3 + 3 characters. Their order is left open, so each part is
  // searched for.
  EXPECT_EQ(r.output.size(), 6u);
  EXPECT_NE(r.output.find("out"), std::string::npos);
  EXPECT_NE(r.output.find("err"), std::string::npos);
}

TEST(RunProcess, ArgumentsAreNotInterpretedByAShell) {
  auto r = win::RunProcess({"printf", "%s", "a b; echo injected"}, 5s);
  EXPECT_EQ(r.output, "a b; echo injected");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(RunProcess, WorkingFolderAndLargeOutput) {
  auto r = win::RunProcess({"/bin/sh", "-c", "pwd; head -c 200000 /dev/zero"}, 5s, "/tmp");
  EXPECT_EQ(r.output.substr(0, 5), "/tmp\n");
  // 200000 bytes are more than a Linux pipe normally holds, so the output has to be read while the
  // program runs; otherwise the program would block until the time-out.
  EXPECT_EQ(r.output.size(), 5u + 200000u);
}

TEST(RunProcess, MissingProgramIsNotStarted) {
  auto r = win::RunProcess({"/nonexistent/aapt2", "dump"}, 1s);
  EXPECT_FALSE(r.started);
  // An empty command line must give an empty result as well.
  EXPECT_TRUE(win::RunProcess({}, 1s).output.empty());
}

TEST(RunProcess, TimeOutKillsTheProgramAndWhatItStarted) {
  auto start = std::chrono::steady_clock::now();
  // The background sleep inherits the shell's output. If it outlived the shell, reading to the end
  // of the output could take 30 seconds, which the 5-second bound below would catch. What was
  // printed before the time-out is kept.
  auto r = win::RunProcess({"/bin/sh", "-c", "echo begun; sleep 30 & wait"}, 200ms);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.output, "begun\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
