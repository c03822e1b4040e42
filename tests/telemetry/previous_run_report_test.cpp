// A run that really fails (a child process), then the next start's report of it, read back
// from the local service.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

#include "core/text_encoding.h"
#include "platform/win/profile.h"
#include "telemetry/launch_state_tracker.h"
#include "telemetry/previous_run_failure.h"
#include "telemetry/quality_session.h"
#include "telemetry/telemetry_post.h"
#include "telemetry/telemetry_reporter.h"
#include "temp_logs.h"
#include "telemetry_service.h"

extern char** environ;

namespace {

// Runs the failing child with its data folder under root; returns its wait status.
int runChild(const std::filesystem::path& root, const char* mode) {
  // Built beside the test program.
  const std::string program =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "telemetry_crash_child").string();
  // The string must outlive the spawn, since env only points into it. It is the child's whole
  // environment: nothing set for the test program reaches the child.
  const std::string home = "XDG_DATA_HOME=" + root.string();
  std::vector<char*> env = {const_cast<char*>(home.c_str()), nullptr};
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(mode), nullptr};
  pid_t pid = 0;
  // posix_spawn returns an error number and not -1 itself. On Linux a status of -1 reads as
  // neither exited nor signalled, so the callers' assertions fail when the child did not start.
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, env.data()) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // This is the raw wait status, not an exit code; callers take it apart with the WIF macros.
  return status;
}

// The content parameter is a JSON document stored as a string inside the record, so it has to be
// parsed a second time.
Json::Value contentOf(const Json::Value& record) {
  Json::Value content;
  parseJsonString(record["logs"][0]["params"]["content"].asString(), content);
  return content;
}

// One service is shared by the whole suite and emptied before each test, while the folder, post
// and quality session are new for each test. Tests run the child first, which leaves its files in
// dir, then nextStart, then read the service.
class PreviousRunReportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new TelemetryService(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(service_->started());
    // Records of an earlier test would otherwise be counted in this one.
    service_->clear();
  }
  // The next start: a tracker of its own whose run also logs, then the report.
  void nextStart(QualitySession& session) {
    LaunchStateTracker next(dir.logs(), session);
    // This must come before the log below is written: what is logged after the start belongs to
    // the new run and must stay out of the report on the old one.
    next.beginLaunch();
    // The new run's own log file, written after start, with words that would change the class.
    dir.write("razavarireva_current.log", "[info] current run: out of memory exception\n");
    TelemetryReporter reporter(post, next);
    next.reportPreviousCrash(reporter);
    // The uploads finish in the background, so the records are complete only when none is in
    // flight.
    ASSERT_TRUE(waitFor([&] { return post.inFlight() == 0; }));
  }

  // Static because it belongs to the suite; the endpoint function of post reads it when called,
  // without capturing anything.
  static TelemetryService* service_;
  TempLogs dir;
  TelemetryPost post{[] { return service_->endpoint(); }};
  QualitySession quality{post};
};
TelemetryService* PreviousRunReportTest::service_ = nullptr;

