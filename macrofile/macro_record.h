#pragma once
// Turns the touches and navigation keys of one phone window into one ".evr" file. Each record
// is flushed as it is written, so a crash keeps everything recorded so far; the header's
// duration is filled in when the recording stops. Time is nbase's clock in milliseconds, with
// paused time left out. UI thread of the owning window only; no lock.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/write_failure.h"
#include "macrofile/evr_format.h"

class MacroRecord {
 public:
  MacroRecord() = default;
  ~MacroRecord();
  MacroRecord(const MacroRecord&) = delete;
  MacroRecord& operator=(const MacroRecord&) = delete;

  // Closes a recording still open, then creates the file; false (and no file) when it cannot be
  // created or cannot take its header, with the cause in failure().
  bool start(const std::filesystem::path& path, const std::string& supplierType, const std::string& startScreenMode,
             std::int32_t equipmentId);
  // Rewrites the header with the duration and closes the file; nothing when no file is open.
  // When any part of the file could not be written (a full or read-only disk) the file is
  // removed and the cause returned.
  WriteFailure stop();
  void setPaused(bool pause);
  // action 0 down, 1 up, 2 move; x and y fractions of a picture of recordWidth x recordHeight.
  void writeMouseEvent(int action, float x, float y, int recordWidth, int recordHeight, int pointerId);
  // type 1 home, 2 back, 3 recent apps.
  void writeKeyEvent(int type);
  // Why the last start or a write of this recording failed; kNone while all went to disk.
  WriteFailure failure() const { return failure_; }
  bool isRecording() const { return recording_ && !paused_; }
  std::uint32_t elapsedMs() const;
  static EvrHeader makeHeader() { return EvrHeader{}; }
  static std::uint64_t nowMs();

  const std::filesystem::path& path() const { return path_; }
  std::int32_t eventCount() const { return eventCount_; }
  std::int32_t mouseCount() const { return mouseCount_; }
  std::int32_t keyCount() const { return keyCount_; }
  std::int32_t recordSizeMismatchCount() const { return recordSizeMismatchCount_; }
  std::int32_t touchBalance() const { return touchBalance_; }

 private:
  bool writeRecord(const MacroEvent& event);
  void noteWriteError();

  std::FILE* file_ = nullptr;
  WriteFailure failure_ = WriteFailure::kNone;
  bool recording_ = false;
  bool paused_ = false;
  std::uint64_t startMs_ = 0;
  std::uint64_t pauseStartMs_ = 0;
  std::uint64_t pausedTotalMs_ = 0;
  std::filesystem::path path_;
  std::int32_t eventCount_ = 0;
  std::int32_t mouseCount_ = 0;
  std::int32_t keyCount_ = 0;
  std::int32_t downCount_ = 0;
  std::int32_t moveCount_ = 0;
  std::int32_t upCount_ = 0;
  std::uint32_t lastEventTimestampMs_ = 0;
  std::int32_t touchBalance_ = 0;
  std::int32_t recordWidth_ = 0;
  std::int32_t recordHeight_ = 0;
  std::int32_t recordSizeMismatchCount_ = 0;
  std::string supplierType_;
  std::string startScreenMode_;
  std::int32_t equipmentId_ = 0;
};
