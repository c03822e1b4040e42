/*
 * Writes one recording as a header followed by event records, both of fixed size. start() creates
 * the file with a provisional header, the two write methods append records stamped with
 * elapsedMs(), and stop() goes back to the beginning to put the duration in. The clock fields and
 * counters start afresh with every file that opens. The first write failure stays in failure_ and
 * decides in stop() whether the file is kept.
 */
#include "macrofile/macro_record.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "core/log.h"
#include "platform/base/clock.h"

MacroRecord::~MacroRecord() {
  // A window that goes away mid-recording leaves a playable file (duration 0), not a leak.
  if (file_) std::fclose(file_);
}

std::uint64_t MacroRecord::nowMs() {
  const auto since = nbase::GetClock().Now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

bool MacroRecord::start(const std::filesystem::path& path, const std::string& supplierType,
                        const std::string& startScreenMode, std::int32_t equipmentId) {
  // Finishes a file still open while path_ and the counters describe it. Its result is dropped,
  // since failure_ is about to belong to the new recording.
  stop();
  supplierType_ = supplierType;
  startScreenMode_ = startScreenMode;
  equipmentId_ = equipmentId;
  failure_ = WriteFailure::kNone;
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) {
    failure_ = writeFailureOfErrno(errno);
    kavo::info("MacroRecord start result=open-failed equipmentId={} supplierType={} startScreenMode={} reason={}",
               equipmentId, supplierType, startScreenMode, writeFailureName(failure_));
    return false;
  }
  // Set only once the open has succeeded, because stop() removes whatever path_ names after a
  // failed write.
  path_ = path;
  recording_ = true;
  paused_ = false;
  pausedTotalMs_ = 0;
  pauseStartMs_ = 0;
  startMs_ = nowMs();
  eventCount_ = mouseCount_ = keyCount_ = downCount_ = moveCount_ = upCount_ = 0;
  lastEventTimestampMs_ = 0;
  touchBalance_ = recordWidth_ = recordHeight_ = recordSizeMismatchCount_ = 0;
  unsigned char header[kEvrHeaderBytes];
  encodeEvrHeader(makeHeader(), header);
  const bool headerWriteOk = std::fwrite(header, sizeof header, 1, file_) == 1 && std::fflush(file_) == 0;
  if (!headerWriteOk) {
    // A disk that cannot take the header takes no recording: say so now, not at the end.
    noteWriteError();
    // Closed only after noteWriteError() has read errno, which fclose may change.
    std::fclose(file_);
    file_ = nullptr;
    recording_ = false;
    std::error_code ec;
    std::filesystem::remove(path, ec);
    kavo::info("MacroRecord start result=write-failed equipmentId={} reason={}", equipmentId,
               writeFailureName(failure_));
    return false;
  }
  kavo::info("MacroRecord start result=ok version=2 equipmentId={} supplierType={} startScreenMode={} headerWriteOk={}",
             equipmentId, supplierType, startScreenMode, headerWriteOk);
  return true;
}

// Leaves out the finished pauses and the one still open. With a start at 1000, finished pauses of
// 500 and a clock at 4000, the result is 2500. A clock at or before the start gives 0 rather than
// an unsigned wrap.
std::uint32_t MacroRecord::elapsedMs() const {
  const std::uint64_t now = nowMs();
  std::uint64_t paused = pausedTotalMs_;
  if (paused_) paused += now - pauseStartMs_;
  if (now <= startMs_) return 0;
  return static_cast<std::uint32_t>(now - startMs_ - paused);
}

// Repeating the current state changes nothing, so a second pause call does not move the start of
// the pause under way.
void MacroRecord::setPaused(bool pause) {
  if (!recording_) return;
  if (pause && !paused_) {
    pauseStartMs_ = nowMs();
    paused_ = true;
  } else if (!pause && paused_) {
    pausedTotalMs_ += nowMs() - pauseStartMs_;
    paused_ = false;
  }
}

bool MacroRecord::writeRecord(const MacroEvent& event) {
  unsigned char bytes[kEvrRecordBytes];
  encodeMacroEvent(event, bytes);
  // The flush is part of the test: fwrite may only fill the buffer, and a full disk then shows
  // when the buffer goes out.
  const bool whole = std::fwrite(bytes, sizeof bytes, 1, file_) == 1 && std::fflush(file_) == 0;
  if (!whole) noteWriteError();
  return whole;
}

