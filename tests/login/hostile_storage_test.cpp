// The client's own saves against a data folder that turns hostile: a 1 MB folder filled to its
// last byte, a read-only folder, and a saved-accounts database that another process holds
// locked. Each case runs in a child process with a user and mount namespace of its own, so that
// the folder can be a real small or read-only mount without privileges; the child does what the
// client does (remember a login, change a setting, record a macro and mark its run, import a
// macro file, download a file from the local service, write a crash record) and reports what it
// found. The process must live through every case, each save
// must tell the cause that its window shows, and what was saved before must stay whole.
#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/app_environment.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "core/write_failure.h"
#include "login/login_record.h"
#include "login/user_db.h"
#include "login_fixture.h"
#include "macrofile/macro_files.h"
#include "macrofile/macro_record.h"
#include "net/http_manager.h"
#include "platform/win/atomic_file.h"
#include "service/service.h"
#include "telemetry/launch_state_tracker.h"
#include "telemetry/quality_session.h"

namespace login_test {
namespace {

namespace fs = std::filesystem;

constexpr int kSkipExit = 77;

enum class Hostility { kFull, kReadOnly, kLockedDatabase };

struct Case {
  const char* name;
  Hostility hostility;
  // The cause each save must report (kNone: the save must succeed).
  WriteFailure account;
  WriteFailure settings;
  WriteFailure macro;
  WriteFailure macroState;
  WriteFailure macroImport;
  bool downloadWritten;
  bool crashRecordWritten;
};

const Case kCases[] = {
    {"full", Hostility::kFull, WriteFailure::kFull, WriteFailure::kFull, WriteFailure::kFull, WriteFailure::kFull,
     WriteFailure::kFull, false, false},
    {"read-only", Hostility::kReadOnly, WriteFailure::kReadOnly, WriteFailure::kReadOnly, WriteFailure::kReadOnly,
     WriteFailure::kReadOnly, WriteFailure::kReadOnly, false, false},
    {"locked database", Hostility::kLockedDatabase, WriteFailure::kLocked, WriteFailure::kNone, WriteFailure::kNone,
     WriteFailure::kNone, WriteFailure::kNone, true, true},
};

UserInfo account(std::int64_t id, const std::string& phone) {
  UserInfo user;
  user.userId = id;
  user.mobilePhone = phone;
  user.password = "0123456789abcdef0123456789abcdef";
  user.channel = "pc";
  user.token = "token-" + phone;
  user.nickName = "nick";
  return user;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool writeText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

// The child's findings, one line each; an empty report is a pass.
class Report {
 public:
  void check(bool ok, const std::string& what) {
    if (!ok) text_ += what + "\n";
  }
  void expectFailure(const char* save, WriteFailure got, WriteFailure want) {
    check(got == want, std::string(save) + ": reported " + writeFailureName(got) + ", expected " +
                           writeFailureName(want));
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

void writeFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  const ssize_t written = ::write(fd, text.data(), text.size());
  (void)written;
  ::close(fd);
}

// A user namespace in which this process is root, and a mount namespace of its own whose
// mounts go nowhere else. Empty on success, else why it is impossible here.
std::string enterOwnNamespaces() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    return std::string("unshare(CLONE_NEWUSER | CLONE_NEWNS) failed: ") + std::strerror(errno);
  }
  writeFile("/proc/self/setgroups", "deny");
  writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
  writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("making the mounts private failed: ") + std::strerror(errno);
  }
  return {};
}

// Fills the folder's file system until it refuses one more byte.
void fillToTheLastByte(const fs::path& folder) {
  const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string block(64 * 1024, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

// Another process with the database open inside an exclusive transaction, until it is told
// to end through its pipe; -1 when it could not take the lock.
pid_t holdDatabaseLocked(const fs::path& database, int* release) {
  int ready[2];
  int done[2];
  if (::pipe(ready) != 0 || ::pipe(done) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(done[1]);
    sqlite3* db = nullptr;
    char ok = 0;
    if (sqlite3_open(database.c_str(), &db) == SQLITE_OK &&
        sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK) {
      ok = 1;
    }
    if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
    char end = 0;
    while (::read(done[0], &end, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char ok = 0;
  if (pid < 0 || ::read(ready[0], &ok, 1) != 1 || ok != 1) {
    ::close(done[1]);
    return -1;
  }
  ::close(ready[0]);
  *release = done[1];
  return pid;
}

// Everything the case does inside its namespaces. Returns the exit code of the child.
int runCase(const Case& c, int reportFd) {
  auto send = [reportFd](const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(reportFd, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  };
  const std::string refused = enterOwnNamespaces();
  if (!refused.empty()) {
    send(refused);
    return kSkipExit;
  }
  const fs::path data = AppEnvironment::instance().dataDir();
  std::error_code ec;
  fs::create_directories(data, ec);
  if (::mount("kavo-hostile", data.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) {
    send(std::string("mounting a 1 MB tmpfs failed: ") + std::strerror(errno));
    return kSkipExit;
  }
  const fs::path logs = AppEnvironment::instance().logsDir();
  const fs::path records = AppEnvironment::instance().cacheDir() / "record";
  fs::create_directories(logs, ec);
  fs::create_directories(records, ec);

  // What an earlier run saved; its files are closed before the folder turns hostile, as a
  // folder that fills up or turns read-only between two runs would find them.
  Report report;
  const UserInfo earlier = account(41, "13800000041");
  const fs::path settingsFile = data / "UserDefault.xml";
  {
    StorageManager settings(settingsFile);
    UserDB db(data / "app.db");
    report.expectFailure("the earlier login", storeLogin(earlier, true, settings, db), WriteFailure::kNone);
    report.expectFailure("the earlier setting", settings.setInt("window_size", 1), WriteFailure::kNone);
  }
  report.expectFailure("the earlier macro state", writeMacroRunState(L"早先的宏", true), WriteFailure::kNone);
  const fs::path earlierMacro = records / "earlier.evr";
  {
    MacroRecord recording;
    report.check(recording.start(earlierMacro, "1", "portrait", 41), "the earlier macro did not start");
    recording.writeKeyEvent(1);
    report.expectFailure("the earlier macro", recording.stop(), WriteFailure::kNone);
  }
  const std::string earlierMacroBytes = readAll(earlierMacro);
  // A macro file chosen outside the data folder, and an installer the service offers.
  const fs::path outside = fs::temp_directory_path() / ("kavo_hostile_" + std::to_string(::getpid()));
  fs::create_directories(outside, ec);
  const fs::path chosenMacro = outside / "chosen.evr";
  report.check(writeText(chosenMacro, std::string(64 * 1024, 'm')), "the chosen macro could not be written");
  const fs::path importedBefore = records / "imported.evr";
  report.check(copyFileAtomically(earlierMacro, importedBefore) == FileWriteResult::kOk,
               "the earlier import failed");
  service::Service service;
  report.check(service.start(), "the local service did not start");
  service.context().files().put("installer.bin", std::string(64 * 1024, 'i'));
  HttpManagerOptions options;
  options.apiBaseUrl = service.apiBaseUrl();
  HttpManager http(options);
  const fs::path downloads = AppEnvironment::instance().cacheDir() / "installer";
  fs::create_directories(downloads, ec);
  const fs::path earlierDownload = downloads / "earlier.bin";
  int downloadCode = 1;
  auto download = [&](const fs::path& target) {
    downloadCode = 1;
    http.http_download_sync(
        service.origin() + "/files/installer.bin", target, [&](const fs::path&) { downloadCode = 0; },
        [&](int code, const std::wstring&) { downloadCode = code; });
  };
  download(earlierDownload);
  report.check(downloadCode == 0, "the earlier download failed");
  const std::string earlierDownloadBytes = readAll(earlierDownload);
  const fs::path crashRecord = logs / "pending_crash.ini";
  const std::string earlierCrash = "timestampMs=1\nexception=earlier\n";
  report.check(writeText(crashRecord, earlierCrash), "the earlier crash record could not be written");
  const std::string earlierSettingsText = readAll(settingsFile);
  // Written a while before this run, so that the store of this run keeps what it reads of it.
  fs::last_write_time(settingsFile, fs::file_time_type::clock::now() - std::chrono::hours(1), ec);

  // The folder turns hostile.
  int release = -1;
  pid_t holder = -1;
  switch (c.hostility) {
    case Hostility::kFull:
      fillToTheLastByte(data);
      break;
    case Hostility::kReadOnly:
      if (::mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        send(std::string("remounting the folder read-only failed: ") + std::strerror(errno));
        return kSkipExit;
      }
      break;
    case Hostility::kLockedDatabase:
      holder = holdDatabaseLocked(data / "app.db", &release);
      report.check(holder > 0, "no second process could lock the database");
      break;
  }

  // The saves of this run, as the windows make them.
  StorageManager settings(settingsFile);
  UserDB db(data / "app.db");
  const UserInfo later = account(42, "13800000042");
  const WriteFailure remembered = storeLogin(later, true, settings, db);
  report.expectFailure("login with remember", remembered, c.account);
  const std::uint64_t failedBefore = settings.failedWrites();
  report.check(settings.getInt("window_size", 0) == 1, "the earlier setting did not read before the change");
  report.expectFailure("a settings change", settings.setInt("window_size", 3), c.settings);
  // What the settings window compares around a change that another window's code writes.
  report.check((settings.failedWrites() != failedBefore) == (c.settings != WriteFailure::kNone),
               "the settings store did not count the failed change");
  if (c.settings != WriteFailure::kNone) {
    report.expectFailure("the settings store's last failure", settings.lastFailure(), c.settings);
  }
  report.expectFailure("the macro run state", writeMacroRunState(L"这次的宏", true), c.macroState);
  const fs::path laterMacro = records / "later.evr";
  WriteFailure macro = WriteFailure::kNone;
  {
    MacroRecord recording;
    if (recording.start(laterMacro, "1", "portrait", 42)) {
      for (int i = 0; i < 200; ++i) recording.writeMouseEvent(i % 3, 0.5f, 0.5f, 720, 1280, 0);
      macro = recording.stop();
    } else {
      macro = recording.failure();
    }
  }
  report.expectFailure("a macro recording", macro, c.macro);
  if (c.macro != WriteFailure::kNone) {
    report.check(!fs::exists(laterMacro, ec), "a macro that could not be saved left a file");
  }
  {
    int error = 0;
    const FileWriteResult imported = copyFileAtomically(chosenMacro, records / "later-import.evr", &error);
    report.expectFailure("a macro import",
                         imported == FileWriteResult::kOk ? WriteFailure::kNone : writeFailureOfErrno(error),
                         c.macroImport);
    report.expectFailure("the import over an earlier one",
                         copyFileAtomically(chosenMacro, importedBefore, &error) == FileWriteResult::kOk
                             ? WriteFailure::kNone
                             : writeFailureOfErrno(error),
                         c.macroImport);
  }
  download(downloads / "later.bin");
  report.check((downloadCode == 0) == c.downloadWritten,
               "the download ended with " + std::to_string(downloadCode) + (c.downloadWritten ? ", expected 0" : ""));
  download(earlierDownload);
  report.check((downloadCode == 0) == c.downloadWritten, "the download over an earlier one ended with " +
                                                             std::to_string(downloadCode));
  {
    LaunchStateTracker tracker(logs, QualitySession::instance());
    tracker.writePendingCrash("later-trace");
  }
  // The messages the windows show name the cause.
  if (c.account != WriteFailure::kNone) {
    report.check(writeFailureMessage(StoredThing::kAccount, remembered).find(writeFailureReason(c.account)) !=
                     std::wstring::npos,
                 "the login's message does not name the cause");
  }

  if (holder > 0) {
    ::close(release);
    ::waitpid(holder, nullptr, 0);
  }

  // What was saved before is whole.
  if (c.settings != WriteFailure::kNone) {
    report.check(readAll(settings.filePath()) == earlierSettingsText, "the settings file changed");
    report.check(settings.getInt("window_size", 0) == 1, "the earlier setting was lost");
  }
  report.check(settings.getString("token", "") == (c.settings == WriteFailure::kNone ? later.token : earlier.token),
               "the remembered token is not the one expected");
  std::vector<UserInfo> saved;
  db.loadAccounts(saved);
  bool earlierKept = false;
  for (const UserInfo& user : saved) earlierKept = earlierKept || user.mobilePhone == earlier.mobilePhone;
  report.check(earlierKept, "the earlier saved account was lost");
  report.check(readMacroRunState(L"早先的宏"), "the earlier macro state was lost");
  report.check(readAll(earlierMacro) == earlierMacroBytes, "the earlier macro file changed");
  const std::string chosenBytes = readAll(chosenMacro);
  report.check(readAll(importedBefore) == (c.macroImport == WriteFailure::kNone ? chosenBytes : earlierMacroBytes),
               "the earlier import is not what it should be");
  if (c.macroImport != WriteFailure::kNone) {
    report.check(!fs::exists(records / "later-import.evr", ec), "a macro that could not be imported left a file");
  }
  report.check(readAll(earlierDownload) == earlierDownloadBytes, "the earlier download changed");
  if (!c.downloadWritten) {
    report.check(!fs::exists(downloads / "later.bin", ec), "a download that could not be kept left a file");
  }
  fs::remove_all(outside, ec);
  const std::string crashText = readAll(crashRecord);
  if (c.crashRecordWritten) {
    report.check(crashText.find("exception=later-trace") != std::string::npos, "the crash record was not written");
  } else {
    report.check(crashText == earlierCrash, "the earlier crash record was not kept whole");
  }
  // No file cut short or left half-made anywhere in the folder.
  for (const auto& entry : fs::recursive_directory_iterator(data, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == "filler") continue;
    if (entry.is_regular_file() && entry.file_size() == 0 && name.find(".db") == std::string::npos) {
      report.check(false, "an empty file was left: " + name);
    }
    report.check(name.find(".tmp.") == std::string::npos && name.find(".part") == std::string::npos,
                 "a temporary file was left: " + name);
  }
  send(report.text());
  return 0;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class HostileStorage : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { resetStoredState(); }
};

TEST_P(HostileStorage, SavesLiveSayWhyAndKeepWhatWasThere) {
  const Case& c = GetParam();
  // The data folder is known before the child starts, so both see the same paths.
  (void)AppEnvironment::instance().dataDir();
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    const int code = runCase(c, pipeFds[1]);
    ::close(pipeFds[1]);
    ::_exit(code);
  }
  ::close(pipeFds[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    report.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "the saves ended the process with signal " << WTERMSIG(status) << " ("
                                    << strsignal(WTERMSIG(status)) << ")";
  if (WEXITSTATUS(status) == kSkipExit) {
    GTEST_SKIP() << "no small or read-only folder can be made here without privileges (" << report
                 << "); the case needs unprivileged user namespaces";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(report, "") << "with the data folder " << c.name;
}

INSTANTIATE_TEST_SUITE_P(Folders, HostileStorage, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) name += std::isalnum(*p) ? *p : '_';
                           return name;
                         });

}  // namespace
}  // namespace login_test
