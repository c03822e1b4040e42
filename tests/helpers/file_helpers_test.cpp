/*
 * Checks reading and writing single values in ini files, each test in its own temporary folder.
 * Values are written and read back through the helpers, which report no errors: whatever cannot be
 * found reads as an empty string.
 */
#include "core/file_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_folder.h"

namespace {

TEST(IniFiles, MissingFileSectionOrKeyReadsEmpty) {
  TempFolder dir;
  const std::wstring file = (dir.path() / "macro_state.ini").wstring();
  EXPECT_EQ(utils::readIni(file, L"state", L"running"), L"");
  utils::writeIni(file, L"state", L"running", L"1");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "macro_state.ini"));
  struct Case {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* value;
  } cases[] = {
      {L"state", L"running", L"1"},
      {L"STATE", L"Running", L"1"},
      {L"state", L"missing", L""},
      {L"other", L"running", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::readIni(file, c.section, c.key), c.value) << c.section << c.key;
}

TEST(IniFiles, WriteKeepsOtherKeysAndReplacesValue) {
  TempFolder dir;
  const std::wstring file = (dir.path() / "config.ini").wstring();
  utils::writeIni(file, L"AC32F0", L"x", L"10");
  utils::writeIni(file, L"AC32F0", L"y", L"20");
  utils::writeIni(file, L"BD7700", L"x", L"30");
  // Replaces x in this section only; y beside it and the x under BD7700 must stay.
  utils::writeIni(file, L"AC32F0", L"x", L"15");
  EXPECT_EQ(utils::readIni(file, L"AC32F0", L"x"), L"15");
  EXPECT_EQ(utils::readIni(file, L"AC32F0", L"y"), L"20");
  EXPECT_EQ(utils::readIni(file, L"BD7700", L"x"), L"30");
}

TEST(IniFiles, LongValueIsCutTo255Units) {
  TempFolder dir;
  const std::wstring file = (dir.path() / "long.ini").wstring();
  utils::writeIni(file, L"s", L"k", std::wstring(300, L'a'));
  // 300 characters go in and 255 come back, so longer values do not survive a round trip.
  EXPECT_EQ(utils::readIni(file, L"s", L"k"), std::wstring(255, L'a'));
  utils::writeIni(file, L"s", L"zh", L"渠道");
  EXPECT_EQ(utils::readIni(file, L"s", L"zh"), L"渠道");
}

TEST(IniFiles, FileInMissingFolderIsNotCreated) {
  TempFolder dir;
  const auto file = dir.path() / "none" / "config.ini";
  // The write creates a missing file but not a missing folder, and fails silently.
  utils::writeIni(file.wstring(), L"CONFIG", L"channel", L"pc");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(utils::readIni(file.wstring(), L"CONFIG", L"channel"), L"");
}

}  // namespace
