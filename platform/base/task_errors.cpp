/*
 * Keeps a task's exception from ending the loop's thread: RunTask catches it, and Report passes
 * origin, thread and text to the installed reporter, or to standard error when there is none or
 * the reporter itself throws.
 */
#include <cstdio>
#include <exception>
#include <mutex>

#include "platform/base/callback.h"
#include "platform/base/thread_registry.h"

namespace nbase {
namespace {

std::mutex& ReporterLock() {
  static std::mutex lock;
  return lock;
}

TaskErrorReporter& Reporter() {
  static TaskErrorReporter reporter;
  return reporter;
}

void Report(const Location& from, const std::string& what) noexcept {
  const int thread = CurrentThreadId();
  try {
    // The reporter is copied under the lock but called outside it, so it may itself call
    // SetTaskErrorReporter without deadlocking.
    TaskErrorReporter reporter;
    {
      std::lock_guard<std::mutex> guard(ReporterLock());
      reporter = Reporter();
    }
    if (reporter) {
      reporter(from, thread, what);
      return;
    }
  } catch (...) {
    // A reporter that fails falls back to standard error below.
  }
  std::fprintf(stderr, "task posted at %s:%u (%s) threw on thread %d: %s\n", from.file_name(),
               static_cast<unsigned>(from.line()), from.function_name(), thread, what.c_str());
}

}  // namespace

void SetTaskErrorReporter(TaskErrorReporter reporter) {
  std::lock_guard<std::mutex> guard(ReporterLock());
  Reporter() = std::move(reporter);
}

void RunTask(const PendingTask& task) {
  try {
    task.run();
  } catch (const std::exception& e) {
    Report(task.from, e.what());
  } catch (...) {
    Report(task.from, "unknown exception");
  }
}

}  // namespace nbase