TEST_F(PreviousRunReportTest, CrashOfARunKilledBySignal) {
  // The child's handler writes the crash record, restores the default action and raises the signal
  // again, so the child still ends by SIGSEGV and not by a normal exit.
  const int status = runChild(dir.root(), "signal");
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  // Read now, because the next start deletes the file; the values are compared with the report
  // further down.
  const auto childState = dir.values("pending_crash.ini");
  ASSERT_EQ(childState.at("launchStage"), "ready");
  ASSERT_EQ(childState.at("functionPoint"), "PC_CLICK_CLOUD_MACHINE_REFRESH");

  nextStart(quality);
  const Json::Value crash = service_->single("ON_PC_CRASH");
  ASSERT_TRUE(crash.isObject());
  EXPECT_EQ(crash["appIdHeader"].asString(), "kavo-client-crash-log");
  const Json::Value& params = crash["logs"][0]["params"];
  EXPECT_EQ(params["crashType"].asString(), "Native Crash");
  EXPECT_EQ(params["crashFunctionPoint"].asString(), "PC_CLICK_CLOUD_MACHINE_REFRESH");
  // The stage was "ready", which is not one of the initialisation stages, so the phase falls to
  // LAUNCH_FAILURE.
  EXPECT_EQ(params["crashPhase"].asString(), "LAUNCH_FAILURE");
  // The phase is sent under both spellings of the key, and the two must agree.
  EXPECT_EQ(params["CrashPhase"].asString(), "LAUNCH_FAILURE");
  EXPECT_EQ(params["reportTime"].asString(), params["loginTime"].asString());
  EXPECT_EQ(params["reportTime"].asString().size(), 19u);
  const std::string crashLog = params["crashLog"].asString();
  // The child's trace had a newline after SIGSEGV; it became a space when the record was written,
  // so the exception fills a single line.
  EXPECT_EQ(crashLog.rfind("[exception]\nFatal signal SIGSEGV crash_child::fault line 42", 0), 0u);
  EXPECT_NE(crashLog.find("refreshing the device list"), std::string::npos);
  // The new run's log says "out of memory", which would have turned the type checked above into
  // OOM.
  EXPECT_EQ(crashLog.find("current run"), std::string::npos);

  Json::Value content;
  ASSERT_TRUE(parseJsonString(params["content"].asString(), content));
  EXPECT_EQ(content["crashSource"].asString(), "pending_crash");
  // The dead run's log is chosen although the new run has written a later one in the same folder.
  EXPECT_EQ(content["logFile"].asString(), "razavarireva_child.log");
  // The section heading itself contains a keyword and stands before "Fatal signal", so it is the
  // line found.
  EXPECT_EQ(content["keywordLine"].asString(), "[exception]");
  EXPECT_EQ(content["launchStage"].asString(), "ready");

  // The quality report carries the ids the crashed run reserved for itself.
  const Json::Value qualityRecord = service_->single("ON_PC_QUALITY_CLIENT_CRASH");
  ASSERT_TRUE(qualityRecord.isObject());
  EXPECT_EQ(qualityRecord["appIdHeader"].asString(), "kavo-client-crash-log");
  const Json::Value qualityContent = contentOf(qualityRecord);
  EXPECT_EQ(qualityContent["client_session_id"].asString(), childState.at("clientSessionId"));
  EXPECT_EQ(qualityContent["event_uid"].asString(), childState.at("qualityEventUid"));
  // The session doing the reporting has an id of its own, which must not replace that of the
  // crashed run.
  EXPECT_NE(qualityContent["client_session_id"].asString(), quality.clientSessionId());
  EXPECT_EQ(qualityContent["report_mode"].asString(), "next_launch");
  EXPECT_EQ(qualityContent["scene"].asString(), "startup");
  EXPECT_EQ(qualityContent["failure_stage"].asString(), "ready");
  EXPECT_EQ(qualityContent["error_code"].asString(), "Native Crash");
  EXPECT_EQ(qualityContent["legacy_event_id"].asString(), "ON_PC_CRASH");
  // The event carries the time of the crash, not that of the report.
  EXPECT_EQ(qualityContent["event_time_ms"].asString(), childState.at("timestampMs"));

  EXPECT_FALSE(dir.exists("pending_crash.ini"));
  // The signature of the reported crash is stored, so that a later start can recognise the same
  // crash.
  EXPECT_EQ(utils::wideToUtf8(win::GetPrivateProfileStringW(L"crash", L"lastSignature", L"", 128,
                                                             dir.file("crash_report_state.ini"))),
            content["crashSignature"].asString());
}

TEST_F(PreviousRunReportTest, LaunchThatNeverGotReady) {
  // In this mode the child returns 0 after cef_initialize without markReady: no signal and no
  // crash record, only a state that still says "starting".
  const int status = runChild(dir.root(), "stall");
  ASSERT_TRUE(WIFEXITED(status));
  // Read before nextStart, whose beginLaunch overwrites this file with the new run's state.
  const auto childState = dir.values("launch_state.ini");
  ASSERT_EQ(childState.at("stage"), "cef_initialize");

  nextStart(quality);
  const Json::Value crash = service_->single("ON_PC_CRASH");
  ASSERT_TRUE(crash.isObject());
  const Json::Value& params = crash["logs"][0]["params"];
  EXPECT_EQ(params["crashPhase"].asString(), "INIT_FAILURE");
  EXPECT_EQ(params["crashFunctionPoint"].asString(), "PC_APP_STARTUP_FAILURE");
  // rfind from position 0 only tests the beginning. No trace was recorded, so the log tail follows
  // the launch state with no exception section between them.
  EXPECT_EQ(params["crashLog"].asString().rfind(
                "[launch_state]\nstage=cef_initialize\nfailureReason=process_exit_before_ready\n[log_tail]\n", 0),
            0u);
  Json::Value content;
  ASSERT_TRUE(parseJsonString(params["content"].asString(), content));
  EXPECT_EQ(content["crashSource"].asString(), "launch_state");
  EXPECT_EQ(content["failureReason"].asString(), "process_exit_before_ready");

  const Json::Value start = service_->single("ON_PC_QUALITY_CLIENT_START_FAILURE");
  ASSERT_TRUE(start.isObject());
  // A failed start goes out under the page log id, while the quality event of a crash uses the
  // crash log id.
  EXPECT_EQ(start["appIdHeader"].asString(), "kavo-page-log");
  EXPECT_FALSE(start["logs"][0]["params"].isMember("crashPhase"));
  const Json::Value qualityContent = contentOf(start);
  EXPECT_EQ(qualityContent["failure_stage"].asString(), "cef_initialize");
  EXPECT_EQ(qualityContent["error_code"].asString(), "process_exit_before_ready");
  EXPECT_EQ(qualityContent["client_session_id"].asString(), childState.at("clientSessionId"));
  EXPECT_EQ(qualityContent["event_uid"].asString(), childState.at("qualityEventUid"));
  EXPECT_FALSE(dir.exists("pending_launch_failure.ini"));
}

