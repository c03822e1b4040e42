#include "platform/win/atomic_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class AtomicCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kavo_atomic_copy_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // Nothing but the named files is left in the folder.
  std::size_t files() const {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++count;
    return count;
  }

  fs::path dir_;
};

// A copy larger than the copy's buffer replaces the target whole, owner-only, and leaves no
// temporary file; a source that cannot be read is told apart from a failed write and leaves the
// target as it was.
TEST_F(AtomicCopy, ReplacesTheTargetWholeOrLeavesItAsItWas) {
  std::string big(300 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  write(dir_ / "source.evr", big);
  write(dir_ / "target.evr", "earlier");

  int error = -1;
  EXPECT_EQ(copyFileAtomically(dir_ / "source.evr", dir_ / "target.evr", &error), FileWriteResult::kOk);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(readAll(dir_ / "target.evr"), big);
  EXPECT_EQ(fs::status(dir_ / "target.evr").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(files(), 2u);

  write(dir_ / "target.evr", "earlier");
  EXPECT_EQ(copyFileAtomically(dir_ / "missing.evr", dir_ / "target.evr", &error), FileWriteResult::kReadFailed);
  EXPECT_EQ(error, ENOENT);
  // A folder opens but does not read.
  EXPECT_EQ(copyFileAtomically(dir_, dir_ / "target.evr", &error), FileWriteResult::kReadFailed);
  EXPECT_EQ(error, EISDIR);
  EXPECT_EQ(readAll(dir_ / "target.evr"), "earlier");
  EXPECT_EQ(copyFileAtomically(dir_ / "source.evr", dir_ / "no folder" / "target.evr", &error),
            FileWriteResult::kOpenFailed);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(files(), 2u);
}

// Either durability makes or replaces the target whole and owner-only and leaves no temporary
// file; a target in a folder that is not there is an open failure that says why, and a folder
// in the target's place stays there, whole.
TEST_F(AtomicCopy, AWriteOfEitherDurabilityReplacesTheTargetWhole) {
  for (const FileDurability durability : {FileDurability::kDisk, FileDurability::kProcess}) {
    SCOPED_TRACE(durability == FileDurability::kDisk ? "disk" : "process");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    int error = -1;
    EXPECT_EQ(writeFileAtomically(dir_ / "state.ini", "stage=first\n", &error, durability), FileWriteResult::kOk);
    EXPECT_EQ(readAll(dir_ / "state.ini"), "stage=first\n");
    write(dir_ / "state.ini", "an earlier and longer state");
    EXPECT_EQ(writeFileAtomically(dir_ / "state.ini", "stage=ready\n", &error, durability), FileWriteResult::kOk);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(readAll(dir_ / "state.ini"), "stage=ready\n");
    EXPECT_EQ(fs::status(dir_ / "state.ini").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(files(), 1u);
    EXPECT_EQ(writeFileAtomically(dir_ / "no folder" / "state.ini", "x", &error, durability),
              FileWriteResult::kOpenFailed);
    EXPECT_EQ(error, ENOENT);

    fs::create_directories(dir_ / "taken" / "inside");
    EXPECT_EQ(writeFileAtomically(dir_ / "taken", "x", &error, durability), FileWriteResult::kWriteFailed);
    EXPECT_EQ(error, EISDIR);
    EXPECT_TRUE(fs::is_directory(dir_ / "taken" / "inside"));
    EXPECT_EQ(files(), 2u);
  }
}

}  // namespace
