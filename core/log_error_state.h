#pragma once
// Statistics of the errors that the logging library meets while formatting or writing,
// shared by the log manager and the error handler of every logger it configures.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

struct LogErrorState {
  std::mutex mutex;  // guards the three members below; the handler runs on any logging thread
  std::uint64_t errorCount = 0;
  std::uint64_t lastReportTick = 0;
  std::string lastError;
};

inline constexpr std::size_t kMaxLogErrorText = 512;
inline constexpr std::uint64_t kBackendErrorReportIntervalMs = 60000;

// The first 512 bytes (cut on a character boundary), with CR, LF and tab turned into blanks.
std::string sanitizeLogText(const std::string& text);

// Counts one backend error at the tick nowMs and reports it to the debugger output unless
// another report went out within the last minute.
void onBackendError(LogErrorState& state, const std::string& text, std::uint64_t nowMs) noexcept;

// (errorCount, lastError) read under the lock.
std::pair<std::uint64_t, std::string> errorSnapshot(LogErrorState& state) noexcept;

