/*
 * Checks how aapt2 is launched and its output collected, with small shell scripts in place of the
 * real tool. The fixture saves PATH, install() writes a script and puts its folder first on PATH,
 * and TearDown puts the old value back. The last test needs no script and lists targets the opener
 * must refuse.
 */
#include "core/process_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "temp_folder.h"

namespace {

// Puts a fake "aapt2" script first on the search path for the test's life.
class FakeAapt2 : public ::testing::Test {
 protected:
  void SetUp() override { oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : ""; }
  void TearDown() override { ::setenv("PATH", oldPath_.c_str(), 1); }

  void install(const std::string& body) {
    const auto tool = dir_.path() / "aapt2";
    // The stream is a temporary, so the script is flushed and closed when this statement ends,
    // before it is run.
    std::ofstream(tool) << "#!/bin/sh\n" << body << "\n";
    ::chmod(tool.c_str(), 0755);
    ::setenv("PATH", (dir_.path().string() + ":" + oldPath_).c_str(), 1);
  }

  TempFolder dir_;
  std::string oldPath_;
};

TEST_F(FakeAapt2, OutputAndErrorsAreReturnedWhateverTheStatus) {
  install("echo \"package: name='com.example' versionCode='3'\"\necho 'ERROR: bad entry' >&2\nexit 1");
  const std::string output = utils::runAapt2Badging(L"/tmp/x.apk");
  EXPECT_NE(output.find("package: name='com.example'"), std::string::npos) << output;
  EXPECT_NE(output.find("ERROR: bad entry"), std::string::npos) << output;
}

TEST_F(FakeAapt2, PathWithBlanksAndQuotesArrivesUnchanged) {
  // Prints three arguments and their count, so a path split at its blanks would give more than 3.
  install("printf '%s|%s|%s|%s' \"$1\" \"$2\" \"$3\" \"$#\"");
  EXPECT_EQ(utils::runAapt2Badging(L"/tmp/my app's \"v2\"; rm -rf x.apk"),
            "dump|badging|/tmp/my app's \"v2\"; rm -rf x.apk|3");
}

TEST_F(FakeAapt2, ToolRunningPastTheTimeOutGivesEmpty) {
  install("echo partial\nexec sleep 30");
  EXPECT_EQ(utils::runAapt2Badging(L"/tmp/x.apk", std::chrono::milliseconds(200)), "");
}

// PATH holds just the empty temporary folder here, so an installed aapt2 cannot be found.
TEST_F(FakeAapt2, MissingToolGivesEmpty) {
  ::setenv("PATH", dir_.path().c_str(), 1);
  EXPECT_EQ(utils::runAapt2Badging(L"/tmp/x.apk"), "");
}

TEST(OpenWithShell, OnlyWebAddressesAreAccepted) {
  for (const wchar_t* target : {L"file:///etc/passwd", L"/usr/bin/xterm", L"javascript:alert(1)", L""}) {
    EXPECT_FALSE(utils::openWithShell(target)) << target;
  }
}

}  // namespace
