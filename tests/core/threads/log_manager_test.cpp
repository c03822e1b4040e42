/*
 * Runs LogManager on a temporary folder and judges it by the daily file and by what goes to
 * stderr. The fixture's start() creates the folder and the manager, kavo:: calls then log through
 * the default logger, and shutdown() adds two closing lines. Most tests shut down before reading,
 * because in async mode a writer thread may still be behind. Flag files and environment variables
 * must be in place before start(), since the mode is settled while the manager is created.
 */
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "../temp_dir.h"
#include "core/log.h"
#include "core/log_manager.h"
#include "platform/base/log_sink.h"

namespace {

// Each test gets a fresh logs folder and environment; logging is shut down at the end so the
// next test starts from the library's initial state.
class LogManagerTest : public ::testing::Test {
 protected:
  // A value inherited from the surrounding environment would otherwise push tests into sync mode.
  void SetUp() override { unsetenv(LogManager::kFailAsyncEnvName); }
  void TearDown() override {
    // Some tests never create the manager and others have already shut it down, so this needs both
    // the null check and a shutdown that can be repeated.
    if (manager_) manager_->shutdown();
    manager_.reset();
    unsetenv(LogManager::kFailAsyncEnvName);
  }

  std::filesystem::path logsDir() const { return dir_.path() / "logs"; }
  void start() {
    std::filesystem::create_directories(logsDir());
    LogManager::create(manager_, logsDir());
    // A failed ASSERT leaves just start(), not the test that called it.
    ASSERT_TRUE(manager_);
  }
  // The single daily file of the logs folder.
  std::filesystem::path dailyFile() const {
    // Stays empty when no name matches, which callers can test for.
    std::filesystem::path found;
    for (const auto& entry : std::filesystem::directory_iterator(logsDir())) {
      const std::string name = entry.path().filename().string();
      if (std::regex_match(name, std::regex(R"(razavarireva-\d{4}-\d{2}-\d{2}\.log)"))) found = entry.path();
    }
    return found;
  }
  // Reads the file afresh on each call. With no daily file the result is empty, so front() and
  // back() need a line to be there.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(TempDir::read(dailyFile()));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  static bool contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  TempDir dir_;
  std::unique_ptr<LogManager> manager_;
};

}  // namespace

TEST_F(LogManagerTest, AsyncModeFileNameLayoutLevelsAndRecords) {
  start();
  EXPECT_EQ(manager_->mode(), LogMode::async);
  kavo::info("MainThread::Cleanup end elapsedMs={}", 42);
  // With no arguments the text is not treated as a format, so the braces must reach the file
  // unchanged.
  kavo::info("MainThread::Cleanup end elapsedMs={}");
  kavo::debug("debug line value={}", std::string("x"));
  kavo::error("error line code={}", -1);
  // Shutting down drains the queue; reading the file earlier could miss lines.
  manager_->shutdown();

  const auto file = dailyFile();
  ASSERT_FALSE(file.empty());
  const auto all = lines();
  ASSERT_GE(all.size(), 6u);
  // A timestamp with milliseconds, the logger's name, the level written out as a word, then the
  // text.
  const std::regex layout(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[razavarireva\] \[(debug|info|warning|error)\] .*)");
  for (const auto& l : all) EXPECT_TRUE(std::regex_match(l, layout)) << l;
  EXPECT_NE(all.front().find("[info] RazavarIreva logging initialized mode=async reason=default queueCapacity=8192 "
                             "writerThreads=1 maintenanceThreads=1 queueSampleIntervalMs=1000 flushIntervalMs=2000 "
                             "overflowPolicy=block"),
            std::string::npos);
  EXPECT_TRUE(contains(all, "[info] MainThread::Cleanup end elapsedMs=42"));
  EXPECT_TRUE(contains(all, "[info] MainThread::Cleanup end elapsedMs={}"));
  EXPECT_TRUE(contains(all, "[debug] debug line value=x"));
  EXPECT_TRUE(contains(all, "[error] error line code=-1"));
  // The closing pair is the end of the file: "shutdown begin" is the last line but one and
  // "shutdown completed" is the last.
  EXPECT_NE(all[all.size() - 2].find("RazavarIreva logging shutdown begin mode=async queueCapacity=8192 "
                                     "queueDepthAtStop="),
            std::string::npos);
  EXPECT_NE(all.back().find("RazavarIreva logging shutdown completed mode=async elapsedMs="), std::string::npos);
  EXPECT_NE(all.back().find("backendErrorCount=0 lastBackendError=none"), std::string::npos);
}

