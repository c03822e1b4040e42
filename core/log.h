#pragma once
// The logging facade: every log line of the program goes through kavo::debug, kavo::info and
// kavo::error onto the logging library's default logger, which LogManager installs.
// fmt-style format text ("{}" per value); with no values the text is written as it stands.
// None of them throws.
#include <spdlog/spdlog.h>

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "core/debug_output.h"

namespace kavo {
namespace detail {

template <typename... Args>
void logAt(spdlog::level::level_enum level, const char* failurePrefix, const char* unknownFailure,
           const std::string& format, Args&... values) noexcept {
  try {
    // A shared reference per call: LogManager may swap or drop the default logger on another
    // thread, and the reference keeps the one in use alive until this call is done.
    std::shared_ptr<spdlog::logger> logger = spdlog::default_logger();
    if (!logger) return;
    if constexpr (sizeof...(Args) == 0) {
      logger->log(level, spdlog::string_view_t(format));
    } else {
      logger->log(level, fmt::runtime(format), std::move(values)...);
    }
  } catch (const std::exception& e) {
    debugOutput(failurePrefix, e.what());
  } catch (...) {
    debugOutput(unknownFailure);
  }
}

}  // namespace detail

template <typename... Args>
void debug(const std::string& format, Args... values) noexcept {
  detail::logAt(spdlog::level::debug, "kavo::debug failed: ", "kavo::debug failed: unknown exception",
                format, values...);
}

template <typename... Args>
void info(const std::string& format, Args... values) noexcept {
  detail::logAt(spdlog::level::info, "kavo::info failed: ", "kavo::info failed: unknown exception",
                format, values...);
}

template <typename... Args>
void error(const std::string& format, Args... values) noexcept {
  detail::logAt(spdlog::level::err, "kavo::error failed: ", "kavo::error failed: unknown exception",
                format, values...);
}

}  // namespace kavo
