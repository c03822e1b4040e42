// The update window: forced and optional updates, the installer left in the cache folder and
// never run, the upgrade log, addresses that name no file, and the forced exit's wait.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "core/app_environment.h"
#include "core/json_utils.h"
#include "core/time_utils.h"
#include "platform/kit/label.h"
#include "platform/kit/progress.h"
#include "service/upgrade_records.h"
#include "shell/upgrade_form.h"
#include "shell_windows_fixture.h"

namespace main_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The length of 22 is given because the literal holds a NUL after its 19 readable characters:
// without it the string would stop there and lose the last three bytes. With the filler the
// payload is 300022 bytes, so a byte-for-byte comparison also shows that NULs survive the
// download.
const std::string kInstaller = std::string("MZ installer bytes \0\x01\x02", 22) + std::string(300000, 'k');

// Shares its name with the window under test, so inside this namespace the bare name means the
// fixture and the window has to be written ::UpgradeForm.
class UpgradeForm : public ShellWindowsTest {
 protected:
  void SetUp() override {
    ShellWindowsTest::SetUp();
    // Files left by an earlier test would show up in updateFiles() and change which installer name
    // is still free.
    fs::remove_all(AppEnvironment::instance().cacheDir());
    // With the clock pinned, the times in the upgrade log can be compared as exact strings.
    utils::setTimeForTesting(1767225600000);  // 2026-01-01T00:00:00.000Z
  }
  // The base goes first, so whatever it closes still runs under the pinned clock.
  void TearDown() override {
    ShellWindowsTest::TearDown();
    utils::releaseTimeForTesting();
  }
  // Opens the main window with an update record of that address and returns its window.
  ::UpgradeForm* offer(const std::string& downloadUrl, bool force, bool renew = false) {
    Json::Value version(Json::objectValue);
    version["versionCode"] = 100000001;
    version["versionName"] = "2.0";
    version["downloadUrl"] = downloadUrl;
    version["updateContent"] = "修复若干问题";
    version["forceUpdate"] = force;
    version["isRenew"] = renew;
    // The record has to be in place before the main window opens, so that the client finds it
    // whenever it asks for the version.
    setVersion(version);
    openMainWatched();
    ::UpgradeForm* form = nullptr;
    // The assignment inside the predicate keeps the window that ended the wait. On a time-out the
    // expectation fails but the function goes on and returns null, which is why callers assert on
    // the result before using it.
    EXPECT_TRUE(runUntil([&] { return (form = window()) != nullptr; }));
    return form;
  }
  // Null when no such window is open, so it serves both to wait for the window and to check that
  // it has gone.
  static ::UpgradeForm* window() {
    return dynamic_cast<::UpgradeForm*>(ui::Window::FindTopWindow(::UpgradeForm::kClassName, ::UpgradeForm::kClassName));
  }
  std::vector<Json::Value> logs() {
    auto& records = service_->context().store<service::UpgradeRecords>();
    // The service adds to these records while the test polls them. Parsed copies are returned, so
    // callers hold no reference into the records once the lock is released.
    std::lock_guard<std::mutex> guard(records.lock);
    std::vector<Json::Value> out;
    for (const auto& body : records.logs) {
      Json::Value value;
      EXPECT_TRUE(parseJsonString(body, value));
      // A body that does not parse fails the test but is still added, so the size matches the
      // number of reports received.
      out.push_back(value);
    }
    return out;
  }
  // The files of the update's own folder, temporary ones included.
  static std::vector<fs::path> updateFiles() {
    std::vector<fs::path> files;
    std::error_code ec;
    // The error_code overload gives an empty range when the folder does not exist, so "nothing was
    // written" reads as an empty list instead of an exception.
    for (const auto& entry : fs::directory_iterator(AppEnvironment::instance().cacheDir() / "update", ec)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    // Directory order is unspecified; sorting lets tests compare against a fixed list.
    std::sort(files.begin(), files.end());
    return files;
  }
  static std::string contents(const fs::path& path) {
    // A file that cannot be opened reads as an empty string, which then fails the comparison with
    // the expected bytes.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool visible(ui::Window* form, const wchar_t* name) {
    // False covers both a hidden control and one the window does not have.
    ui::Control* control = form->FindControl(name);
    return control && control->IsVisible();
  }
};

TEST_F(UpgradeForm, AForcedUpdateLeavesTheInstallerForAManualInstallAndEndsTheClient) {
  ::UpgradeForm* form = offer(serve("kavo-setup-2.0.exe", kInstaller) + "?sign=abc#part", true);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(dynamic_cast<ui::Label*>(form->FindControl(L"label_title"))->GetText(), L"检测到有新版本： 2.0");
  EXPECT_FALSE(visible(form, L"btn_cancel"));
  EXPECT_FALSE(visible(form, L"box_progress"));

  ASSERT_TRUE(ui::headless::Click(form->FindControl(L"btn_download")));
  // The start time is taken during the click and the completion time only later, while the loop
  // runs. Moving the clock between them gives 00:00:00.000, 00:00:01.234 and a duration of 1234
  // ms.
  utils::advanceTimeForTesting(1234);
  EXPECT_TRUE(visible(form, L"box_progress"));
  nim_comp::MsgBox* box = nullptr;
  ASSERT_TRUE(runUntil([&] { return (box = systemBox()) != nullptr; })) << (logs().empty() ? "" : jsonToString(logs()[0]));
  EXPECT_EQ(dynamic_cast<ui::Progress*>(form->FindControl(L"progress"))->GetValue(), 100);

  const fs::path installer = AppEnvironment::instance().cacheDir() / "update" / "kavo-setup-2.0.exe";
  EXPECT_EQ(contents(installer), kInstaller);
  EXPECT_EQ(boxText(box), L"新版本安装包已下载到：" + installer.wstring() +
                              L"\r\n为保证安全，客户端不会自动运行安装程序，请退出后手动安装。");
  // Left as data: the only file written, and not executable.
  EXPECT_EQ(updateFiles(), std::vector<fs::path>{installer});
  EXPECT_EQ(fs::status(installer).permissions() & fs::perms::owner_exec, fs::perms::none);

  // The report travels to the service by itself, so the box can be up before the record arrives.
  ASSERT_TRUE(runUntil([&] { return logs().size() == 1; }));
  // Copied by value because logs() returns a temporary vector; a reference to its front would
  // dangle.
  const Json::Value log = logs().front();
  EXPECT_EQ(jsonString(log, "client"), "pc");
  EXPECT_EQ(jsonString(log, "upgradeFromVersion"), "1.0.0.0");
  EXPECT_EQ(jsonString(log, "upgradeToVersion"), "2.0");
  EXPECT_EQ(jsonString(log, "upgradeStartTime"), "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(jsonString(log, "upgradeCompleteTime"), "2026-01-01T00:00:01.234Z");
  EXPECT_EQ(jsonInt64(log, "upgradeDuration"), 1234);
  // The download succeeded, yet the result is "failure": the client installs nothing itself, and
  // failureReason tells this case from a failed download.
  EXPECT_EQ(jsonString(log, "upgradeResult"), "failure");
  EXPECT_EQ(jsonString(log, "upgradeTriggerType"), "force");
  EXPECT_EQ(jsonString(log, "failureReason"), "manual_install_required");

  ASSERT_TRUE(ui::headless::Click(box->FindControl(L"btn_yes")));
  // alive_ is the main window's weak flag. Once it has expired, main_ and form must not be used.
  ASSERT_TRUE(runUntil([&] { return alive_.expired(); }));
  EXPECT_EQ(window(), nullptr);
}

TEST_F(UpgradeForm, ARenewalOffersCancelAndOnlyClosesItsWindow) {
  ::UpgradeForm* form = offer(serve("setup.exe", kInstaller), false, true);
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(visible(form, L"btn_cancel"));
  ASSERT_TRUE(ui::headless::Click(form->FindControl(L"btn_download")));
  nim_comp::MsgBox* box = nullptr;
  ASSERT_TRUE(runUntil([&] { return (box = systemBox()) != nullptr; }));
  ASSERT_TRUE(runUntil([&] { return logs().size() == 1; }));
  EXPECT_EQ(jsonString(logs().front(), "upgradeTriggerType"), "manual");
  ASSERT_TRUE(ui::headless::Click(box->FindControl(L"btn_yes")));
  ASSERT_TRUE(runUntil([&] { return window() == nullptr; }));
  // The predicate is never true, so this just runs the loop for 200 ms and gives an unwanted exit
  // time to happen before the check below.
  runUntil([] { return false; }, 200ms);
  EXPECT_FALSE(alive_.expired());
}

TEST_F(UpgradeForm, CancelBeforeDownloadingReportsNothing) {
  ::UpgradeForm* form = offer(serve("setup.exe", kInstaller), false, true);
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(ui::headless::Click(form->FindControl(L"btn_cancel")));
  ASSERT_TRUE(runUntil([&] { return window() == nullptr; }));
  // Leaves time for a report to reach the service; checking at once would pass even if one were on
  // its way.
  runUntil([] { return false; }, 300ms);
  EXPECT_TRUE(logs().empty());
  EXPECT_FALSE(alive_.expired());
}

// Addresses that name no file fail before anything is fetched; a missing installer fails
// without writing. The window stays, and nothing lands in the data folder.
TEST_F(UpgradeForm, AddressesWithoutAFileNameAndMissingInstallersFailWithTheWindowOpen) {
  const struct {
    const char* what;
    std::string path;
    std::string reason;
  } cases[] = {
      {"ends in a slash", "/files/", "download_failed:code_-1:写入文件失败"},
      {"last segment ..", "/files/..", "download_failed:code_-1:写入文件失败"},
      {"last segment .. before a query", "/files/..?x=1", "download_failed:code_-1:写入文件失败"},
      {"last segment .", "/files/.", "download_failed:code_-1:写入文件失败"},
      {"a backslash in the name", "/files/..%5C..\\evil.exe", "download_failed:code_-1:写入文件失败"},
  };
  ::UpgradeForm* form = offer(service_->origin() + cases[0].path, true);
  ASSERT_NE(form, nullptr);
  for (const auto& c : cases) {
    // An empty name is how an unusable address is signalled. Each address is checked here, while
    // the click below takes only the first one through the window.
    EXPECT_EQ(::UpgradeForm::installerFileName(service_->origin() + c.path), "") << c.what;
  }
  ASSERT_TRUE(ui::headless::Click(form->FindControl(L"btn_download")));
  ASSERT_TRUE(runUntil([&] { return logs().size() == 1; }));
  EXPECT_EQ(jsonString(logs()[0], "failureReason"), cases[0].reason);
  EXPECT_EQ(jsonString(logs()[0], "upgradeResult"), "failure");
  EXPECT_EQ(window(), form);
  EXPECT_TRUE(form->FindControl(L"box_progress")->IsVisible());
  EXPECT_EQ(systemBox(), nullptr);
  EXPECT_TRUE(updateFiles().empty());
  // Query and fragment are cut off before the last slash is looked for; otherwise this address
  // would yield "w".
  EXPECT_EQ(::UpgradeForm::installerFileName("https://h/a/setup.exe?x=/y#z/w"), "setup.exe");
}

TEST_F(UpgradeForm, AMissingInstallerIsADownloadFailureAndWritesNothing) {
  ::UpgradeForm* form = offer(service_->origin() + "/files/missing-setup.exe", true);
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(ui::headless::Click(form->FindControl(L"btn_download")));
  ASSERT_TRUE(runUntil([&] { return logs().size() == 1; }));
  // rfind with position 0 matches only at the start, so the text after the status code is left
  // open.
  EXPECT_EQ(jsonString(logs()[0], "failureReason").rfind("download_failed:code_404", 0), 0u)
      << jsonString(logs()[0], "failureReason");
  // The list includes temporary files, so a partial download left behind would fail here too.
  EXPECT_EQ(updateFiles(), std::vector<fs::path>{});
  EXPECT_EQ(window(), form);
  EXPECT_FALSE(alive_.expired());
}

// An address may end in the name of one of the client's own files, or of an earlier installer:
// the download lands in the update folder under a name that is still free.
TEST_F(UpgradeForm, TheInstallerNeverReplacesAFileThatIsAlreadyThere) {
  const fs::path cache = AppEnvironment::instance().cacheDir();
  // The folder must exist first, as an ofstream does not create directories and the seed file
  // would silently be missing.
  fs::create_directories(cache / "update");
  for (const fs::path& path : {cache / "macro_state.ini", cache / "update" / "macro_state.ini"}) {
    std::ofstream(path, std::ios::binary) << "[宏1]\nstate=0\n";
  }
  ::UpgradeForm* form = offer(serve("macro_state.ini", kInstaller), true);
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(ui::headless::Click(form->FindControl(L"btn_download")));
  nim_comp::MsgBox* box = nullptr;
  ASSERT_TRUE(runUntil([&] { return (box = systemBox()) != nullptr; }));
  // The plain name is taken in the update folder, so the number goes before the extension:
  // macro_state.ini becomes macro_state (2).ini.
  const fs::path installer = cache / "update" / "macro_state (2).ini";
  EXPECT_EQ(boxText(box).find(L"新版本安装包已下载到：" + installer.wstring()), 0u) << boxText(box);
  EXPECT_EQ(contents(installer), kInstaller);
  // The main window adds its own sections to the macro state meanwhile.
  EXPECT_EQ(contents(cache / "macro_state.ini").rfind("[宏1]\nstate=0\n", 0), 0u);
  EXPECT_EQ(contents(cache / "update" / "macro_state.ini"), "[宏1]\nstate=0\n");
  // The installer sorts first because a space orders before a dot. The extra parentheses keep the
  // comma in the braces from splitting the macro's arguments.
  EXPECT_EQ(updateFiles(), (std::vector<fs::path>{installer, cache / "update" / "macro_state.ini"}));
}

TEST_F(UpgradeForm, AnAddressThatIsNotHttpsIsRefusedBeforeAnyRequest) {
  const std::string origin = service_->origin();
  // The first colon is the one after the scheme, so only "https" is swapped for "http" and host
  // and port stay the same.
  const std::string plain = "http" + origin.substr(origin.find(':')) + "/files/setup.exe";
  // The file really is there, so the failure cannot be put down to a missing installer.
  serve("setup.exe", kInstaller);
  ::UpgradeForm* form = offer(plain, true);
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(ui::headless::Click(form->FindControl(L"btn_download")));
  ASSERT_TRUE(runUntil([&] { return logs().size() == 1; }));
  EXPECT_EQ(jsonString(logs()[0], "failureReason"), "download_failed:code_-1:下载地址不是 https");
  EXPECT_TRUE(updateFiles().empty());
  EXPECT_EQ(window(), form);
}

TEST_F(UpgradeForm, TheForcedExitWaitsForTheReportAtMostFiveSeconds) {
  service::Switch held;
  held.delay = 4s;  // within the API manager's time-out, beyond the test's patience
  // Set before the window opens, so the report is already held back when the download ends.
  service_->context().switches().set(api("/appUpgradeLog/saveUpgradeLog"), held);
  ::UpgradeForm* form = offer(serve("setup.exe", kInstaller), true);
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(ui::headless::Click(form->FindControl(L"btn_download")));
  nim_comp::MsgBox* box = nullptr;
  ASSERT_TRUE(runUntil([&] { return (box = systemBox()) != nullptr; }));
  ASSERT_TRUE(ui::headless::Click(box->FindControl(L"btn_yes")));
  runUntil([] { return false; }, 300ms);
  EXPECT_FALSE(alive_.expired()) << "the report is still under way";
  // This step stops 1 ms short of the limit and the next one reaches it exactly, so the pair fails
  // if the client leaves either too early or too late.
  advance(std::chrono::milliseconds(::UpgradeForm::kReportWait) - 1ms);
  EXPECT_FALSE(alive_.expired());
  advance(1ms);
  EXPECT_TRUE(alive_.expired());
}

// The forced update has no cancel: the notice's answer is the only way on, so closing it with
// Escape must end the client like its button.
TEST_F(UpgradeForm, EscapeOnTheForcedNoticeEndsTheClient) {
  ::UpgradeForm* form = offer(serve("setup.exe", kInstaller), true);
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(ui::headless::Click(form->FindControl(L"btn_download")));
  nim_comp::MsgBox* box = nullptr;
  ASSERT_TRUE(runUntil([&] { return (box = systemBox()) != nullptr; }));
  // With the report already received, the exit that follows does not depend on the wait for it.
  ASSERT_TRUE(runUntil([&] { return logs().size() == 1; }));
  // 0x1B is the Escape key code. It goes to the notice, not to the update window behind it.
  ui::headless::PressKey(box, 0x1B);
  ASSERT_TRUE(runUntil([&] { return alive_.expired(); }));
  EXPECT_EQ(window(), nullptr);
}

}  // namespace
}  // namespace main_test
