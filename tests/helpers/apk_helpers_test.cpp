/*
 * Checks two helpers for reading app packages: one picks a quoted value out of a text dump by its
 * key, the other unpacks one zip entry into a stream. The text cases need no files. The zip cases
 * share a fixture that writes a small archive into a temporary folder before each test.
 */
#include "core/apk_helpers.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <sstream>

#include "temp_folder.h"

namespace {

TEST(QuotedValue, Cases) {
  const std::string badging =
      "package: name='com.example.app' versionCode='42' versionName='1.2.3' platformBuildVersionName='13'\n"
      "application-label:'Example'\napplication-label-zh:'示例'\n"
      "application: label='Example' icon='res/mipmap-xxhdpi/ic_launcher.png'\n";
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"package", "com.example.app"},
      {"versionCode", "42"},
      {"versionName", "1.2.3"},
      {"application-label", "Example"},
      {"icon=", "res/mipmap-xxhdpi/ic_launcher.png"},
      {"sdkVersion", ""},
  };
  // The value is what stands between the quotes after the key, whatever lies before the first
  // quote: "package" skips over ": name=". An unknown key gives an empty string.
  for (const auto& c : cases) EXPECT_EQ(utils::quotedValue(badging, c.key), c.value) << c.key;
  // A value without its closing quote, or without quotes at all, also reads as empty.
  EXPECT_EQ(utils::quotedValue("versionName='1.0", "versionName"), "");
  EXPECT_EQ(utils::quotedValue("versionName=1.0", "versionName"), "");
  EXPECT_EQ(utils::quotedValue("ERROR: dump failed because no AndroidManifest.xml found\n", "package"), "");
}

class ZipEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    zip_ = (dir_.path() / "app.apk").string();
    zipFile zip = zipOpen(zip_.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    // Byte 0 is zero, and zeros return every 251 bytes, so a copy that stopped at a terminator
    // would be caught.
    for (int i = 0; i < 3000; ++i) icon_ += static_cast<char>(i * 7 % 251);
    addEntry(zip, "res/icon.png", icon_);
    addEntry(zip, "AndroidManifest.xml", "manifest");
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
  }

  static void addEntry(zipFile zip, const char* name, const std::string& data) {
    ASSERT_EQ(zipOpenNewFileInZip(zip, name, nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }

  TempFolder dir_;
  std::string zip_;
  std::string icon_;
};

TEST_F(ZipEntry, EntryIsCopiedAndStreamRewound) {
  std::stringstream stream;
  utils::unzipEntryToStream(zip_, "res/icon.png", stream);
  std::ostringstream read;
  // Reads from the current position, so a full match also proves the stream was rewound after
  // writing.
  read << stream.rdbuf();
  EXPECT_EQ(read.str(), icon_);
}

TEST_F(ZipEntry, StreamUntouchedWhenEntryOrArchiveCannotBeOpened) {
  const std::string missingArchive = (dir_.path() / "none.apk").string();
  struct Case {
    std::string archive;
    const char* entry;
  } cases[] = {
      {zip_, "res/missing.png"},
      {zip_, "RES/ICON.PNG"},
      {missingArchive, "res/icon.png"},
  };
  for (const auto& c : cases) {
    std::stringstream stream("kept");
    // The position is moved off the start so that a stray rewind would show, not just changed
    // contents.
    stream.seekg(2);
    utils::unzipEntryToStream(c.archive, c.entry, stream);
    EXPECT_EQ(stream.str(), "kept") << c.entry;
    EXPECT_EQ(stream.tellg(), 2) << c.entry;
  }
}

}  // namespace