void MacroRecord::noteWriteError() {
  // Later errors do not replace the first cause. An errno of 0 is passed on as EIO, so a failure
  // without a system code still has one.
  if (failure_ == WriteFailure::kNone) failure_ = writeFailureOfErrno(errno != 0 ? errno : EIO);
}

void MacroRecord::writeKeyEvent(int type) {
  if (!isRecording() || !file_) return;
  MacroEvent event;
  event.type = type;
  event.timestampMs = elapsedMs();
  // The counters and the last timestamp cover only records that were written whole.
  if (!writeRecord(event)) return;
  ++eventCount_;
  ++keyCount_;
  lastEventTimestampMs_ = event.timestampMs;
}

void MacroRecord::writeMouseEvent(int action, float x, float y, int recordWidth, int recordHeight, int pointerId) {
  if (!isRecording() || !file_) return;
  MacroEvent event;
  event.type = 0;
  event.timestampMs = elapsedMs();
  event.x = x;
  event.y = y;
  event.recordWidth = recordWidth;
  event.recordHeight = recordHeight;
  event.action = static_cast<std::uint8_t>(action);
  event.pointerId = pointerId;
  if (!writeRecord(event)) return;
  // The first written touch sets the reference size. After 720x1280, a touch on 1280x720 is still
  // stored with its own size but adds one to the mismatch count.
  if (mouseCount_ == 0) {
    recordWidth_ = recordWidth;
    recordHeight_ = recordHeight;
  } else if (recordWidth != recordWidth_ || recordHeight != recordHeight_) {
    ++recordSizeMismatchCount_;
  }
  ++eventCount_;
  ++mouseCount_;
  lastEventTimestampMs_ = event.timestampMs;
  // The balance is downs minus ups, so it ends at 0 when equally many of both were written.
  if (action == 0) {
    ++downCount_;
    ++touchBalance_;
  } else if (action == 2) {
    ++moveCount_;
  } else if (action == 1) {
    ++upCount_;
    --touchBalance_;
  }
}

WriteFailure MacroRecord::stop() {
  if (!file_) return WriteFailure::kNone;
  const std::uint64_t now = nowMs();
  // Closes an open pause first, so that its time is not counted. Started at 1000, paused at 4000
  // and stopped at 9000, the pause adds 5000 and the total is 3000.
  if (paused_) {
    pausedTotalMs_ += now - pauseStartMs_;
    paused_ = false;
  }
  const auto totalMs = static_cast<std::uint32_t>(now - startMs_ - pausedTotalMs_);
  EvrHeader header = makeHeader();
  header.totalMs = totalMs;
  unsigned char bytes[kEvrHeaderBytes];
  encodeEvrHeader(header, bytes);
  // Overwrites the header in place, leaving the records behind it untouched. fflush has to come
  // before fsync, which sees only what has left the stdio buffer.
  bool headerWriteOk = std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(bytes, sizeof bytes, 1, file_) == 1 &&
                       std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
  if (!headerWriteOk) noteWriteError();
  // fclose can report a write error of its own, and the stream is unusable afterwards either way.
  if (std::fclose(file_) != 0) {
    headerWriteOk = false;
    noteWriteError();
  }
  file_ = nullptr;
  if (failure_ != WriteFailure::kNone) {
    // A recording with records missing would replay something the person never did.
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  // Compared first because both values are unsigned and the difference would wrap.
  const std::uint32_t tailIdleMs = totalMs > lastEventTimestampMs_ ? totalMs - lastEventTimestampMs_ : 0;
  const char* firstEventOrientation =
      mouseCount_ == 0 ? "none" : (recordHeight_ < recordWidth_ ? "landscape" : "portrait");
  kavo::info(
      "MacroRecord stop equipmentId={} supplierType={} startScreenMode={} firstEventOrientation={} totalDurationMs={} "
      "eventCount={} mouseCount={} keyCount={} downCount={} moveCount={} upCount={} lastEventTimestampMs={} "
      "tailIdleMs={} touchBalance={} recordSize={}x{} recordSizeMismatchCount={} headerWriteOk={}",
      equipmentId_, supplierType_, startScreenMode_, firstEventOrientation, totalMs, eventCount_, mouseCount_,
      keyCount_, downCount_, moveCount_, upCount_, lastEventTimestampMs_, tailIdleMs, touchBalance_, recordWidth_,
      recordHeight_, recordSizeMismatchCount_, headerWriteOk);
  recording_ = false;
  paused_ = false;
  return failure_;
}