// A queue laid out ahead is what an asynchronous start writes through; a synchronous start
// drops it, and the next start lays out its own.
TEST_F(LogManagerTest, AQueuePreparedAheadServesTheAsyncStartAndASyncStartDropsIt) {
  struct Case {
    bool forceSync;
    LogMode mode;
  };
  for (const Case& c : {Case{false, LogMode::async}, Case{true, LogMode::sync}}) {
    SCOPED_TRACE(c.forceSync ? "force-sync flag" : "no flag");
    TempDir dir;
    const auto logs = dir.path() / "logs";
    std::filesystem::create_directories(logs);
    if (c.forceSync) TempDir::write(logs / "force_sync_log.flag", "");
    // This must come before create, which either takes the prepared queue or drops it.
    LogManager::prepareAsyncQueue();
    std::unique_ptr<LogManager> manager;
    LogManager::create(manager, logs);
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->mode(), c.mode);
    kavo::info("prepared queue line");
    manager->shutdown();
    std::string text;
    // lines() looks in the fixture's own folder, so this loop gathers the log text from the local
    // one.
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
      if (entry.path().extension() == ".log") text += TempDir::read(entry.path());
    }
    EXPECT_NE(text.find("prepared queue line"), std::string::npos);
  }
  start();
  EXPECT_EQ(manager_->mode(), LogMode::async);
  kavo::info("own queue line");
  manager_->shutdown();
  EXPECT_TRUE(contains(lines(), "own queue line"));
}

TEST_F(LogManagerTest, ErrorIsOnDiskWithoutWaitingForPeriodicFlush) {
  start();
  kavo::error("urgent failure id={}", 9);
  bool seen = false;
  // 200 tries of 5 ms sleep for about one second in all, well under the 2000 ms flush interval
  // named in the start line, so the periodic flush is unlikely to be what put the line on disk.
  for (int i = 0; i < 200 && !seen; ++i) {
    seen = TempDir::read(dailyFile()).find("urgent failure id=9") != std::string::npos;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // writer thread latency only
  }
  EXPECT_TRUE(seen);
}

TEST_F(LogManagerTest, FlagFileForcesSyncEvenWithSimulatedFailure) {
  std::filesystem::create_directories(logsDir());
  TempDir::write(logsDir() / "force_sync_log.flag", "");
  // Both causes for sync mode are present. The flag file wins, so async is not even tried and the
  // start line says simulated=false and asyncFailure=none.
  setenv(LogManager::kFailAsyncEnvName, "1", 1);
  start();
  EXPECT_EQ(manager_->mode(), LogMode::sync);
  manager_->shutdown();
  const auto all = lines();
  EXPECT_NE(all.front().find("RazavarIreva logging initialized mode=sync reason=force-sync-flag simulated=false "
                             "asyncFailure=none"),
            std::string::npos);
  // Sync mode has no queue, so its capacity and depths are reported as 0.
  EXPECT_NE(all[all.size() - 2].find("shutdown begin mode=sync queueCapacity=0 queueDepthAtStop=0 maxQueueDepth=0"),
            std::string::npos);
  EXPECT_NE(all.back().find("shutdown completed mode=sync"), std::string::npos);
  // With a capacity of 0 there is nothing to divide by; the percentage must still come out as 0.
  EXPECT_NE(all.back().find("maxQueuePercent=0"), std::string::npos);
}

TEST_F(LogManagerTest, FolderNamedLikeFlagIsNoFlag) {
  // Creates a directory under the flag's name. A check for mere existence would choose sync mode
  // here.
  std::filesystem::create_directories(logsDir() / "force_sync_log.flag");
  start();
  EXPECT_EQ(manager_->mode(), LogMode::async);
}

TEST_F(LogManagerTest, SimulatedAsyncFailureFallsBackToSync) {
  // The mixed case shows that letter case does not matter in the variable's value.
  setenv(LogManager::kFailAsyncEnvName, "YeS", 1);
  start();
  EXPECT_EQ(manager_->mode(), LogMode::sync);
  manager_->shutdown();
  EXPECT_NE(lines().front().find("RazavarIreva logging initialized mode=sync reason=async-init-failed simulated=true "
                                 "asyncFailure=simulated async log initialization failure"),
            std::string::npos);
}

TEST_F(LogManagerTest, EnvFlagValues) {
  // 1, true, yes and on switch the flag on in any letter case. The whole value has to match, so
  // the long one that merely starts with "yes" is off.
  const std::pair<const char*, bool> cases[] = {
      {"1", true},     {"true", true},   {"TRUE", true}, {"yes", true},  {"On", true},
      {"0", false},    {"false", false}, {"maybe", false}, {"", false},  {"yesyesyesyesyesy", false},
  };
  for (const auto& [value, on] : cases) {
    setenv("KAVO_CORE_TEST_FLAG", value, 1);
    EXPECT_EQ(LogManager::envFlag("KAVO_CORE_TEST_FLAG"), on) << value;
  }
  unsetenv("KAVO_CORE_TEST_FLAG");
  // An unset variable counts as off, like an empty one.
  EXPECT_FALSE(LogManager::envFlag("KAVO_CORE_TEST_FLAG"));
}

