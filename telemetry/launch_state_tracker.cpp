/*
 * Keeps small state files that let the next run tell whether this one finished starting, closed
 * normally or crashed. beginLaunch must come first, because it saves the previous run's unfinished
 * state before overwriting it; markStep, markReady and markExit then replace the same file as the
 * run advances. The function point lives both in memory and in a file of its own.
 * writePendingCrash gathers all this into one crash record, using buffers and path texts made
 * beforehand.
 */
#include "telemetry/launch_state_tracker.h"

#include <time.h>

#include <system_error>

#include "core/app_environment.h"
#include "core/time_utils.h"
#include "platform/win/atomic_file.h"
#include "telemetry/key_value_text.h"
#include "telemetry/quality_session.h"
#include "telemetry/raw_file_io.h"

using namespace kavo::telemetry;

namespace {

// Must not exceed the size of crashField_, which the exception text is cleaned into.
constexpr std::size_t kExceptionBytes = 4096;
constexpr std::size_t kFunctionPointTailBytes = 2048;
constexpr const char* kStartupFailurePoint = "PC_APP_STARTUP_FAILURE";

// Appends into a fixed buffer, dropping what does not fit. Allocation-free.
class FixedText {
 public:
  // The buffer is borrowed and must outlive this object and the views taken from it.
  FixedText(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  void add(std::string_view text) noexcept {
    for (char c : text) {
      if (length_ == capacity_) return;
      buffer_[length_++] = c;
    }
  }
  void addInt(long long value) noexcept {
    // A signed 64-bit number needs at most 20 characters, sign included, so 24 are enough.
    char digits[24];
    add(std::string_view(digits, rawio::formatInt64(value, digits)));
  }
  std::string_view view() const noexcept { return {buffer_, length_}; }

 private:
  char* buffer_;
  std::size_t capacity_;
  std::size_t length_ = 0;
};

// Calls clock_gettime directly because POSIX allows that in a signal handler. For example, 12 s
// and 345678901 ns give 12345.
long long wallClockMs() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// scratch must hold tailBytes and out kFieldBytes. The value found is a view into scratch, so it
// is copied to out before scratch can be reused.
std::size_t lastFieldInto(const char* path, std::size_t tailBytes, std::string_view key, char* scratch,
                          char* out) noexcept {
  const std::size_t length = rawio::readTail(path, tailBytes, scratch);
  return sanitizeFieldInto(lastValueOf(std::string_view(scratch, length), key), kFieldBytes, out);
}

}  // namespace

LaunchStateTracker& LaunchStateTracker::instance() {
  static LaunchStateTracker tracker(AppEnvironment::instance().logsDir(), QualitySession::instance());
  return tracker;
}

// logsDir_ is declared first and so initialised first; statePath reads it for the paths that
// follow, so the member order matters.
LaunchStateTracker::LaunchStateTracker(std::filesystem::path logsDir, const QualitySession& quality)
    : logsDir_(std::move(logsDir)),
      quality_(quality),
      logsDirText_(logsDir_.string()),
      launchStatePath_(statePath("launch_state.ini").string()),
      functionPointPath_(statePath("current_function_point.ini").string()),
      pendingCrashPath_(statePath("pending_crash.ini").string()) {}

void LaunchStateTracker::createLogsFolder() const { AppEnvironment::createPrivateFolder(logsDir_); }

void LaunchStateTracker::beginLaunch() {
  createLogsFolder();
  // Taken before anything else here can write a log line, so the recorded sizes end where earlier
  // runs stopped.
  logSnapshot_ = findLogFiles(logsDir_);
  logSnapshotTaken_ = true;
  {
    // The lock is released before writeLaunchState, which takes it again through
    // currentFunctionPoint; the mutex is not recursive.
    std::lock_guard<std::mutex> guard(functionPointLock_);
    functionPoint_.set(kStartupFailurePoint);
  }
  // A crash record already explains how the last run ended, so no launch failure is added beside
  // it.
  if (!fileExists(statePath("pending_crash.ini"))) {
    const std::string previous = readFileTail(launchStatePath_, kStateTailBytes);
    const std::string status = parseKeyValueText(previous)["status"];
    // Empty text means there is no earlier state, as on a first run. A status left at "starting"
    // means that run ended before markReady, so its state is set aside before the write below
    // replaces it.
    if (!previous.empty() && status != "ready" && status != "closed") {
      writeWholeFile(statePath("pending_launch_failure.ini"), previous);
    }
  }
  writeLaunchState("starting", "process_start");
}

void LaunchStateTracker::markStep(const std::string& stage) { writeLaunchState("starting", stage); }

void LaunchStateTracker::markReady() {
  // Cleared first, so that the state written next carries no functionPoint line.
  writeFunctionPoint("");
  writeLaunchState("ready", "ready");
  std::error_code ec;
  // Drops the record beginLaunch may have saved, so whoever needs it must read it before this
  // call. A missing file is no error.
  std::filesystem::remove(statePath("pending_launch_failure.ini"), ec);
}

void LaunchStateTracker::markExit() {
  writeFunctionPoint("");
  writeLaunchState("closed", "normal_exit");
  std::error_code ec;
  std::filesystem::remove(statePath("pending_crash.ini"), ec);
  std::filesystem::remove(statePath("pending_launch_failure.ini"), ec);
}

void LaunchStateTracker::setFunctionPoint(const std::string& point) { writeFunctionPoint(point); }

void LaunchStateTracker::writeLaunchState(const std::string& status, const std::string& stage) {
  createLogsFolder();
  std::string text = "timestampMs=" + std::to_string(utils::getTimeInMilliseconds()) + "\n";
  text += "status=" + status + "\n";
  // Cleaning keeps a value on its own line: the stage "a\nstatus=ready" becomes "a status=ready"
  // and cannot override the real status.
  text += "stage=" + sanitizeField(stage, kFieldBytes) + "\n";
  text += "clientSessionId=" + sanitizeField(quality_.clientSessionId(), kFieldBytes) + "\n";
  text += "qualityEventUid=" + sanitizeField(quality_.launchEventUid(), kFieldBytes) + "\n";
  const std::string point = currentFunctionPoint();
  if (!point.empty()) text += "functionPoint=" + point + "\n";
  text += "version=" + sanitizeField(AppEnvironment::version(), kFieldBytes) + "\n";
  text += "channel=" + sanitizeField(AppEnvironment::instance().channel(), kFieldBytes) + "\n";
  writeWholeFile(launchStatePath_, text);
}

void LaunchStateTracker::writeFunctionPoint(const std::string& point) {
  createLogsFolder();
  const std::string sanitized = sanitizeField(point, kFieldBytes);
  // Held over both writes, so that memory and file change in the same order when several threads
  // report.
  std::lock_guard<std::mutex> guard(functionPointLock_);
  functionPoint_.set(sanitized);
  if (sanitized.empty()) {
    // The file has to be emptied too, since copyFunctionPoint falls back to it when the cell is
    // empty and would bring the old point back.
    writeWholeFile(functionPointPath_, "");
  } else {
    writeWholeFile(functionPointPath_, "timestampMs=" + std::to_string(utils::getTimeInMilliseconds()) +
                                           "\nfunctionPoint=" + sanitized + "\n");
  }
}

std::size_t LaunchStateTracker::copyFunctionPoint(char* out, char* scratch) const noexcept {
  const std::size_t length = functionPoint_.copyTo(out);
  // Zero means the cell is empty or could not be read without racing a writer; the last point in
  // the file is used then.
  if (length > 0) return length;
  return lastFieldInto(functionPointPath_.c_str(), kFunctionPointTailBytes, "functionPoint", scratch, out);
}

std::size_t LaunchStateTracker::copyLaunchStage(char* out, char* scratch) const noexcept {
  return lastFieldInto(launchStatePath_.c_str(), kStateTailBytes, "stage", scratch, out);
}

std::string LaunchStateTracker::currentFunctionPoint() const {
  std::string scratch(kStateTailBytes, '\0');
  char out[kFieldBytes];
  // Must not be called with functionPointLock_ already held.
  std::lock_guard<std::mutex> guard(functionPointLock_);
  return std::string(out, copyFunctionPoint(out, scratch.data()));
}

std::string LaunchStateTracker::readLaunchStage() const {
  std::string scratch(kStateTailBytes, '\0');
  char out[kFieldBytes];
  return std::string(out, copyLaunchStage(out, scratch.data()));
}

void LaunchStateTracker::writePendingCrash(std::string_view exceptionText) noexcept {
  // The flag is never cleared, so a second crash, even one raised while this record is being
  // written, returns at once.
  if (crashWritten_.test_and_set()) return;
  rawio::makeFolders(logsDirText_.c_str());

  // One buffer serves every field in turn; each value is added to the text before the next
  // overwrites it.
  char* field = crashField_.data();
  FixedText text(crashText_.data(), crashText_.size());
  text.add("timestampMs=");
  text.addInt(wallClockMs());
  text.add("\nclientSessionId=");
  text.add(std::string_view(field, sanitizeFieldInto(quality_.clientSessionId(), kFieldBytes, field)));
  text.add("\nqualityEventUid=");
  text.add(std::string_view(field, sanitizeFieldInto(quality_.crashEventUid(), kFieldBytes, field)));
  text.add("\n");
  std::size_t length = copyFunctionPoint(field, crashScratch_.data());
  if (length > 0) {
    text.add("functionPoint=");
    text.add(std::string_view(field, length));
    text.add("\n");
  }
  length = copyLaunchStage(field, crashScratch_.data());
  if (length > 0) {
    text.add("launchStage=");
    text.add(std::string_view(field, length));
    text.add("\n");
  }
  text.add("exception=");
  // Comes last as the longest part. With 4096 bytes here and four fields of up to 128, the record
  // stays within the 8192 of crashText_.
  text.add(std::string_view(field, sanitizeFieldInto(exceptionText, kExceptionBytes, field)));
  text.add("\n");
  // Whole or not at all: a full disk must not leave an empty record that the next run would
  // read as a crash without its cause.
  writeFileAtomicallyRaw(pendingCrashPath_.c_str(), text.view().data(), text.view().size(), 0600, nullptr);
}
