#pragma once
// The logging facade: every log line of the program goes through kavo::debug, kavo::info and
// kavo::error onto the logging library's default logger, which LogManager installs.
// fmt-style format text ("{}" per value); with no values the text is written as it stands.
// None of them throws.
//
// Call sites only pack their values; formatting and the logging library live in log.cpp, so
// this header stays light for the many sources that include it.
#include <fmt/core.h>

#include <string>

namespace kavo {
namespace detail {

enum class LogLevel { debug, info, error };

void writeLog(LogLevel level, const std::string& format) noexcept;
void writeLog(LogLevel level, const std::string& format, fmt::format_args values) noexcept;

template <typename... Args>
void logAt(LogLevel level, const std::string& format, const Args&... values) noexcept {
  if constexpr (sizeof...(Args) == 0) {
    writeLog(level, format);
  } else {
    writeLog(level, format, fmt::make_format_args(values...));
  }
}

}  // namespace detail

template <typename... Args>
void debug(const std::string& format, const Args&... values) noexcept {
  detail::logAt(detail::LogLevel::debug, format, values...);
}

template <typename... Args>
void info(const std::string& format, const Args&... values) noexcept {
  detail::logAt(detail::LogLevel::info, format, values...);
}

template <typename... Args>
void error(const std::string& format, const Args&... values) noexcept {
  detail::logAt(detail::LogLevel::error, format, values...);
}

// Sends the platform layers' lines (nbase::Log) into this log at their levels, as plain text.
// The program calls it once at start-up, after its log is set up.
void routePlatformLog();

}  // namespace kavo
