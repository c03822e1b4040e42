// The built client as a person starts it: a process on the (virtual) display with its own data
// folder, pointed by KAVO_SERVICE_ORIGIN at a local service on ports of its own, so that two
// runs on one machine never meet. Every test here proves that the client talks to the service
// the option names: each judges what that service received or how it answered.
#include <httplib.h>
#include <json/json.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json_utils.h"
#include "service/login_records.h"
#include "service/request_log.h"
#include "service/service.h"
#include "service/switches.h"
#include "temp_folder.h"
#include "x11_close.h"
#include "tests/support/deadline.h"
#include "tests/support/refusing_port.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Env = std::map<std::string, std::string>;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = test_support::deadlineIn(limit);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Clients started and not yet waited for. A test that stops at a failed check leaves its
// client running; killLeftClients ends it, so that it holds no output pipe of the test run open.
std::vector<pid_t>& runningClients() {
  static std::vector<pid_t> pids;
  return pids;
}

void killLeftClients() {
  for (const pid_t pid : runningClients()) {
    int status = 0;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  runningClients().clear();
}

// The current environment with some variables set and some removed (empty value), and the
// arguments after the program's name; the process's standard error goes to errorFile when one
// is given.
pid_t spawn(const std::string& exe, const Env& changes, const fs::path& errorFile = {},
            std::vector<std::string> args = {}) {
  Env env;
  for (char** at = environ; *at != nullptr; ++at) {
    const std::string entry = *at;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : changes) {
    if (value.empty()) {
      env.erase(key);
    } else {
      env[key] = value;
    }
  }
  std::vector<std::string> entries;
  for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = exe;
  std::vector<char*> argv = {program.data()};
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!errorFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return -1;
  runningClients().push_back(pid);
  return pid;
}

// The wait status, or nothing when the process is still running at the limit (it is killed).
std::optional<int> waitExit(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto& running = runningClients();
  running.erase(std::remove(running.begin(), running.end(), pid), running.end());
  int status = 0;
  if (waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) return status;
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return std::nullopt;
}

// Each write of the launch state the client made, as recorded by the preloaded journal.
std::vector<std::map<std::string, std::string>> journalEntries(const fs::path& journal) {
  std::vector<std::map<std::string, std::string>> entries(1);
  std::istringstream lines(readAll(journal));
  for (std::string line; std::getline(lines, line);) {
    if (line == "--") {
      entries.emplace_back();
      continue;
    }
    const auto eq = line.find('=');
    if (eq != std::string::npos) entries.back()[line.substr(0, eq)] = line.substr(eq + 1);
  }
  entries.pop_back();
  return entries;
}

class ClientRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (ctest gives each test one: scripts/with-own-display)";
    // The test's own display connection, made before any client: the virtual display resets
    // when its last client goes, and a crashing client must not take the test's view with it.
    shownWindowsNamed("");
    service_ = std::make_unique<service::Service>();
    ASSERT_TRUE(service_->start());
    serviceOrigin_ = service_->clientOrigin();
  }
  void TearDown() override {
    killLeftClients();
    if (service_) service_->stop();
  }

  fs::path dataDir() const { return home_.path() / "razavarireva"; }
  fs::path logsDir() const { return dataDir() / "logs"; }
  std::string state(const std::string& key) const {
    std::istringstream lines(readAll(logsDir() / "launch_state.ini"));
    std::string value;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(key + "=", 0) == 0) value = line.substr(key.size() + 1);
    }
    return value;
  }
  Env clientEnv() const {
    return {{"XDG_DATA_HOME", home_.path().string()},
            {"KAVO_SERVICE_ORIGIN", serviceOrigin_},
            {"NO_AT_BRIDGE", "1"},
            {"LD_PRELOAD", KAVO_STATE_JOURNAL_LIB},
            {"KAVO_STATE_JOURNAL", (home_.path() / "journal.txt").string()}};
  }
  Json::Value received(const std::string& eventId, const std::string& appId = {}) {
    httplib::SSLClient client("127.0.0.1", service_->port());
    client.set_ca_cert_path((service::certDir() / "ca.pem").string());
    client.enable_server_certificate_verification(true);
    std::string path = "/open/event/analysisLog/records?eventId=" + eventId;
    if (!appId.empty()) path += "&appId=" + appId;
    Json::Value list;
    auto reply = client.Get(path);
    if (reply && reply->status == 200) parseJsonString(reply->body, list);
    return list;
  }
  // Runs the faulty client with the fault's variables, checks the evidence it leaves, then that
  // the next start reports it.
  void expectEvidenceReported(const Env& fault);
  // Starts the client, waits for the ready mark (and for `beforeClose`, when given), closes the
  // login window, and returns the exit status.
  std::optional<int> runAndClose(const std::string& exe, const Env& changes = {},
                                 const std::vector<std::string>& args = {},
                                 const std::function<bool()>& beforeClose = {}) {
    // A crashed run may have left its own ready mark: wait for this run's.
    const std::string previousSession = state("clientSessionId");
    Env env = clientEnv();
    for (const auto& [key, value] : changes) env[key] = value;
    const pid_t pid = spawn(exe, env, {}, args);
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(waitFor([&] { return state("status") == "ready" && state("clientSessionId") != previousSession; }))
        << "stage=" << state("stage");
    if (beforeClose) EXPECT_TRUE(waitFor(beforeClose));
    // The login window's title, as a person sees it.
    EXPECT_TRUE(waitFor([&] { return closeWindowsNamed("昆瓦云手机") > 0; }));
    return waitExit(pid);
  }

  TempFolder home_;
  std::unique_ptr<service::Service> service_;
  std::string serviceOrigin_;  // of the service started first; the client is given it
};

