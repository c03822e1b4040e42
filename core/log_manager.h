#pragma once
// Sets up and tears down the process's logging: a daily file written by one asynchronous
// writer thread (normal), the same file written synchronously (flag file "force_sync_log.flag"
// or a failed asynchronous start), or nothing (both failed). One per process, owned by the
// entry function; destroying it shuts logging down first.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/log_error_state.h"

namespace spdlog {
class logger;
namespace details {
class thread_pool;
}
}  // namespace spdlog

enum class LogMode { none = 0, async = 1, sync = 2, null = 3 };

class LogManager {
 public:
  static constexpr std::uint64_t kQueueCapacity = 8192;
  static constexpr int kWriterThreads = 1;
  static constexpr int kQueueSampleIntervalMs = 1000;
  static constexpr int kFlushIntervalMs = 2000;
  static constexpr const char* kLoggerName = "razavarireva";
  static constexpr const char* kFileNamePattern = "razavarireva-%Y-%m-%d.log";
  static constexpr const char* kForceSyncFlagName = "force_sync_log.flag";
  static constexpr const char* kFailAsyncEnvName = "KAVO_TEST_FAIL_ASYNC_LOG_INIT";

  LogManager() = default;
  ~LogManager();
  LogManager(const LogManager&) = delete;
  LogManager& operator=(const LogManager&) = delete;

  // Allocates the manager into owner when it is empty, then starts logging. Never throws.
  static void create(std::unique_ptr<LogManager>& owner, const std::filesystem::path& logsDir) noexcept;
  // Starts laying out the asynchronous queue on a thread of its own, for the next start of
  // logging to take: its 8192 messages are some megabytes of fresh memory, milliseconds that the
  // steps before then can cover. Without it, the start lays the queue out itself. Never throws.
  static void prepareAsyncQueue() noexcept;

  void init(const std::filesystem::path& logsDir) noexcept;
  void shutdown() noexcept;

  LogMode mode() const { return mode_; }
  const std::filesystem::path& logFilePath() const { return logFilePath_; }

  // Takes one queue-depth sample: keeps the maximum and, when checkMarks is set, reports each of
  // the 25/50/75 % marks the first time the depth reaches it. The maintenance thread calls this
  // once a second with the depth of the asynchronous queue.
  void recordQueueDepth(std::uint64_t depth, bool checkMarks);

  static const char* modeName(LogMode mode);
  // Folder and file name joined with a separator unless the folder already ends in one.
  static std::filesystem::path joinPath(const std::filesystem::path& folder, const std::string& fileName);
  // On for "1", "true", "yes", "on" in any case; off when unset, empty or 16 characters or longer.
  static bool envFlag(const char* name);

 private:
  bool initAsync(bool simulate, std::string& failureText);
  bool initSync(const std::string& reason, const std::string& asyncFailure, bool simulated,
                std::string& failureText);
  void resetAfterAsyncFailure();
  void installNullLogger(const std::string& reason, const std::string& failure);
  void installPostShutdownLogger() noexcept;
  std::shared_ptr<spdlog::logger> createFileLogger(bool async);
  void configureLogger(spdlog::logger& logger);
  void startMaintenanceThread();
  void stopMaintenanceThread() noexcept;
  void maintenanceLoop() noexcept;
  std::uint64_t sampleQueue(bool checkMarks) noexcept;
  void checkQueueThreshold(std::uint64_t depth, int percent, bool& flag);
  void releaseLoggerAndShutdownLibrary() noexcept;
  void writeShutdownRecord(LogMode mode, std::uint64_t elapsedMs) noexcept;
  static std::string describeFailure(const char* exceptionText) noexcept;
  static void reportFileLoggingDisabled(const std::string& reason, const std::string& failure) noexcept;
  static void shutdownLibrary() noexcept;

  bool initialised_ = false;
  bool shutdownStarted_ = false;
  LogMode mode_ = LogMode::none;
  std::filesystem::path logFilePath_;
  std::shared_ptr<spdlog::logger> logger_;
  std::weak_ptr<spdlog::details::thread_pool> threadPool_;
  std::shared_ptr<LogErrorState> errorState_ = std::make_shared<LogErrorState>();
  std::thread maintenanceThread_;
  std::mutex maintenanceMutex_;  // guards stopRequested_
  std::condition_variable maintenanceCv_;
  bool stopRequested_ = false;
  // Queue statistics, written by the maintenance thread and by recordQueueDepth callers.
  std::mutex depthMutex_;
  std::uint64_t maxQueueDepth_ = 0;
  bool crossed25_ = false;
  bool crossed50_ = false;
  bool crossed75_ = false;
};