TEST_F(PreviousRunReportTest, SameCrashTwiceIsReportedOnce) {
  ASSERT_TRUE(WIFSIGNALED(runChild(dir.root(), "signal")));
  // Kept because the first report deletes the file, and the same bytes are needed for the second
  // round.
  const std::string record = dir.read("pending_crash.ini");
  nextStart(quality);
  ASSERT_EQ(service_->records("ON_PC_CRASH").size(), 1u);

  // The same record again, e.g. a pending file that could not be deleted.
  dir.write("pending_crash.ini", record);
  // A pending launch failure beside the crash must be cleared as well, without a report of its
  // own.
  dir.write("pending_launch_failure.ini", "status=starting\nstage=ui_thread_run\n");
  // For the second start this would be an older run's log. If it were picked, the log file and
  // keyword line in the signature would change and the crash would pass for a new one.
  std::filesystem::remove(dir.file("razavarireva_current.log"));
  nextStart(quality);
  EXPECT_EQ(service_->records("ON_PC_CRASH").size(), 1u);
  EXPECT_EQ(service_->records("ON_PC_QUALITY_CLIENT_CRASH").size(), 1u);
  EXPECT_FALSE(dir.exists("pending_crash.ini"));
  EXPECT_FALSE(dir.exists("pending_launch_failure.ini"));

  // A different failure is reported again.
  ASSERT_TRUE(WIFEXITED(runChild(dir.root(), "stall")));
  nextStart(quality);
  // The stalled launch has another stage and failure reason, hence another signature: 1 + 1 = 2
  // reports.
  EXPECT_EQ(service_->records("ON_PC_CRASH").size(), 2u);
}

TEST_F(PreviousRunReportTest, SameDayLogIsReadOnlyUpToThisRunsStart) {
  dir.write("pending_crash.ini", "timestampMs=1700000000000\nexception=bad thing\n");
  dir.write("razavarireva_today.log", "[info] earlier run line\n");
  LaunchStateTracker next(dir.logs(), quality);
  next.beginLaunch();
  // Appended to the same file after beginLaunch, so choosing the right file is not enough: reading
  // must stop where the file ended at the start.
  std::ofstream(dir.file("razavarireva_today.log"), std::ios::app) << "[error] this run: watchdog fired\n";
  TelemetryReporter reporter(post, next);
  next.reportPreviousCrash(reporter);
  const Json::Value crash = service_->single("ON_PC_CRASH");
  ASSERT_TRUE(crash.isObject());
  const Json::Value& params = crash["logs"][0]["params"];
  // The whole text is compared, so a single line of this run in the tail would fail the test.
  EXPECT_EQ(params["crashLog"].asString(), "[exception]\nbad thing\n[log_tail]\n[info] earlier run line\n");
  EXPECT_EQ(params["crashType"].asString(), "Crash");
  // The planted record names neither a stage nor a function point, so nothing ties the crash to
  // startup.
  EXPECT_EQ(params["crashFunctionPoint"].asString(), "UNKNOWN");
}

TEST_F(PreviousRunReportTest, LongMultibyteReportStaysDecodable) {
  // Three-byte characters all through: both cuts of the middle cut, and the start of the log
  // tail, fall inside characters unless they are moved to a boundary.
  std::string log = "x";
  while (log.size() < 70000) log += "程序崩溃日志";
  dir.write("razavarireva_long.log", log);
  // The length places the first cut: "[exception]\n" 12 + 4001 + newline 1 + "[log_tail]\n" 11 =
  // 4025 bytes stand before the tail. The head of 4096 then takes 71 bytes of it, which is 23
  // characters and two bytes of the next.
  dir.write("pending_crash.ini", "exception=" + std::string(4001, 'e') + "\n");
  LaunchStateTracker next(dir.logs(), quality);
  next.beginLaunch();
  TelemetryReporter reporter(post, next);
  next.reportPreviousCrash(reporter);
  // The service decodes strings strictly: an upload with broken UTF-8 would not be recorded.
  const Json::Value crash = service_->single("ON_PC_CRASH");
  ASSERT_TRUE(crash.isObject());
  const std::string crashLog = crash["logs"][0]["params"]["crashLog"].asString();
  EXPECT_LE(crashLog.size(), 12288u);
  // Each of the two cuts may give up a few bytes to reach a boundary, but no more than that may be
  // lost.
  EXPECT_GE(crashLog.size(), 12288u - 6);
  EXPECT_NE(crashLog.find("\n...[truncated]...\n"), std::string::npos);
}

TEST_F(PreviousRunReportTest, NothingLeftBehindReportsNothing) {
  LaunchStateTracker next(dir.logs(), quality);
  next.beginLaunch();
  TelemetryReporter reporter(post, next);
  next.reportPreviousCrash(reporter);
  EXPECT_EQ(post.inFlight(), 0);
  // With nothing to report, no signature is stored either.
  EXPECT_FALSE(dir.exists("crash_report_state.ini"));
}

}  // namespace