TEST_F(ClientRun, StartsThroughEveryStageAndClosesCleanly) {
  // The start's report may be dropped once the close has begun: on a busy machine the window
  // closed at once could end the run before it went. It is waited for, as a person's window
  // stays longer than that.
  const auto status =
      runAndClose(KAVO_CLIENT_EXE, {}, {}, [&] { return received("ON_PC_START").size() == 1u; });
  ASSERT_TRUE(status.has_value()) << "the client did not end after its login window closed";
  ASSERT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);

  std::vector<std::string> stages;
  std::vector<std::string> statuses;
  for (const auto& entry : journalEntries(home_.path() / "journal.txt")) {
    stages.push_back(entry.at("stage"));
    statuses.push_back(entry.at("status"));
  }
  const std::vector<std::string> expected = {
      "process_start", "co_initialize", "ole_initialize", "log_initialize", "cef_initialize",
      "swruntime_initialize", "ui_thread_run", "report_previous_crash", "ui_resources_initialize",
      "login_window_create", "ready", "normal_exit"};
  EXPECT_EQ(stages, expected);
  ASSERT_EQ(statuses.size(), expected.size());
  EXPECT_EQ(statuses[expected.size() - 3], "starting");
  EXPECT_EQ(statuses[expected.size() - 2], "ready");
  EXPECT_EQ(state("status"), "closed");
  EXPECT_EQ(state("stage"), "normal_exit");

  EXPECT_EQ(received("ON_PC_START").size(), 1u);
  EXPECT_EQ(received("ON_PC_CLOSE").size(), 1u);

  std::string log;
  for (const auto& entry : fs::directory_iterator(logsDir())) {
    if (entry.path().extension() == ".log") log += readAll(entry.path());
  }
  size_t at = 0;
  for (const char* line : {"CEF lifecycle quit requested browserCount=0 exitCode=0",
                           "CEF lifecycle quit wait complete browserCount=0", "CEF lifecycle WM_QUIT posted",
                           "MainThread::Cleanup begin", "MainThread::Cleanup end elapsedMs=",
                           "wWinMain UI loop returned", "wWinMain CEF uninitialize end elapsedMs=",
                           "wWinMain logging shutdown before normal exit mark"}) {
    const auto found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }
  EXPECT_EQ(log.find("MainThread", at), std::string::npos);

  // The folders the run prepares, the temporary one empty.
  for (const char* folder : {"cache/record", "screenshot", "tmp"}) EXPECT_TRUE(fs::is_directory(dataDir() / folder));
  EXPECT_TRUE(fs::is_empty(dataDir() / "tmp"));
  EXPECT_EQ(fs::status(dataDir()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// The command line's origin wins over the environment's, which here names a port where nothing
// listens: the start is reported to the service the command line names. The report is waited
// for before the close, which may drop a report not yet sent.
TEST_F(ClientRun, CommandLineOriginWinsOverTheEnvironment) {
  const auto status = runAndClose(KAVO_CLIENT_EXE, {{"KAVO_SERVICE_ORIGIN", "https://127.0.0.1:1"}},
                                  {"--service-origin", serviceOrigin_},
                                  [&] { return received("ON_PC_START").size() == 1u; });
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_EQ(received("ON_PC_START").size(), 1u);
}

TEST_F(ClientRun, LeftoversOfAnEarlierRunAreCleared) {
  fs::create_directories(dataDir() / "tmp" / "old");
  std::ofstream(dataDir() / "tmp" / "old" / "file.txt") << "x";
  fs::create_directories(dataDir() / "cef_temp" / "CefLocalStorage");
  std::ofstream(dataDir() / "cef_temp" / "stale.txt") << "x";
  const auto status = runAndClose(KAVO_CLIENT_EXE);
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_TRUE(fs::is_empty(dataDir() / "tmp"));
  EXPECT_FALSE(fs::exists(dataDir() / "cef_temp" / "stale.txt"));
}

TEST_F(ClientRun, FaultLeavesEvidenceThatTheNextStartReports) {
  expectEvidenceReported({});
}

// A worker's stack is gone when it overflows: the handler runs on the thread's own signal stack.
TEST_F(ClientRun, WorkerStackOverflowLeavesEvidenceThatTheNextStartReports) {
  expectEvidenceReported({{"KAVO_FAULT", "worker_stack_overflow"}});
}

void ClientRun::expectEvidenceReported(const Env& fault) {
  Env env = clientEnv();
  env.insert(fault.begin(), fault.end());
  const pid_t pid = spawn(KAVO_FAULTY_CLIENT_EXE, env);
  ASSERT_GT(pid, 0);
  const auto status = waitExit(pid);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFSIGNALED(*status)) << *status;
  EXPECT_EQ(WTERMSIG(*status), SIGSEGV);

  std::vector<fs::path> dumps;
  for (const auto& entry : fs::directory_iterator(logsDir())) {
    if (entry.path().extension() == ".dmp") dumps.push_back(entry.path());
  }
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_NE(readAll(dumps[0]).find("signal=11 SIGSEGV"), std::string::npos);
  const std::string pending = readAll(logsDir() / "pending_crash.ini");
  EXPECT_NE(pending.find("exception="), std::string::npos) << pending;
  EXPECT_NE(pending.find("launchStage=ready"), std::string::npos) << pending;

  // The next start reports the crash and consumes the record.
  const auto next = runAndClose(KAVO_CLIENT_EXE);
  ASSERT_TRUE(next && WIFEXITED(*next) && WEXITSTATUS(*next) == 0);
  EXPECT_TRUE(waitFor([&] { return received("", "kavo-client-crash-log").size() >= 1; }));
  EXPECT_FALSE(fs::exists(logsDir() / "pending_crash.ini"));
}

// The code request of the login window runs on a worker: the window is shown while the service
// still holds the request.
TEST_F(ClientRun, LoginWindowShowsAtOnceWhileItsCodeIsDelayed) {
  const std::string codePath = "/quenvar/api/common/userLogin/createQrCode";
  // The service holds the code request for twice as long as the window is given to show, however
  // slow the machine: a window that waited for the code would not show in time.
  const std::chrono::milliseconds showWithin = std::chrono::seconds(30);
  service::Switch slow;
  slow.delay = 2 * test_support::stretched(showWithin);
  service_->context().switches().set(codePath, slow);
  const pid_t pid = spawn(KAVO_CLIENT_EXE, clientEnv());
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitFor([] { return shownWindowsNamed("昆瓦云手机") > 0; }, showWithin));
  // The request is under way (held by the service) while the window is up.
  EXPECT_TRUE(waitFor([&] { return service_->context().switches().hits(codePath) == 1; }, std::chrono::seconds(5)));
  // From the window's creation to its showing, by the client's own launch-state marks. The
  // journal is written after the state file is in place: wait for the journal itself.
  std::map<std::string, long long> at;
  ASSERT_TRUE(waitFor([&] {
    at.clear();
    for (const auto& entry : journalEntries(home_.path() / "journal.txt")) {
      at[entry.at("stage")] = std::stoll(entry.at("timestampMs"));
    }
    return at.count("login_window_create") && at.count("ready");
  }, std::chrono::seconds(5)));
  EXPECT_LT(at["ready"] - at["login_window_create"], test_support::stretched(std::chrono::seconds(1)).count());
  EXPECT_TRUE(waitFor([] { return closeWindowsNamed("昆瓦云手机") > 0; }));
  const auto status = waitExit(pid);
  ASSERT_TRUE(status && WIFEXITED(*status));
}

