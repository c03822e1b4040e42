/*
 * Exercises the INI reader and writer on real files in a temporary folder of each test's own.
 * Reader tests put exact bytes in the file and compare the values that come back. Writer tests
 * compare the whole text of the file afterwards, so comments, blank lines and the order of
 * sections are checked along with the changed entry.
 */
#include "platform/win/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name keeps the folders of different tests apart. Leftovers are removed before the
    // folder is made, so config.ini does not exist until a test or the writer creates it.
    dir_ = fs::temp_directory_path() / ("kavo_profile_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = dir_ / "config.ini";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode keeps line ends and the byte order mark as given. The temporary stream closes at
  // the end of the statement, so the text is in the file before anything reads it.
  void WriteFile(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }
  std::string ReadFile() {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The default "dflt" tells an absent key from an empty value: the first gives "dflt", the second
  // "".
  std::wstring Read(const wchar_t* section, const wchar_t* key, size_t size = 256) {
    return win::GetPrivateProfileStringW(section, key, L"dflt", size, file_);
  }

  fs::path dir_;
  fs::path file_;
};

TEST_F(ProfileTest, ReadsAsTheWindowsReaderDoes) {
  WriteFile(
      "\xEF\xBB\xBF; comment=ignored\r\n"
      "[CONFIG]\r\n"
      "  channel  =  store_7  \r\n"
      "quoted=\"  padded  \"\r\n"
      "single='x'\r\n"
      "half=\"open\n"
      "empty=\n"
      ";channel=commented\n"
      "name=中文值\n"
      "[config]\n"
      "later=second section with the same name is not read\n"
      "[ other ]\n"
      "x=1\n");
  // Names match in any case and with the blanks inside the section's brackets ignored. A matching
  // pair of quotes is taken off and the blanks within it stay, while the single quote of half has
  // no partner and is kept.
  struct Case {
    const wchar_t* section;
    const wchar_t* key;
    std::wstring want;
  } cases[] = {
      {L"CONFIG", L"channel", L"store_7"},
      {L"config", L"CHANNEL", L"store_7"},
      {L"CONFIG", L"quoted", L"  padded  "},
      {L"CONFIG", L"single", L"x"},
      {L"CONFIG", L"half", L"\"open"},
      {L"CONFIG", L"empty", L""},
      {L"CONFIG", L"name", L"中文值"},
      {L"CONFIG", L"later", L"dflt"},
      {L"CONFIG", L"missing", L"dflt"},
      {L"other", L"x", L"1"},
      {L"absent", L"x", L"dflt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.section, c.key), c.want) << c.section << "/" << c.key;
  }
}

TEST_F(ProfileTest, MissingFileGivesTheDefaultWithoutTrailingBlanks) {
  EXPECT_EQ(win::GetPrivateProfileStringW(L"s", L"k", L"def  ", 256, dir_ / "none.ini"), L"def");
  EXPECT_EQ(win::GetPrivateProfileStringW(L"s", L"k", L"", 256, dir_ / "none.ini"), L"");
}

TEST_F(ProfileTest, LongValuesAreCutToTheBufferInUtf16Units) {
  // 300 units do not fit a 256-unit buffer: one unit goes to the terminator, which leaves 255.
  std::string value(300, 'a');
  WriteFile("[s]\nk=" + value + "\nsig=" + std::string(126, 'b') + "😀tail\n");
  EXPECT_EQ(Read(L"s", L"k"), std::wstring(255, L'a'));
  // 126 units, then a pair that would need units 127 and 128 of a 128-unit buffer: left out.
  EXPECT_EQ(Read(L"s", L"sig", 128), std::wstring(126, L'b'));
  // The emoji is one wchar_t here but counts as two UTF-16 units: 126 + 2 + 1 for the terminator
  // is exactly 129.
  EXPECT_EQ(Read(L"s", L"sig", 129), std::wstring(126, L'b') + L"😀");
  // One unit holds the terminator alone, so the value is empty, not the default.
  EXPECT_EQ(Read(L"s", L"k", 1), L"");
}

TEST_F(ProfileTest, WriteCreatesFileAndSection) {
  ASSERT_TRUE(win::WritePrivateProfileStringW(L"PAD0001", L"x", L"120", file_));
  ASSERT_TRUE(win::WritePrivateProfileStringW(L"PAD0001", L"y", L"-40", file_));
  ASSERT_TRUE(win::WritePrivateProfileStringW(L"名字", L"name", L"1", file_));
  EXPECT_EQ(ReadFile(), "[PAD0001]\nx=120\ny=-40\n[名字]\nname=1\n");
  EXPECT_EQ(Read(L"名字", L"name"), L"1");
}

TEST_F(ProfileTest, WriteReplacesOrAppendsInsideTheRightSection) {
  WriteFile("; keep me\n[a]\nk=old\n\n[b]\n[c]\nz=9\n");
  // The entry's line takes the spelling of the call, K, while the section header keeps its own,
  // [a].
  ASSERT_TRUE(win::WritePrivateProfileStringW(L"A", L"K", L"new", file_));
  // A new key goes after the section's last entry and before the blank line that follows it.
  ASSERT_TRUE(win::WritePrivateProfileStringW(L"a", L"second", L"2", file_));
  ASSERT_TRUE(win::WritePrivateProfileStringW(L"b", L"first", L"1", file_));
  EXPECT_EQ(ReadFile(), "; keep me\n[a]\nK=new\nsecond=2\n\n[b]\nfirst=1\n[c]\nz=9\n");
}

// Many entries cost one replacement of the file, and a file that holds them already is not
// replaced at all (a replacement makes a new file: its inode changes).
TEST_F(ProfileTest, EntriesWrittenTogetherReplaceTheFileOnceAndOnlyWhenSomethingChanges) {
  WriteFile("; keep me\n[a]\nk=old\n");
  // Gives 0 when the file cannot be examined.
  const auto inode = [this] {
    struct stat st {};
    return ::stat(file_.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  // The batch names b/x twice; the later value wins and one line is written. Section b does not
  // exist yet and is added at the end.
  ASSERT_TRUE(win::WritePrivateProfileStringsW({{L"a", L"k", L"new"}, {L"b", L"x", L"1"}, {L"b", L"x", L"2"}}, file_,
                                               nullptr, FileDurability::kProcess));
  EXPECT_EQ(ReadFile(), "; keep me\n[a]\nk=new\n[b]\nx=2\n");
  const auto written = inode();
  // Starts at a value other than 0, so the check below shows that the call stored its result.
  int error = -1;
  ASSERT_TRUE(win::WritePrivateProfileStringsW({{L"a", L"k", L"new"}, {L"b", L"x", L"2"}}, file_, &error));
  EXPECT_EQ(error, 0);
  // B finds section b, and the value is already 2, so the single-entry call must leave the file
  // alone as well.
  ASSERT_TRUE(win::WritePrivateProfileStringW(L"B", L"x", L"2", file_));
  EXPECT_EQ(inode(), written);
  ASSERT_TRUE(win::WritePrivateProfileStringW(L"b", L"x", L"3", file_));
  EXPECT_NE(inode(), written);
  EXPECT_EQ(ReadFile(), "; keep me\n[a]\nk=new\n[b]\nx=3\n");
}

TEST_F(ProfileTest, WriteIntoAMissingFolderFails) {
  // The writer creates a file and its sections, but not the folder they belong in.
  EXPECT_FALSE(win::WritePrivateProfileStringW(L"s", L"k", L"v", dir_ / "no" / "x.ini"));
}

}  // namespace
