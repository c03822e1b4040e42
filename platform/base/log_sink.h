#pragma once
// The platform layers' log. They know nothing of the program's logging: they hand their lines to
// the sink the program installs at start-up. Until then (and in tests that install none) the lines
// are dropped, as the program's own debug lines are before its log is set up.
#include <functional>
#include <string>

namespace nbase {

enum class LogLevel { kDebug, kInfo, kError };
using LogSink = std::function<void(LogLevel level, const std::string& line)>;

// Any thread; an empty sink drops the lines again.
void SetLogSink(LogSink sink);
// Any thread. The line is plain text, handed on unchanged.
void Log(LogLevel level, const std::string& line) noexcept;

}  // namespace nbase
