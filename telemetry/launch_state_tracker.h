#pragma once
// How far start-up got, which user action was last under way, and the crash itself, each kept
// in a small key-value file in the logs folder so that the next run can report a failed
// launch or a crash.
#include <array>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/function_point_cell.h"
#include "telemetry/log_files.h"

class QualitySession;
class TelemetryReporter;

class LaunchStateTracker {
 public:
  // The process-wide tracker over the logs folder of AppEnvironment.
  static LaunchStateTracker& instance();
  LaunchStateTracker(std::filesystem::path logsDir, const QualitySession& quality);
  LaunchStateTracker(const LaunchStateTracker&) = delete;
  LaunchStateTracker& operator=(const LaunchStateTracker&) = delete;

  void beginLaunch();
  void markStep(const std::string& stage);
  void markReady();
  void markExit();
  // Any thread.
  void setFunctionPoint(const std::string& point);
  // From the crash handler: plain system calls and preallocated buffers only, no lock, no
  // allocation, so it is safe in a signal handler. Only the first crash of a process is kept.
  void writePendingCrash(std::string_view exceptionText) noexcept;
  // Reports the crash or failed launch an earlier run left behind, once.
  void reportPreviousCrash();
  void reportPreviousCrash(TelemetryReporter& reporter);

  std::string currentFunctionPoint() const;
  std::string readLaunchStage() const;
  const std::filesystem::path& logsDir() const { return logsDir_; }
  std::filesystem::path statePath(std::string_view fileName) const { return logsDir_ / fileName; }
  const QualitySession& quality() const { return quality_; }

 private:
  void writeLaunchState(const std::string& status, const std::string& stage);
  void writeFunctionPoint(const std::string& point);
  void createLogsFolder() const;
  // Allocation-free forms of currentFunctionPoint and readLaunchStage; out holds 128 bytes.
  std::size_t copyFunctionPoint(char* out, char* scratch) const noexcept;
  std::size_t copyLaunchStage(char* out, char* scratch) const noexcept;

  const std::filesystem::path logsDir_;
  const QualitySession& quality_;
  // Paths as plain text, made once, for the crash handler.
  const std::string logsDirText_;
  const std::string launchStatePath_;
  const std::string functionPointPath_;
  const std::string pendingCrashPath_;

  // The log files as they stood before this run could log; entry thread only.
  std::vector<kavo::telemetry::LogFileEntry> logSnapshot_;
  bool logSnapshotTaken_ = false;

  // Serialises the writers of the function point and its file; the crash handler never takes it.
  mutable std::mutex functionPointLock_;
  kavo::telemetry::FunctionPointCell functionPoint_;

  static constexpr std::size_t kStateTailBytes = 16384;
  std::atomic_flag crashWritten_ = ATOMIC_FLAG_INIT;
  std::array<char, kStateTailBytes> crashScratch_{};
  std::array<char, 4096> crashField_{};
  std::array<char, 8192> crashText_{};
};
