#pragma once
// The process-wide macro player: replays one ".evr" file on every device ticked among those the
// main window shows, as many times as asked, against nbase's clock so that the events keep
// their recorded spacing. A run is one task on thread 20; the UI thread asks it to stop.
//
// Threads: stopRequested, stopReason, runId, loopIteration and running are atomic (the UI thread
// and thread 20 both touch them); everything else belongs to thread 20. Targets are copied per
// event under the device and session locks, and the sessions are called after both are freed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "macrofile/evr_format.h"
#include "platform/base/clock.h"

class PadBase;

// What the last load read, as its log line reports it.
struct EvrLoadStats {
  std::int32_t version = 0;
  std::int64_t fileBytes = -1;
  std::uint64_t fingerprint = 0;
  bool fingerprintOk = false;
  std::size_t recordBytes = 0;
  int eventCount = 0;
  int mouseCount = 0;
  int keyCount = 0;
  int downCount = 0;
  int moveCount = 0;
  int upCount = 0;
  std::uint32_t firstTimestampMs = 0;
  std::uint32_t lastTimestampMs = 0;
  std::uint32_t totalMs = 0;
  std::uint32_t tailIdleMs = 0;
  std::uint32_t durationBehindMs = 0;
  int touchBalance = 0;
  int recordWidth = 0;
  int recordHeight = 0;
  int recordSizeMismatchCount = 0;
  int legacyPointIdCount = 0;
  int outOfRangeCoordinateCount = 0;
  bool readError = false;
  std::int64_t trailingBytes = -1;
  // "ok", "open-failed", "too-large", "header-read-failed" or "no-events".
  std::string result;
};

// One device an event goes to, copied out of the shared tables.
struct ReplayTarget {
  int equipmentId = 0;
  std::string padCode;
  std::string supplierType;
  bool unavailable = false;
  std::shared_ptr<PadBase> session;  // empty when the device has none
};

class MacroReplay {
 public:
  // Files above this are refused: no recording comes near it, and reading it whole would
  // exhaust memory.
  static constexpr std::int64_t kMaxFileBytes = kEvrMaxFileBytes;

  static MacroReplay& instance();
  MacroReplay() = default;
  MacroReplay(const MacroReplay&) = delete;
  MacroReplay& operator=(const MacroReplay&) = delete;

  // UI thread.
  void resetStop();
  // "application-exit" is code 2, anything else 1; the first reason wins. Wakes a waiting run.
  void requestStop(const std::string& reasonName = "");
  bool isStopRequested() const { return stopRequested_.load(); }
  static std::string stopReasonName(int code);

  // Thread 20, in the order of the run procedure.
  std::int64_t beginRun(int loopCount, int delayMs);
  void beginLoop(int iteration);
  bool loadFile(const std::filesystem::path& path);
  void play();
  void endRun(bool loadFailed, int completedLoopCount);
  // Steps 2 to 4 of the run procedure: the loops with their loads, plays and pauses. Returns
  // the end reason and the number of completed loops.
  struct RunOutcome {
    std::string reason;
    int completedLoopCount = 0;
  };
  RunOutcome run(const std::filesystem::path& path, int loopCount, int delayMs);

  void dispatchEvent(const MacroEvent& event);
  void dispatchMouse(const MacroEvent& event);
  void dispatchKey(const MacroEvent& event);

  // The ticked devices among those shown, in the shown order, with their sessions.
  static std::vector<ReplayTarget> currentTargets();

  const std::vector<MacroEvent>& events() const { return events_; }
  const EvrLoadStats& lastLoad() const { return load_; }
  std::int64_t runId() const { return runId_.load(); }
  int loopIteration() const { return loopIteration_.load(); }
  bool running() const { return running_.load(); }
  std::uint64_t mouseDispatchTargetCount() const { return mouseDispatchTargetCount_; }
  std::uint64_t keyDispatchTargetCount() const { return keyDispatchTargetCount_; }
  std::uint64_t missingControlDispatchCount() const { return missingControlDispatchCount_; }

 private:
  // Waits up to the time on the real clock, ending at once on a stop; false when a stop is asked.
  bool sleepUnlessStopped(std::chrono::microseconds time);
  // Waits until nbase's clock reaches the deadline; false when a stop ended the wait.
  bool waitUntil(nbase::TimeTicks deadline);
  std::string stopReasonNow() const { return stopReasonName(stopReason_.load()); }
  // A stop between a touch's down and its up would leave the finger on every phone that got the
  // down: they get its up where the finger last was.
  void liftHeldTouches();
  void holdTouch(const MacroEvent& event, const std::vector<ReplayTarget>& targets);

  // A pointer put down and not yet lifted in the current play, and the sessions that got it.
  struct HeldTouch {
    MacroEvent last;
    std::vector<ReplayTarget> targets;
  };
  std::vector<HeldTouch> held_;

  std::vector<MacroEvent> events_;
  std::uint32_t totalMs_ = 0;
  std::atomic<bool> stopRequested_{false};
  std::atomic<std::int32_t> stopReason_{0};
  std::atomic<std::int64_t> runId_{0};
  std::atomic<std::int32_t> loopIteration_{0};
  std::atomic<bool> running_{false};
  std::int32_t configuredLoopCount_ = 0;
  std::int32_t delayMs_ = 0;
  std::uint64_t fileFingerprint_ = 0;
  std::int64_t fileBytes_ = -1;
  std::uint64_t mouseDispatchTargetCount_ = 0;
  std::uint64_t keyDispatchTargetCount_ = 0;
  std::uint64_t missingControlDispatchCount_ = 0;
  EvrLoadStats load_;

  std::mutex waitMutex_;  // only pairs with wake_
  std::condition_variable wake_;
};