TEST_F(LogManagerTest, UnwritableFolderGivesNullMode) {
  // A regular file in the middle of the path stops the folder from being created whatever the
  // user's rights, so both the async and the sync start fail.
  TempDir::write(dir_.path() / "blocker", "a file where a folder should be");
  // With no log file to write to, the reason for the failure goes to stderr, so capturing has to
  // begin before create.
  testing::internal::CaptureStderr();
  LogManager::create(manager_, dir_.path() / "blocker" / "logs");
  const std::string debugLines = testing::internal::GetCapturedStderr();
  // A manager is still created in this mode, so callers need no special path for it.
  EXPECT_EQ(manager_->mode(), LogMode::null);
  EXPECT_NE(debugLines.find("RazavarIreva file logging disabled reason=async-and-sync-init-failed failure="),
            std::string::npos);
  kavo::info("goes nowhere {}", 1);  // and does not fail
  manager_->shutdown();
}

TEST_F(LogManagerTest, JoinPathTable) {
  // A separator is added only where the folder does not already end in a slash or backslash. An
  // empty folder gives the bare file name, not one at the root.
  const std::pair<std::string, std::string> cases[] = {
      {"", "f.log"}, {"/a/logs", "/a/logs/f.log"}, {"/a/logs/", "/a/logs/f.log"}, {"C:\\logs\\", "C:\\logs\\f.log"},
  };
  for (const auto& [folder, joined] : cases) EXPECT_EQ(LogManager::joinPath(folder, "f.log").string(), joined);
}

TEST_F(LogManagerTest, QueueMarksReportedOnceEachInOrder) {
  start();
  // With a capacity of 8192 the marks lie at 2048, 4096 and 6144. 2047 is just below the first,
  // and 3000 passes nothing new.
  manager_->recordQueueDepth(2047, true);
  manager_->recordQueueDepth(2048, true);  // exactly 25 %
  manager_->recordQueueDepth(3000, true);
  // One sample passes 4096 and 6144 together, so two lines appear with the same depth, lower mark
  // first.
  manager_->recordQueueDepth(6200, true);  // jumps past 50 % and 75 %
  // All the marks are used up by now, so this adds no line and just raises the maximum.
  manager_->recordQueueDepth(8000, true);
  manager_->shutdown();
  std::vector<std::string> marks;
  for (const auto& l : lines()) {
    if (l.find("[warning] RazavarIreva async log queue threshold crossed") != std::string::npos) marks.push_back(l);
  }
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_NE(marks[0].find("thresholdPercent=25 queueDepth=2048 queueCapacity=8192"), std::string::npos);
  EXPECT_NE(marks[1].find("thresholdPercent=50 queueDepth=6200 queueCapacity=8192"), std::string::npos);
  EXPECT_NE(marks[2].find("thresholdPercent=75 queueDepth=6200 queueCapacity=8192"), std::string::npos);
  // 8000 * 100 / 8192 is 97.6, cut to 97.
  EXPECT_NE(lines().back().find("maxQueueDepth=8000 maxQueuePercent=97"), std::string::npos);
}

TEST_F(LogManagerTest, MaxQueuePercentRoundsDown) {
  start();
  manager_->recordQueueDepth(100, false);
  manager_->shutdown();
  // 100 * 100 / 8192 is 1.2, cut to 1. The space after the 1 keeps a value such as 12 from
  // matching.
  EXPECT_NE(lines().back().find("maxQueueDepth=100 maxQueuePercent=1 "), std::string::npos);
}

TEST_F(LogManagerTest, BadFormatCountsBackendErrorAndCallerContinues) {
  start();
  testing::internal::CaptureStderr();
  // Two fields with one argument fail when the text is formatted. The line is lost and the error
  // is counted, but the call returns normally.
  kavo::info("two fields {} {}", 1);
  kavo::info("after the bad one");
  manager_->shutdown();
  const std::string debugLines = testing::internal::GetCapturedStderr();
  EXPECT_NE(debugLines.find("RazavarIreva logging backend error: "), std::string::npos);
  const auto all = lines();
  EXPECT_FALSE(contains(all, "two fields"));
  EXPECT_TRUE(contains(all, "after the bad one"));
  EXPECT_NE(all.back().find("backendErrorCount=1 lastBackendError="), std::string::npos);
  EXPECT_EQ(all.back().find("lastBackendError=none"), std::string::npos);
}

