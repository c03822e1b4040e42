/*
 * Drives StorageManager against real XML files in a temporary folder and checks both what its
 * getters return and what lands on disk. The fixture's helpers go round the store: they write raw
 * text, read it back, or count elements with a separate tinyxml2 parse, so the store is not judged
 * by its own answers alone. Many tests build the store first and rewrite the file under it, so
 * they also rely on a read noticing the new content. The last two date the file an hour back to
 * bring values kept between reads into play.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tinyxml2.h>

#include <chrono>

#include "core/storage_manager.h"
#include "temp_dir.h"

namespace {

// A settings file holding the given raw element texts.
std::string settingsText(const std::string& elements) {
  // The elements go in unescaped, so a caller can pass empty or repeated elements as literal
  // markup.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<userDefaultRoot>" + elements + "</userDefaultRoot>\n";
}

class StorageTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_.path() / "UserDefault.xml"; }
  std::string content() const { return TempDir::read(file()); }
  // Writes a settings file holding the given raw element texts.
  void writeRaw(const std::string& elements) { TempDir::write(file(), settingsText(elements)); }
  // Counts the root's direct children of one name with its own parse. The file must hold a root
  // element, because the root is dereferenced directly.
  int countElements(const std::string& name) const {
    tinyxml2::XMLDocument doc;
    doc.LoadFile(file().c_str());
    int n = 0;
    // FirstChildElement passes over the XML declaration, so the first call lands on the root. The
    // comparison is by text and adds 0 or 1.
    for (auto* e = doc.FirstChildElement()->FirstChildElement(); e; e = e->NextSiblingElement()) n += name == e->Name();
    return n;
  }

  // googletest builds a new fixture object for each test, so no settings file carries over from
  // one test to the next.
  TempDir dir_;
};

}  // namespace

TEST_F(StorageTest, NewFileHasEmptyRootAndOwnerOnlyMode) {
  StorageManager store(file());
  ASSERT_TRUE(std::filesystem::exists(file()));
  EXPECT_NE(content().find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), std::string::npos);
  EXPECT_NE(content().find("<userDefaultRoot/>"), std::string::npos);
  // The mode is checked after a set, so it covers the file as saved by a write and not just as
  // first created.
  store.setString("token", "secret");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits, leaving read and write for the owner and nothing for group
  // or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StorageTest, IntReadTable) {
  StorageManager store(file());
  // A leading number is enough: "12abc" reads 12. Text with no number reads 0, not the default.
  const std::pair<std::string, int> cases[] = {
      {"3", 3}, {"-7", -7}, {"12abc", 12}, {"abc", 0}, {" 42", 42}, {"+5", 5}, {"2147483647", 2147483647},
  };
  for (const auto& [text, value] : cases) {
    writeRaw("<v>" + text + "</v>");
    // The default 99 is none of the expected values, so a wrong fall back to it would show.
    EXPECT_EQ(store.getInt("v", 99), value) << text;
  }
  writeRaw("<v></v>");
  EXPECT_EQ(store.getInt("v", 99), 99);  // no content: default
  EXPECT_EQ(store.getInt("missing", 99), 99);
}

TEST_F(StorageTest, BoolReadTable) {
  StorageManager store(file());
  // Just the exact lower-case text "true" counts as true. The read below passes true as the
  // default, so each false here comes from the text.
  const std::pair<std::string, bool> cases[] = {
      {"true", true}, {"false", false}, {"TRUE", false}, {"True", false}, {"1", false}, {"true ", false},
  };
  for (const auto& [text, value] : cases) {
    writeRaw("<b>" + text + "</b>");
    EXPECT_EQ(store.getBool("b", true), value) << text;
  }
  EXPECT_TRUE(store.getBool("missing", true));
}

TEST_F(StorageTest, TypedRoundTrips) {
  StorageManager store(file());
  store.setBool("first_install", false);
  store.setInt("window_size", 3);
  store.setDouble("d", 1.5);
  store.setFloat("f", 0.25f);
  store.setString("upper", "W");
  // These are characters with a meaning in XML, so they must be escaped on writing and restored on
  // reading.
  store.setString("markup", "a<b>&c\"'");
  store.setString("name", "云手机");
  EXPECT_FALSE(store.getBool("first_install", true));
  EXPECT_EQ(store.getInt("window_size", 2), 3);
  EXPECT_DOUBLE_EQ(store.getDouble("d", 0), 1.5);
  EXPECT_FLOAT_EQ(store.getFloat("f", 0), 0.25f);
  EXPECT_EQ(store.getString("upper", ""), "W");
  EXPECT_EQ(store.getString("markup", ""), "a<b>&c\"'");
  EXPECT_EQ(store.getString("name", ""), "云手机");
  EXPECT_NE(content().find("<d>1.500000</d>"), std::string::npos);
  EXPECT_EQ(store.getDouble("upper", 7.0), 0.0);  // a text that is no number reads 0, not the default
}

TEST_F(StorageTest, SetReplacesElementInPlace) {
  StorageManager store(file());
  store.setInt("window_size", 3);
  EXPECT_NE(content().find("<window_size>3</window_size>"), std::string::npos);
  store.setInt("window_size", 1);
  // Appending a second element instead of replacing the first would make this 2.
  EXPECT_EQ(countElements("window_size"), 1);
  EXPECT_EQ(store.getInt("window_size", 2), 1);
}

TEST_F(StorageTest, EmptyStringReadsAsDefault) {
  StorageManager store(file());
  // An empty value can't be told from a missing one when read, so a caller that stores "" gets its
  // own default back.
  store.setString("token", "");
  EXPECT_EQ(store.getString("token", "dflt"), "dflt");
  store.setString("token", "x");
  EXPECT_EQ(store.getString("token", "dflt"), "x");
}

TEST_F(StorageTest, DuplicateNamesAndForeignRoot) {
  writeRaw("<k>first</k><k>second</k>");
  StorageManager store(file());
  EXPECT_EQ(store.getString("k", ""), "first");
  store.setString("k", "changed");
  // A set changes the element that reads use, the first one, and leaves later duplicates as they
  // were.
  EXPECT_NE(content().find("<k>second</k>"), std::string::npos);
  EXPECT_EQ(store.getString("k", ""), "changed");

  // The root's name is not checked: values are read from under a different root, and a later set
  // keeps that root.
  TempDir::write(file(), "<otherRoot><k>v</k></otherRoot>");
  EXPECT_EQ(store.getString("k", ""), "v");
  store.setString("n", "1");
  EXPECT_NE(content().find("<otherRoot>"), std::string::npos);
}

TEST_F(StorageTest, DeleteKey) {
  StorageManager store(file());
  store.setInt("a", 1);
  store.setInt("b", 2);
  store.deleteKey("a");
  EXPECT_EQ(store.getInt("a", -1), -1);
  EXPECT_EQ(store.getInt("b", -1), 2);
  // Comparing the text alone would miss a rewrite with identical content, so the modification time
  // is compared too.
  const auto before = std::filesystem::last_write_time(file());
  const std::string text = content();
  store.deleteKey("missing");
  EXPECT_EQ(content(), text);
  EXPECT_EQ(std::filesystem::last_write_time(file()), before);
}

TEST_F(StorageTest, SixtyFourBitValues) {
  StorageManager store(file());
  // 5000000000 is above the 32-bit range; cut to 32 bits it would read back as 705032704.
  store.setInt64("userId", 5000000000LL);
  EXPECT_EQ(store.getInt64("userId", 0), 5000000000LL);
  store.setInt("userId", -5);  // an old 32-bit value
  EXPECT_EQ(store.getInt64("userId", 0), -5);
  store.setInt("userId", 2147483647);
  EXPECT_EQ(store.getInt64("userId", 0), 2147483647);
}

TEST_F(StorageTest, CorruptFileIsKeptAsideAndReplaced) {
  // The closing tag is cut off, so the text can't be parsed as XML.
  const std::string garbage = "<userDefaultRoot><token>abc</tok";
  TempDir::write(file(), garbage);
  StorageManager store(file());
  EXPECT_EQ(store.getString("token", "none"), "none");  // reads give defaults
  EXPECT_EQ(TempDir::read(file()), garbage);            // a read changes nothing
  // The first write moves on from the damaged file: its old bytes must be found under
  // badFilePath(), and the settings file must parse again with just the new value.
  store.setInt("window_size", 2);
  EXPECT_EQ(TempDir::read(store.badFilePath()), garbage);
  EXPECT_EQ(store.getInt("window_size", 0), 2);
  EXPECT_EQ(countElements("window_size"), 1);
}

TEST_F(StorageTest, MissingFolderIsNotAnError) {
  // The parent folder does not exist, so the value set is not kept and the read gives its default
  // 7. Neither call may throw.
  StorageManager store(dir_.path() / "absent" / "UserDefault.xml");
  store.setInt("a", 1);
  EXPECT_EQ(store.getInt("a", 7), 7);
}

TEST_F(StorageTest, NoTemporaryFilesLeftBehind) {
  StorageManager store(file());
  for (int i = 0; i < 5; ++i) store.setInt("k" + std::to_string(i), i);
  int files = 0;
  // The folder starts empty, so one regular file means just the settings file; any leftover from
  // the five writes would raise the count.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 1);
}

// A store keeps what it parsed while the file stays the same; every way the file changes under it
// must show at the next read. The file is dated an hour back first, as a running program's
// settings file mostly is, so that what the first read parses is kept.
TEST_F(StorageTest, KeptValuesFollowTheFile) {
  using std::filesystem::path;
  // One row is one way of changing the file. The lambdas capture nothing, which lets them convert
  // to plain function pointers, so file and store come in as parameters.
  struct Change {
    const char* name;
    void (*apply)(const path& file, StorageManager& store);
    const char* expected;  // "dflt" is the default the read is given
  };
  const Change changes[] = {
      {"written by this store", [](const path&, StorageManager& store) { store.setString("k", "new"); }, "new"},
      {"deleted by this store", [](const path&, StorageManager& store) { store.deleteKey("k"); }, "dflt"},
      {"written by another store",
       [](const path& file, StorageManager&) { StorageManager(file).setString("k", "new"); }, "new"},
      {"replaced by a new file",
       [](const path& file, StorageManager&) {
         TempDir::write(file.string() + ".new", settingsText("<k>new</k>"));
         // The rename puts a different file at the same path. The new file is written beside the
         // old one, so both are on one file system.
         std::filesystem::rename(file.string() + ".new", file);
       },
       "new"},
      {"rewritten in place, same size",
       [](const path& file, StorageManager&) { TempDir::write(file, settingsText("<k>neW</k><j>1</j>")); }, "neW"},
      {"rewritten in place, longer",
       [](const path& file, StorageManager&) { TempDir::write(file, settingsText("<k>newer</k>")); }, "newer"},
      {"removed", [](const path& file, StorageManager&) { std::filesystem::remove(file); }, "dflt"},
      {"emptied", [](const path& file, StorageManager&) { TempDir::write(file, ""); }, "dflt"},
      {"unparsable",
       [](const path& file, StorageManager&) { TempDir::write(file, "<userDefaultRoot><k>new</k"); }, "dflt"},
  };
  for (const Change& change : changes) {
    writeRaw("<k>old</k><j>1</j>");
    // This has to follow writeRaw, since writing sets the time to now.
    std::filesystem::last_write_time(file(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    // A new store for each row keeps values parsed in an earlier row out of this one.
    StorageManager store(file());
    ASSERT_EQ(store.getString("k", "dflt"), "old") << change.name;
    ASSERT_EQ(store.getString("k", "dflt"), "old") << change.name;  // from what was kept
    change.apply(file(), store);
    EXPECT_EQ(store.getString("k", "dflt"), change.expected) << change.name;
    // The second read checks that what was kept after the change is right as well.
    EXPECT_EQ(store.getString("k", "dflt"), change.expected) << change.name;
  }
}

// The first element of a name decides, also when it has no content and a later one has.
TEST_F(StorageTest, FirstElementOfANameDecides) {
  writeRaw("<k></k><k>second</k><n>1</n><n>2</n>");
  std::filesystem::last_write_time(file(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  StorageManager store(file());
  // The first pass parses the file and the second may use what was kept; both must pick the same
  // element.
  for (int read = 0; read < 2; ++read) {
    EXPECT_EQ(store.getString("k", "dflt"), "dflt");
    EXPECT_EQ(store.getInt("n", 0), 1);
  }
}
