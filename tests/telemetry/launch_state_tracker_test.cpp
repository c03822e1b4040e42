/*
 * Checks the small files a LaunchStateTracker leaves in the logs folder, by which one run tells
 * the next how it ended. beginLaunch keeps an unfinished earlier state as
 * pending_launch_failure.ini before it writes its own launch_state.ini; markStep, markReady and
 * markExit then rewrite that state. Crash records and the current function point have files of
 * their own. The tests plant files as an earlier run would leave them, call the tracker in launch
 * order and read the results back, the last one with child processes killed in the middle of
 * writing.
 */
#include "telemetry/launch_state_tracker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/quality_session.h"
#include "telemetry/telemetry_post.h"
#include "temp_logs.h"
#include "utf8_check.h"

namespace {

// Gives the part before the first '=' of each line in file order, which a lookup by key cannot
// show: "a=1\nb=2\n" gives a, b. A line without '=' comes back whole, and a final newline adds no
// empty key.
std::vector<std::string> keysInOrder(const std::string& text) {
  std::vector<std::string> keys;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // On a last line without a newline, end is npos and the count is huge; substr stops at the end
    // of the text.
    const std::string line = text.substr(start, end - start);
    keys.push_back(line.substr(0, line.find('=')));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return keys;
}

// The order of the members matters: post is passed to quality, and quality to tracker, so each
// must be built before the next.
class LaunchStateTrackerTest : public ::testing::Test {
 protected:
  TempLogs dir;
  TelemetryPost post{[] { return std::string("https://127.0.0.1:1/open/event/analysisLog"); }};
  QualitySession quality{post};
  LaunchStateTracker tracker{dir.logs(), quality};
};

TEST_F(LaunchStateTrackerTest, FirstRunWritesOnlyTheLaunchState) {
  tracker.beginLaunch();
  // One entry in the folder means that a first run creates neither a pending file nor a function
  // point file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.logs()), {}), 1);
  const std::string text = dir.read("launch_state.ini");
  EXPECT_EQ(keysInOrder(text), (std::vector<std::string>{"timestampMs", "status", "stage", "clientSessionId",
                                                         "qualityEventUid", "functionPoint", "version", "channel"}));
  const auto values = dir.values("launch_state.ini");
  EXPECT_EQ(values.at("status"), "starting");
  EXPECT_EQ(values.at("stage"), "process_start");
  EXPECT_EQ(values.at("clientSessionId"), quality.clientSessionId());
  EXPECT_EQ(values.at("qualityEventUid"), quality.launchEventUid());
  // No function point was set: until the run is ready, the startup failure name stands in for it.
  EXPECT_EQ(values.at("functionPoint"), "PC_APP_STARTUP_FAILURE");
  EXPECT_EQ(values.at("version"), "1.0.0.0");
  // A time written in seconds would be a thousand times smaller and fail here.
  EXPECT_GT(std::stoll(values.at("timestampMs")), 1700000000000LL);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

// An earlier launch counts as failed only while its status is still "starting" and no crash record
// waits. The first and fourth cases differ in the crash file alone: with it there, the run is
// already accounted for as a crash.
TEST_F(LaunchStateTrackerTest, UnfinishedPreviousLaunchBecomesPendingFailure) {
  struct Case {
    std::string previous;
    bool pendingCrash;
    bool expectFailure;
  } cases[] = {
      {"timestampMs=5\nstatus=starting\nstage=cef_initialize\n", false, true},
      {"status=ready\nstage=ready\n", false, false},
      {"status=closed\nstage=normal_exit\n", false, false},
      {"timestampMs=5\nstatus=starting\nstage=cef_initialize\n", true, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    // A folder and tracker for each case, so that a pending file from one cannot decide the next.
    TempLogs fresh;
    LaunchStateTracker t(fresh.logs(), quality);
    // An empty text stands for no file at all, as on a first run.
    if (!c.previous.empty()) fresh.write("launch_state.ini", c.previous);
    if (c.pendingCrash) fresh.write("pending_crash.ini", "exception=x\n");
    t.beginLaunch();
    EXPECT_EQ(fresh.exists("pending_launch_failure.ini"), c.expectFailure) << c.previous;
    if (c.expectFailure) {
      // The earlier state is kept unchanged, so its stage survives although launch_state.ini now
      // says process_start.
      EXPECT_EQ(fresh.read("pending_launch_failure.ini"), c.previous);
    }
    EXPECT_EQ(fresh.values("launch_state.ini").at("stage"), "process_start");
  }
}

TEST_F(LaunchStateTrackerTest, StagesReadyAndExit) {
  dir.write("launch_state.ini", "status=starting\nstage=ui_thread_run\n");
  tracker.beginLaunch();
  ASSERT_TRUE(dir.exists("pending_launch_failure.ini"));
  tracker.markStep("co_initialize");
  EXPECT_EQ(dir.values("launch_state.ini").at("stage"), "co_initialize");
  EXPECT_EQ(tracker.readLaunchStage(), "co_initialize");

  tracker.markReady();
  // Reaching ready drops the failure left by the earlier run, even though nothing has reported it
  // here.
  EXPECT_FALSE(dir.exists("pending_launch_failure.ini"));
  EXPECT_EQ(dir.read("current_function_point.ini"), "");
  auto values = dir.values("launch_state.ini");
  EXPECT_EQ(values.at("status"), "ready");
  EXPECT_EQ(values.count("functionPoint"), 0u);

  // Planted after markReady, so that only markExit can be what removes the crash record and
  // empties the function point.
  dir.write("pending_crash.ini", "exception=x\n");
  tracker.setFunctionPoint("PC_CLICK_SETTINGS_LOGOUT");
  tracker.markExit();
  values = dir.values("launch_state.ini");
  EXPECT_EQ(values.at("status"), "closed");
  EXPECT_EQ(values.at("stage"), "normal_exit");
  EXPECT_FALSE(dir.exists("pending_crash.ini"));
  EXPECT_EQ(dir.read("current_function_point.ini"), "");
}

TEST_F(LaunchStateTrackerTest, FunctionPointIsSanitisedAndPersisted) {
  tracker.setFunctionPoint(std::string(200, 'p'));
  EXPECT_EQ(tracker.currentFunctionPoint(), std::string(128, 'p'));
  tracker.setFunctionPoint("PC\tCLICK\nX");
  // A tab and a newline each become one space; a raw newline would break the value off and start
  // another line in the file.
  EXPECT_EQ(dir.values("current_function_point.ini").at("functionPoint"), "PC CLICK X");
  EXPECT_EQ(keysInOrder(dir.read("current_function_point.ini")),
            (std::vector<std::string>{"timestampMs", "functionPoint"}));
  // Clearing the point empties the file but does not delete it.
  tracker.setFunctionPoint("");
  EXPECT_TRUE(dir.exists("current_function_point.ini"));
  EXPECT_EQ(dir.read("current_function_point.ini"), "");
  tracker.markStep("ui_thread_run");
  // With the point cleared, the key is left out, not written with an empty value.
  EXPECT_EQ(dir.values("launch_state.ini").count("functionPoint"), 0u);
}

// This tracker has had no point set, so the answer can come only from the file.
TEST_F(LaunchStateTrackerTest, FunctionPointFallsBackToThePreviousRunsFile) {
  dir.write("current_function_point.ini", "timestampMs=1\nfunctionPoint=PC_CLICK_SIDE_NAV_COUPON\n");
  EXPECT_EQ(tracker.currentFunctionPoint(), "PC_CLICK_SIDE_NAV_COUPON");
}

TEST_F(LaunchStateTrackerTest, PendingCrashRecord) {
  tracker.beginLaunch();
  tracker.markStep("cef_initialize");
  // The first two lines end differently on purpose: "\n" turns into one space, "\r\n" into two, as
  // the prefix check below expects.
  std::string trace = "frame one line 1\nframe two line 2\r\n";
  while (trace.size() < 5000) trace += "崩溃 frame\n";
  tracker.writePendingCrash(trace);

  const std::string text = dir.read("pending_crash.ini");
  EXPECT_EQ(keysInOrder(text), (std::vector<std::string>{"timestampMs", "clientSessionId", "qualityEventUid",
                                                         "functionPoint", "launchStage", "exception"}));
  const auto values = dir.values("pending_crash.ini");
  EXPECT_EQ(values.at("qualityEventUid"), quality.crashEventUid());
  EXPECT_EQ(values.at("functionPoint"), "PC_APP_STARTUP_FAILURE");
  EXPECT_EQ(values.at("launchStage"), "cef_initialize");
  const std::string& exception = values.at("exception");
  EXPECT_LE(exception.size(), 4096u);
  // Stepping back to a character boundary costs at most two bytes of a three-byte character, so
  // the text must still nearly fill the 4096 bytes.
  EXPECT_GE(exception.size(), 4093u);
  EXPECT_EQ(exception.find('\n'), std::string::npos);
  EXPECT_EQ(exception.rfind("frame one line 1 frame two line 2  ", 0), 0u);
  // The cut never splits the three-byte characters of the trace.
  EXPECT_TRUE(validUtf8(exception));
}

// Once the run is ready the startup name no longer stands in, so a crash without a user action
// leaves the key out and is not blamed on startup.
TEST_F(LaunchStateTrackerTest, CrashAfterReadyWithoutActionHasNoFunctionPoint) {
  tracker.beginLaunch();
  tracker.markReady();
  tracker.writePendingCrash("boom");
  const auto values = dir.values("pending_crash.ini");
  EXPECT_EQ(values.count("functionPoint"), 0u);
  EXPECT_EQ(values.at("launchStage"), "ready");
  EXPECT_EQ(values.at("exception"), "boom");
}

TEST_F(LaunchStateTrackerTest, MissingLogsFolderIsCreated) {
  // None of the three levels a, b and logs exists yet, so the crash writer has to create the whole
  // path.
  const std::filesystem::path deep = dir.root() / "a" / "b" / "logs";
  LaunchStateTracker t(deep, quality);
  t.writePendingCrash("x");
  EXPECT_TRUE(std::filesystem::exists(deep / "pending_crash.ini"));
}

}  // namespace

namespace {

// A run killed while it rewrites its launch state must leave the last complete state behind;
// otherwise the next start reports a launch failure that never happened.
TEST_F(LaunchStateTrackerTest, AKillDuringAStateWriteNeverReportsAFalseLaunchFailure) {
  // The state is ready before the first fork, so a child killed before its first write also leaves
  // "ready" behind.
  tracker.beginLaunch();
  tracker.markReady();
  // A fixed seed gives the same delays in each test run: kills come from 100 to 1099 microseconds
  // after the fork, aimed at different points of the write.
  std::mt19937 random(7);
  for (int round = 0; round < 300 && !HasFailure(); ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never leaves this loop, so it cannot return into the test framework and run the
      // rest of the tests a second time.
      for (;;) tracker.markReady();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100 + random() % 1000));
    ::kill(child, SIGKILL);
    // Waiting makes sure the child is gone before its file is read, and leaves no zombie from any
    // of the 300 rounds.
    int status = 0;
    ::waitpid(child, &status, 0);

    EXPECT_EQ(dir.values("launch_state.ini")["status"], "ready") << "round " << round;
    // A new tracker on the same folder plays the next start.
    LaunchStateTracker next{dir.logs(), quality};
    next.beginLaunch();
    EXPECT_FALSE(dir.exists("pending_launch_failure.ini")) << "round " << round;
    // beginLaunch has just written "starting"; without this, a child killed before its first write
    // in the next round would look like a failed launch.
    next.markReady();
  }
}

}  // namespace