TEST_F(LogManagerTest, ShutdownTwiceOrBeforeInitAndLateCalls) {
  LogManager idle;
  idle.shutdown();  // before init: nothing
  // none means never started, unlike null, which is a started manager without a file.
  EXPECT_EQ(idle.mode(), LogMode::none);
  start();
  manager_->shutdown();
  // Taken between the two shutdowns: if the second one wrote its closing lines again, or a late
  // call got through, the texts would differ.
  const std::string text = TempDir::read(dailyFile());
  manager_->shutdown();
  kavo::info("after shutdown {}", 1);
  kavo::error("after shutdown");
  EXPECT_EQ(TempDir::read(dailyFile()), text);
}

TEST_F(LogManagerTest, NoDefaultLoggerMeansNoOp) {
  spdlog::drop_all();  // leaves no default logger
  // With no default logger these calls have nothing to write to and must return quietly; getting
  // to the end without a crash is the check.
  kavo::info("nowhere {}", 1);
  kavo::error("nowhere");
  SUCCEED();
}

TEST_F(LogManagerTest, ShutdownWhileOtherThreadsLog) {
  start();
  std::atomic<bool> stop{false};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value, because the loop variable changes while the threads run.
    loggers.emplace_back([&, t] {
      for (long i = 0; !stop; ++i) {
        kavo::info("worker={} line={} text={}", t, i, std::string("payload"));
        if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));  // keeps the queue short
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  manager_->shutdown();  // swaps the default logger while the workers keep logging
  // The workers go on logging for a while after shutdown, so a line that slipped through would
  // land after the closing one.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  for (auto& t : loggers) t.join();
  const auto all = lines();
  ASSERT_FALSE(all.empty());
  EXPECT_NE(all.back().find("shutdown completed mode=async"), std::string::npos);  // nothing after it
}

TEST(LogErrorState, ReportsAtMostOncePerMinute) {
  LogErrorState state;
  testing::internal::CaptureStderr();
  onBackendError(state, "first", 1000);
  onBackendError(state, "second", 30000);
  // The report at 1000 starts a 60000 ms pause, and 60999 is 1 ms short of its end.
  onBackendError(state, "third", 60999);
  const std::string within = testing::internal::GetCapturedStderr();
  EXPECT_EQ(within, "RazavarIreva logging backend error: first\n");
  auto [count, last] = errorSnapshot(state);
  // Errors that are not printed are still counted, and the last text is still replaced.
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(last, "third");
  testing::internal::CaptureStderr();
  // 61000 - 1000 is exactly 60000, so the limit itself already allows a new report.
  onBackendError(state, "fourth", 61000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "RazavarIreva logging backend error: fourth\n");
}

TEST(LogErrorState, SanitizedTextIsCutAndFlattened) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "line\r\nxx\t";  // 600 bytes
  const std::string clean = sanitizeLogText(text);
  // Line breaks and tabs are replaced, not removed: without them just 60 * 6 = 360 bytes would be
  // left.
  EXPECT_EQ(clean.size(), 512u);
  EXPECT_EQ(clean.find_first_of("\r\n\t"), std::string::npos);
  // A cut never splits a UTF-8 character.
  std::string wide(511, 'a');
  // This character takes three bytes in UTF-8, making 514 in all. A cut at 512 would keep one byte
  // of it, so the whole character goes and 511 bytes remain.
  wide += "云";
  EXPECT_EQ(sanitizeLogText(wide), std::string(511, 'a'));
}

TEST_F(LogManagerTest, PlatformLinesReachTheLogAtTheirLevelsAsPlainText) {
  start();
  kavo::routePlatformLog();
  // Platform text is passed on as data, so {user} must come out as written and not be taken for a
  // format field.
  nbase::Log(nbase::LogLevel::kDebug, "SWRuntime::init logDir=/home/{user}/logs");
  nbase::Log(nbase::LogLevel::kInfo, "platform info {}");
  nbase::Log(nbase::LogLevel::kError, "platform error");
  // An empty sink ends the forwarding while the logger is still running, so the next line is
  // missing because of the sink and not because of the shutdown.
  nbase::SetLogSink({});
  nbase::Log(nbase::LogLevel::kError, "after the sink is gone");
  manager_->shutdown();
  const auto all = lines();
  EXPECT_TRUE(contains(all, "[debug] SWRuntime::init logDir=/home/{user}/logs"));
  EXPECT_TRUE(contains(all, "[info] platform info {}"));
  EXPECT_TRUE(contains(all, "[error] platform error"));
  EXPECT_FALSE(contains(all, "after the sink is gone"));
}
