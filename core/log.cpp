#include "core/log.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <memory>

#include "core/debug_output.h"
#include "platform/base/log_sink.h"

namespace kavo::detail {
namespace {

// The caller's format text and packed values as one value, formatted inside the logger, so a
// bad format reaches the logger's error handler as it would with the values passed one by one.
struct PackedLine {
  const std::string& format;
  fmt::format_args values;
};

}  // namespace
}  // namespace kavo::detail

template <>
struct fmt::formatter<kavo::detail::PackedLine> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  auto format(const kavo::detail::PackedLine& line, fmt::format_context& ctx) const {
    return fmt::vformat_to(ctx.out(), line.format, line.values);
  }
};

namespace kavo::detail {
namespace {

spdlog::level::level_enum toSpdlog(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return spdlog::level::debug;
    case LogLevel::info: return spdlog::level::info;
    case LogLevel::error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

const char* failurePrefix(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "kavo::debug failed: ";
    case LogLevel::info: return "kavo::info failed: ";
    case LogLevel::error: return "kavo::error failed: ";
  }
  return "kavo::log failed: ";
}

template <typename Write>
void guarded(LogLevel level, Write&& write) noexcept {
  try {
    // A shared reference per call: LogManager may swap or drop the default logger on another
    // thread, and the reference keeps the one in use alive until this call is done.
    std::shared_ptr<spdlog::logger> logger = spdlog::default_logger();
    if (!logger || !logger->should_log(toSpdlog(level))) return;
    write(*logger, toSpdlog(level));
  } catch (const std::exception& e) {
    debugOutput(failurePrefix(level), e.what());
  } catch (...) {
    debugOutput(failurePrefix(level), "unknown exception");
  }
}

}  // namespace

void writeLog(LogLevel level, const std::string& format) noexcept {
  guarded(level, [&](spdlog::logger& logger, spdlog::level::level_enum spdLevel) {
    logger.log(spdLevel, spdlog::string_view_t(format));
  });
}

void writeLog(LogLevel level, const std::string& format, fmt::format_args values) noexcept {
  guarded(level, [&](spdlog::logger& logger, spdlog::level::level_enum spdLevel) {
    logger.log(spdLevel, "{}", PackedLine{format, values});
  });
}

}  // namespace kavo::detail

namespace kavo {

void routePlatformLog() {
  nbase::SetLogSink([](nbase::LogLevel level, const std::string& line) {
    // The line is text, never a format: braces in a path or a reply stay as they are.
    switch (level) {
      case nbase::LogLevel::kDebug: debug("{}", line); break;
      case nbase::LogLevel::kInfo: info("{}", line); break;
      case nbase::LogLevel::kError: error("{}", line); break;
    }
  });
}

}  // namespace kavo