// A server that accepts requests and never answers cannot hold the process once its last window
// has closed.
TEST_F(ClientRun, ShutdownWithABlackHoledServiceEndsWithinFiveSeconds) {
  service::Switch blackHole;
  blackHole.delay = std::chrono::seconds(120);
  service_->context().switches().set(service::Switches::kEveryRoute, blackHole);
  const pid_t pid = spawn(KAVO_CLIENT_EXE, clientEnv());
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitFor([] { return shownWindowsNamed("昆瓦云手机") > 0; }));
  // The start-up requests reach the service and hang there.
  ASSERT_TRUE(waitFor([&] { return !service_->context().store<service::RequestLog>().all().empty(); }));
  ASSERT_GT(closeWindowsNamed("昆瓦云手机"), 0);
  const auto closed = std::chrono::steady_clock::now();
  const auto status = waitExit(pid, std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "the client did not end";
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(5));
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// Started without a network: one notice, however many requests fail; once the service answers,
// the notice goes and the window asks for its code.
TEST_F(ClientRun, OfflineStartShowsOneNoticeAndRecoveryShowsACode) {
  // The service comes back on the ports the client was given, which stay held meanwhile.
  service::ServiceOptions options;
  options.port = service_->port();
  options.linkPort = service_->linkPort();
  service_->stop();
  service_.reset();
  test_support::RefusingPort api(options.port);
  test_support::RefusingPort link(options.linkPort);
  ASSERT_TRUE(api.bound() && link.bound()) << "port " << options.port << " or " << options.linkPort
                                           << " was taken as the service stopped";
  const pid_t pid = spawn(KAVO_CLIENT_EXE, clientEnv());
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitFor([] { return shownWindowsNamed("系统提示") > 0; }));
  // Long enough for the code request to fail again.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_EQ(shownWindowsNamed("系统提示"), 1);

  api.release();
  link.release();
  service_ = std::make_unique<service::Service>(options);
  ASSERT_TRUE(service_->start()) << "port " << options.port << " was taken meanwhile";
  auto& records = service_->context().store<service::LoginRecords>();
  EXPECT_TRUE(waitFor([&] { return !records.bodiesFor("/quenvar/api/common/userLogin/createQrCode").empty(); },
                      std::chrono::seconds(15)));
  EXPECT_TRUE(waitFor([] { return shownWindowsNamed("系统提示") == 0; }, std::chrono::seconds(15)));
  EXPECT_TRUE(waitFor([] { return closeWindowsNamed("昆瓦云手机") > 0; }));
  const auto status = waitExit(pid);
  ASSERT_TRUE(status && WIFEXITED(*status));
}

