#include "platform/base/log_sink.h"

#include <mutex>

namespace nbase {
namespace {

std::mutex& SinkLock() {
  static std::mutex lock;
  return lock;
}

LogSink& Sink() {
  static LogSink sink;
  return sink;
}

}  // namespace

void SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> guard(SinkLock());
  Sink() = std::move(sink);
}

void Log(LogLevel level, const std::string& line) noexcept {
  try {
    LogSink sink;
    {
      std::lock_guard<std::mutex> guard(SinkLock());
      sink = Sink();
    }
    if (sink) sink(level, line);
  } catch (...) {
    // A log line is never worth ending the caller over.
  }
}

}  // namespace nbase
