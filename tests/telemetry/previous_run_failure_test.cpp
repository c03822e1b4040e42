/*
 * Pins down the text functions that turn the remains of a failed run into a report: the record is
 * classified, given a function point and a signature, and laid out as log text and a JSON document
 * cut to size. They work on strings and a PreviousRunFailure in memory, so no folder or service is
 * needed. The expected values are exact because a signature is compared with one stored by an
 * earlier run. The last test covers the key=value text that the state files are written in.
 */
#include "telemetry/previous_run_failure.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

#include "telemetry/key_value_text.h"
#include "utf8_check.h"

namespace kavo::telemetry {
namespace {

// Hashing nothing returns the starting value, so the first check fixes the basis and the second
// the mixing of bytes. A change to either would keep stored signatures from matching.
TEST(CrashSignature, FnvFromTheStoresBasis) {
  EXPECT_EQ(signatureHash(""), "14650fb0739d0383");
  EXPECT_EQ(signatureHash("abc"), "e16801510db89efd");
}

// Each field has a value of its own, so a swapped or forgotten field changes the hash.
TEST(CrashSignature, JoinsTheRecordFieldsInOrder) {
  PreviousRunFailure r;
  r.crashType = "Crash";
  r.logFile = "/logs/a.log";
  r.keywordLine = "k";
  r.exception = "e";
  r.launchStage = "s";
  r.failureReason = "f";
  EXPECT_EQ(makeCrashSignature(r), signatureHash("Crash|/logs/a.log|k|e|s|f"));
}

TEST(CrashClassification, Types) {
  struct Case {
    const char* text;
    const char* type;
  } cases[] = {
      {"Access Violation then Out Of Memory", "OOM"},  // earlier list wins over earlier position
      {"zoom level changed", "OOM"},                   // substring match
      {"UI thread blocked for 5s", "ANR"},
      {"Fatal signal SIGSEGV", "Native Crash"},
      {"wrote 2026.dmp", "Native Crash"},
      {"unhandled exception", "Crash"},
      {"程序崩溃了", "Crash"},
      {"nothing to see", "Crash"},
  };
  // The last case holds no keyword and still gets a type: "Crash" is also the fallback.
  for (const Case& c : cases) EXPECT_EQ(classifyCrashType(c.text), c.type) << c.text;
}

TEST(CrashClassification, FailureModuleFromStage) {
  for (const char* stage : {"cef_initialize", "swruntime_initialize", "ui_resources_initialize", "RENDER_x"}) {
    EXPECT_EQ(classifyFailureModule(stage), "INIT_FAILURE") << stage;
  }
  // Unknown and empty stages count as launch failures, and so does ui_thread_run: the "ui" it
  // shares with ui_resources_initialize does not decide.
  for (const char* stage : {"process_start", "ui_thread_run", "login_window_create", "ready", "unknown", ""}) {
    EXPECT_EQ(classifyFailureModule(stage), "LAUNCH_FAILURE") << stage;
  }
}

TEST(CrashClassification, KeywordLineIsTheLineOfTheFirstKeyword) {
  EXPECT_EQ(findKeywordLine("[exception]\nboom\n"), "[exception]");
  // The line is cut out at the newlines on both sides, then its tab becomes a space.
  EXPECT_EQ(findKeywordLine("a\nb\tFatal Signal 11\nc segfault"), "b Fatal Signal 11");
  // Without a keyword the whole text is returned, flattened to one line.
  EXPECT_EQ(findKeywordLine("no\nkeyword"), "no keyword");
  const std::string longLine = "abort " + std::string(600, 'x');
  // The line has 6 + 600 = 606 characters and is cut to 512.
  EXPECT_EQ(findKeywordLine(longLine).size(), 512u);
}

TEST(CrashClassification, FunctionPointToReport) {
  PreviousRunFailure crash;
  crash.fromPendingCrash = true;
  crash.launchStage = "ready";
  EXPECT_EQ(crashFunctionPoint(crash), "UNKNOWN");
  crash.functionPoint = "PC_CLICK_SETTINGS_LOGOUT";
  EXPECT_EQ(crashFunctionPoint(crash), "PC_CLICK_SETTINGS_LOGOUT");
  crash.functionPoint = "APP_LAUNCH";
  // APP_LAUNCH is treated like no point at all, so a crash after ready stays UNKNOWN.
  EXPECT_EQ(crashFunctionPoint(crash), "UNKNOWN");
  crash.launchStage = "cef_initialize";
  // The same record with a stage before ready is put down to startup.
  EXPECT_EQ(crashFunctionPoint(crash), "PC_APP_STARTUP_FAILURE");

  PreviousRunFailure launch;
  launch.fromLaunchState = true;
  // A failure known from the launch state alone is a startup failure even with no stage filled in.
  EXPECT_EQ(crashFunctionPoint(launch), "PC_APP_STARTUP_FAILURE");
}

TEST(CrashClassification, SdkVersion) {
  EXPECT_EQ(parseSdkVersion("x\nSDK Version: 2.3.1-beta\n"), "2.3.1-beta");
  // A lone 3 is not accepted as a version.
  EXPECT_EQ(parseSdkVersion("sdk version 3"), "");
  EXPECT_EQ(parseSdkVersion("sdkVersion=V7"), "V7");
  // Keys are tried in list order within a line, whatever their position.
  EXPECT_EQ(parseSdkVersion("sdk_version='1_2' sdk version 9.9"), "9.9");
  // The rejected 3 does not end the search: the next line is tried, and its quotes are dropped.
  EXPECT_EQ(parseSdkVersion("sdk version 3\nsdk_version: \"4.0\""), "4.0");
}

TEST(CrashReportText, SectionsInOrder) {
  PreviousRunFailure r;
  r.fromLaunchState = true;
  r.launchStage = "cef_initialize";
  r.failureReason = "process_exit_before_ready";
  r.exception = "trace";
  r.logTail = "line1\n";
  // The trace gets the newline it lacks, while the log tail, which already ends in one, gets no
  // second. Each section starts on its own line.
  EXPECT_EQ(buildCrashLogContent(r),
            "[launch_state]\nstage=cef_initialize\nfailureReason=process_exit_before_ready\n"
            "[exception]\ntrace\n[log_tail]\nline1\n");
}

TEST(CrashReportText, MiddleCutOfLongText) {
  std::string text(20000, 'a');
  text.replace(0, 1, "H");
  text.back() = 'T';
  // The 19-byte marker counts towards the limit: 4096 bytes of head + 19 + 8173 of tail = 12288.
  // The tail therefore starts at 20000 - 8173 = 11827.
  const std::string cut = truncateMiddle(text, 12288);
  ASSERT_EQ(cut.size(), 12288u);
  EXPECT_EQ(cut.substr(0, 4096), text.substr(0, 4096));
  EXPECT_EQ(cut.substr(4096, 19), "\n...[truncated]...\n");
  EXPECT_EQ(cut.substr(4115), text.substr(20000 - 8173));
  EXPECT_EQ(truncateMiddle("short", 12288), "short");
}

TEST(CrashReportText, MiddleCutKeepsCharactersWhole) {
  // Three-byte characters put both cut points inside a character.
  std::string text;
  while (text.size() < 20000) text += "崩";
  // The text is 6667 * 3 = 20001 bytes. A head of 4096 ends one byte into a character, and a tail
  // of 8173 would start at 11828, two bytes into one.
  const std::string cut = truncateMiddle(text, 12288);
  EXPECT_LE(cut.size(), 12288u);
  EXPECT_GE(cut.size(), 12288u - 6);
  EXPECT_TRUE(validUtf8(cut));
  EXPECT_NE(cut.find("\n...[truncated]...\n"), std::string::npos);
}

TEST(CrashReportText, ContentDocument) {
  PreviousRunFailure r;
  r.fromPendingCrash = true;
  r.logFile = "/data/logs/razavarireva_2026-12-13.log";
  r.keywordLine = "[exception]";
  Json::Value doc;
  Json::Reader().parse(buildCrashContentJson(r, "abc"), doc);
  EXPECT_EQ(doc["crashSource"].asString(), "pending_crash");
  EXPECT_EQ(doc["crashSignature"].asString(), "abc");
  // Only the file name goes into the document, without the folders of the user's machine.
  EXPECT_EQ(doc["logFile"].asString(), "razavarireva_2026-12-13.log");
  // Fields that are empty in the record are left out of the document.
  EXPECT_FALSE(doc.isMember("launchStage"));
  EXPECT_FALSE(doc.isMember("failureReason"));
}

TEST(KeyValueText, ParseAndSanitize) {
  // The first '=' splits a line, so b keeps "x=y"; a later a replaces the earlier one; a line
  // without '=' is skipped, while an empty key or value is kept.
  const KeyValueMap map = parseKeyValueText("a=1\nnoequals\nb=x=y\na=2\n=empty\nc=");
  EXPECT_EQ(map.at("a"), "2");
  EXPECT_EQ(map.at("b"), "x=y");
  EXPECT_EQ(map.at(""), "empty");
  EXPECT_EQ(map.at("c"), "");
  EXPECT_EQ(map.count("noequals"), 0u);
  EXPECT_EQ(lastValueOf("a=1\na=2\n", "a"), "2");

  EXPECT_EQ(sanitizeField("a\tb\r\nc", 128), "a b  c");
  EXPECT_EQ(sanitizeField(std::string(200, 'x'), 128).size(), 128u);
  // A cut inside a character leaves the whole character out.
  EXPECT_EQ(sanitizeField("ab崩", 4), "ab");
  // The text is 2 + 3 = 5 bytes long, so a limit of 5 keeps it whole.
  EXPECT_EQ(sanitizeField("ab崩", 5), "ab崩");
}

}  // namespace
}  // namespace kavo::telemetry
