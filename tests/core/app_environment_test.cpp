/*
 * Checks where AppEnvironment puts its folders, how it forms addresses, which channel it reports
 * and with what rights it creates folders. Most tests build an environment of their own from a
 * temporary data folder, a program folder and fixed addresses, so the user's home and the real
 * servers play no part. The process-wide instance and the build's addresses get looser checks that
 * hold whatever their exact values are.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/app_environment.h"
#include "temp_dir.h"

namespace {

// The values fill apiBase, telemetryHost, webHost, imageHost and platformApiHost in that order.
// All differ, so two swapped members would show up in the address test.
ServerAddresses testServers() {
  return {"https://api.test:1/quenvar/api", "https://t.test:2", "https://web.test", "https://img.test",
          "https://plat.test"};
}

// An empty path yields false before back() is reached, so an unset folder fails the check instead
// of reading past an empty string.
bool endsWithSeparator(const std::filesystem::path& p) {
  const std::string s = p.string();
  return !s.empty() && s.back() == '/';
}

}  // namespace

TEST(AppEnvironment, FolderLayoutUnderDataFolder) {
  TempDir dir;
  const AppEnvironment env(dir.path(), dir.path() / "bin", testServers());
  // Joining with operator/ leaves no separator at the end, so each expected string below adds its
  // own.
  const std::string base = (dir.path() / "razavarireva").string();
  EXPECT_EQ(env.dataDir().string(), base + "/");
  EXPECT_EQ(env.cacheDir().string(), base + "/cache/");
  EXPECT_EQ(env.logsDir().string(), base + "/logs/");
  EXPECT_EQ(env.screenshotDir().string(), base + "/screenshot/");
  EXPECT_EQ(env.tmpDir().string(), base + "/tmp/");
  EXPECT_EQ(env.programDir().string(), (dir.path() / "bin").string() + "/");
  for (const auto& p : {env.dataDir(), env.cacheDir(), env.logsDir(), env.screenshotDir(), env.tmpDir(), env.programDir()}) {
    EXPECT_TRUE(endsWithSeparator(p)) << p;
  }
}

TEST(AppEnvironment, AddressesAndVersion) {
  TempDir dir;
  const AppEnvironment env(dir.path(), dir.path(), testServers());
  EXPECT_EQ(env.apiBaseUrl(), "https://api.test:1/quenvar/api");
  EXPECT_EQ(env.loginUrl(), env.apiBaseUrl() + "/user/login");
  EXPECT_EQ(env.analysisLogUrl(), "https://t.test:2/open/event/analysisLog");
  EXPECT_EQ(env.webHost(), "https://web.test");
  EXPECT_EQ(env.imageHost(), "https://img.test");
  EXPECT_EQ(env.platformApiHost(), "https://plat.test");
  EXPECT_EQ(AppEnvironment::clientType(), "pc");
  EXPECT_EQ(AppEnvironment::environmentName(), "product");
  EXPECT_EQ(AppEnvironment::version(), "1.0.0.0");
  EXPECT_EQ(AppEnvironment::versionCode(), 100000000u);
  EXPECT_EQ(AppEnvironment::displayVersion(), L"1.0");
  EXPECT_FALSE(AppEnvironment::verboseLogging());
}

TEST(AppEnvironment, BuildAddressesAreSecureAndWithoutTrailingSlash) {
  const ServerAddresses build = ServerAddresses::fromBuild();
  for (const std::string& a : {build.apiBase, build.telemetryHost, build.webHost, build.imageHost, build.platformApiHost}) {
    // rfind with start position 0 can only match at the very beginning, which makes it a prefix
    // test: 0 for a match, npos otherwise.
    EXPECT_EQ(a.rfind("https://", 0), 0u) << a;
    EXPECT_NE(a.back(), '/') << a;
  }
  EXPECT_NE(build.apiBase.find("/quenvar/api"), std::string::npos);
}

TEST(AppEnvironment, ChannelFromConfigIni) {
  struct Case {
    const char* content;  // nullptr: no file
    std::string channel;
  };
  const std::string longValue(300, 'c');
  // A missing file, section or key and an empty value all fall back to "pc". Section and key match
  // in any letter case, blanks and the carriage return around the value go, and so do the quotes.
  const Case cases[] = {
      {nullptr, "pc"},
      {"[CONFIG]\nchannel=\n", "pc"},
      {"[CONFIG]\nother=x\n", "pc"},
      {"[OTHER]\nchannel=shop\n", "pc"},
      {"[CONFIG]\nchannel=shop\n", "shop"},
      {"[config]\r\n Channel = store_a \r\n", "store_a"},
      {"[CONFIG]\nchannel=\"quoted\"\n", "quoted"},
  };
  for (const auto& c : cases) {
    // A fresh folder for each row keeps one row's config.ini from answering for another.
    TempDir dir;
    if (c.content) TempDir::write(dir.path() / "config.ini", c.content);
    const AppEnvironment env(dir.path(), dir.path(), testServers());
    EXPECT_EQ(env.channel(), c.channel) << (c.content ? c.content : "(no file)");
  }
  TempDir dir;
  TempDir::write(dir.path() / "config.ini", "[CONFIG]\nchannel=" + longValue + "\n");
  // The value is cut to its first 255 characters; the 300 written here pass that limit.
  EXPECT_EQ(AppEnvironment(dir.path(), dir.path(), testServers()).channel(), std::string(255, 'c'));
  // The channel is read anew on every call.
  TempDir::write(dir.path() / "config.ini", "[CONFIG]\nchannel=later\n");
  EXPECT_EQ(AppEnvironment(dir.path(), dir.path(), testServers()).channel(), "later");
}

TEST(AppEnvironment, ProcessWideInstanceFollowsXdgAndExecutable) {
  // The instance reads XDG_DATA_HOME when first built; the test process may have built it
  // already, so only the invariant parts are checked.
  const AppEnvironment& env = AppEnvironment::instance();
  // dataDir() ends in a separator, so filename() on it would be empty; parent_path() strips the
  // separator and leaves the folder itself.
  EXPECT_EQ(env.dataDir().parent_path().filename(), "razavarireva");
  EXPECT_TRUE(std::filesystem::exists(env.programDir() / "core_tests"));
}

TEST(AppEnvironment, CreatesPrivateFolders) {
  TempDir dir;
  // "share" does not exist yet, so one call has to create three levels: share, razavarireva and
  // logs.
  const AppEnvironment env(dir.path() / "share", dir.path(), testServers());
  ASSERT_TRUE(AppEnvironment::createPrivateFolder(env.logsDir()));
  EXPECT_TRUE(AppEnvironment::createPrivateFolder(env.logsDir()));  // existing counts as success
  for (const auto& p : {dir.path() / "share", env.dataDir().parent_path(), env.logsDir().parent_path()}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask drops the file type bits. Each level created on the way must be closed to group and
    // others, not just the last one.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  TempDir::write(dir.path() / "file", "x");
  // A regular file stands where a parent folder is needed, so creation must fail and be reported
  // as false.
  EXPECT_FALSE(AppEnvironment::createPrivateFolder(dir.path() / "file" / "sub"));
}