// A malformed service origin is refused before anything else: exit code 2, the reason on
// standard error, no window and no data folder.
TEST(ServiceOriginOption, MalformedValueEndsWithTwoBeforeAnyWindow) {
  TempFolder home;
  const fs::path data = home.path() / "data";
  struct Case {
    const char* variable;
    std::vector<std::string> args;
    const char* said;
  };
  const Case cases[] = {
      {"http://127.0.0.1:41000", {}, "KAVO_SERVICE_ORIGIN \"http://127.0.0.1:41000\": not an https origin"},
      {"https://127.0.0.1:41000", {"--service-origin=https://127.0.0.1:41000/x"},
       "--service-origin \"https://127.0.0.1:41000/x\": the origin takes no path"},
      {"", {"--service-origin", "https://127.0.0.1:41000,127.0.0.1"}, "the phone link has no port"},
  };
  for (const auto& c : cases) {
    const fs::path errors = home.path() / "stderr.txt";
    const pid_t pid = spawn(KAVO_CLIENT_EXE, {{"XDG_DATA_HOME", data.string()}, {"KAVO_SERVICE_ORIGIN", c.variable}},
                            errors, c.args);
    ASSERT_GT(pid, 0);
    const auto status = waitExit(pid);
    ASSERT_TRUE(status && WIFEXITED(*status)) << c.said;
    EXPECT_EQ(WEXITSTATUS(*status), 2) << c.said;
    EXPECT_NE(readAll(errors).find(c.said), std::string::npos) << readAll(errors);
    EXPECT_FALSE(fs::exists(data)) << c.said;
  }
}

// Without the browser runtime folder beside it the client tells the user and ends with 0
// before it writes anything.
class MissingRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_.path() / "bin");
    fs::copy_file(KAVO_CLIENT_EXE, exe(), fs::copy_options::overwrite_existing);
  }
  void TearDown() override { killLeftClients(); }
  std::string exe() const { return (home_.path() / "bin" / "razavarireva").string(); }
  fs::path data() const { return home_.path() / "data"; }
  TempFolder home_;
};

TEST_F(MissingRuntime, EndsWithZeroWithoutDisplay) {
  const pid_t pid = spawn(exe(), {{"XDG_DATA_HOME", data().string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  ASSERT_GT(pid, 0);
  const auto status = waitExit(pid);
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_FALSE(fs::exists(data()));
}

TEST_F(MissingRuntime, ShowsTheMessageThenEndsWithZero) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (ctest gives each test one: scripts/with-own-display)";
  const pid_t pid =
      spawn(exe(), {{"XDG_DATA_HOME", data().string()}, {"NO_AT_BRIDGE", "1"}}, home_.path() / "stderr.txt");
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(waitFor([] { return closeWindowsNamed("提示") > 0; })) << readAll(home_.path() / "stderr.txt");
  const auto status = waitExit(pid);
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_FALSE(fs::exists(data()));
}

}  // namespace
