/*
 * Replays a recorded event file on the ticked devices, in one or more loops, and logs what each
 * step did. A run loads the file anew for each loop, sorts the events by time, waits for each
 * event's moment on nbase's clock and sends it to the sessions the devices have just then. The
 * stop flag and its reason are the state shared with the asking thread: the waits and loops read
 * the flag, and a condition variable cuts a wait short. The run itself does not clear an old stop,
 * so resetStop has to come before it. Touches still down at a stop are remembered so that they can
 * be lifted.
 */
#include "macro/macro_replay.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "core/global_data.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "platform/base/clock.h"
#include "session/pad_base.h"

namespace {

// Counts for the whole process, so the first run has id 1 and log lines of different runs can be
// told apart.
std::atomic<std::int64_t> g_runCounter{0};

// The longest real wait between two looks at the clock: a test clock moved by hand is seen
// this soon, and on the steady clock a long gap costs a few wake-ups a second.
constexpr std::chrono::microseconds kMaxRealWait = std::chrono::milliseconds(20);
constexpr std::uint64_t kLoopPauseStepMs = 100;

// The supplier type only feeds the counts in the log; events are sent the same way whatever it is.
bool isBaidu(const std::string& type) { return type == "1"; }
bool isVolcano(const std::string& type) { return type == "2" || type == "4"; }

// baidu, volcano and other add up to selected. The last two counts overlap them: a target of type
// "4" without a session is counted in selected, volcano and missing.
struct TargetCounts {
  int selected = 0, baidu = 0, volcano = 0, other = 0, unavailable = 0, missing = 0;
};

TargetCounts countTargets(const std::vector<ReplayTarget>& targets) {
  TargetCounts c;
  for (const auto& t : targets) {
    ++c.selected;
    if (isBaidu(t.supplierType)) ++c.baidu;
    else if (isVolcano(t.supplierType)) ++c.volcano;
    else ++c.other;
    if (t.unavailable) ++c.unavailable;
    if (!t.session) ++c.missing;
  }
  return c;
}

}  // namespace

MacroReplay& MacroReplay::instance() {
  // Built on the first call; the language makes that safe when two threads get here together.
  static MacroReplay replay;
  return replay;
}

std::string MacroReplay::stopReasonName(int code) {
  if (code == 1) return "user-request";
  if (code == 2) return "application-exit";
  return "stop-requested";
}

// A flag left set from an earlier run would make run() end before its first loop, with no loops
// completed.
void MacroReplay::resetStop() {
  stopRequested_ = false;
  stopReason_ = 0;
}

void MacroReplay::requestStop(const std::string& reasonName) {
  const std::int32_t code = reasonName == "application-exit" ? 2 : 1;
  std::int32_t expected = 0;
  // Code 0 means no reason yet, and only that is replaced: an application exit after a user's stop
  // leaves code 1. The reason is stored before the flag is raised, so a run that sees the flag
  // finds the real reason and not the "stop-requested" of code 0.
  stopReason_.compare_exchange_strong(expected, code);
  // Before the wake: a woken run may end at once, and the request must still be on record.
  if (running_) {
    kavo::info("MacroReplay stop requested runId={} loopIteration={} reason={}", runId_.load(), loopIteration_.load(),
               stopReasonNow());
  }
  {
    // The flag changes under the mutex of the wait. Otherwise it could be set between a waiter's
    // test of the flag and its falling asleep, and the notify would reach nobody.
    std::lock_guard<std::mutex> hold(waitMutex_);
    stopRequested_ = true;
  }
  wake_.notify_all();
}

bool MacroReplay::sleepUnlessStopped(std::chrono::microseconds time) {
  std::unique_lock<std::mutex> hold(waitMutex_);
  // The predicate is tested before sleeping and after each wake-up, so a stop already asked costs
  // no wait and a spurious wake-up does not end the wait early.
  wake_.wait_for(hold, time, [this] { return stopRequested_.load(); });
  return !stopRequested_;
}

// The deadline is on nbase's clock but the sleep is on the real one, so the clock is read again
// after each short sleep. With 50 ms left on a steady clock the sleeps are about 20, 20 and 10 ms.
// A deadline already past returns true without sleeping, unless a stop is pending, which is tested
// first.
bool MacroReplay::waitUntil(nbase::TimeTicks deadline) {
  while (!stopRequested_) {
    const nbase::TimeTicks now = nbase::GetClock().Now();
    if (now >= deadline) return true;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    sleepUnlessStopped(std::min(left, kMaxRealWait));
  }
  return false;
}

// Works in two steps: the ticked devices are copied from the tables in an inner scope, then their
// sessions are looked up. The scope ends before the controls are fetched, so the device tables are
// not held during the second step.
std::vector<ReplayTarget> MacroReplay::currentTargets() {
  GlobalData& data = GlobalData::instance();
  std::vector<ReplayTarget> targets;
  {
    // The shown list is replaced under the device lock by the main window's filter.
    auto tables = data.devices();
    for (int id : data.shownPadIds()) {
      auto pad = tables->findPad(id);
      if (!pad || pad->equipmentId == 0 || !pad->selected) continue;
      ReplayTarget t;
      t.equipmentId = pad->equipmentId;
      t.padCode = pad->padCode;
      t.supplierType = pad->supplierType;
      // This keeps no device out. An unavailable target is counted in the log and still gets the
      // events if it has a session.
      t.unavailable = pad->status == 2 || (pad->cvmStatus != 100 && pad->cvmStatus != 101);
      targets.push_back(std::move(t));
    }
  }
  auto controls = data.padControls();
  for (auto& t : targets) {
    // A device without a control stays in the list with an empty session, so that the callers can
    // count it as missing. The shared pointer keeps a found session alive while the targets are in
    // use, even if the table drops it meanwhile.
    auto it = controls->find(t.equipmentId);
    if (it != controls->end()) t.session = it->second;
  }
  return targets;
}

std::int64_t MacroReplay::beginRun(int loopCount, int delayMs) {
  runId_ = ++g_runCounter;
  loopIteration_ = 0;
  configuredLoopCount_ = loopCount;
  delayMs_ = delayMs;
  // Set after the run id and the loop number, because requestStop logs both once it sees a run
  // going.
  running_ = true;
  const TargetCounts c = countTargets(currentTargets());
  kavo::info(
      "MacroReplay run start runId={} configuredLoopCount={} delayMs={} selectedTargets={} baiduTargets={} "
      "volcanoTargets={} otherTargets={} unavailableTargets={} missingControlTargets={}",
      runId_.load(), loopCount, delayMs, c.selected, c.baidu, c.volcano, c.other, c.unavailable, c.missing);
  return runId_;
}

void MacroReplay::beginLoop(int iteration) {
  loopIteration_ = iteration;
  kavo::info("MacroReplay loop start runId={} loopIteration={} configuredLoopCount={} delayMs={}", runId_.load(),
             iteration, configuredLoopCount_, delayMs_);
}

// Goes through the file more than once: its size, a hash over all its bytes, then the header and
// the records. What the last load left is cleared first, so after a failure there are no events
// and play() has nothing to send.
bool MacroReplay::loadFile(const std::filesystem::path& path) {
  events_.clear();
  totalMs_ = 0;
  fileFingerprint_ = 0;
  fileBytes_ = -1;
  load_ = EvrLoadStats();
  const std::int64_t runId = runId_;
  const int loop = loopIteration_;

  std::ifstream file(path, std::ios::binary);
  if (!file) {
    load_.result = "open-failed";
    kavo::info("MacroReplay load runId={} loopIteration={} result=open-failed", runId, loop);
    return false;
  }
  file.seekg(0, std::ios::end);
  if (file) fileBytes_ = static_cast<std::int64_t>(file.tellg());
  // A failed seek leaves the stream in an error state in which the following calls would fail too,
  // so it is cleared before going back to the start.
  file.clear();
  file.seekg(0, std::ios::beg);
  load_.fileBytes = fileBytes_;
  if (fileBytes_ > kMaxFileBytes) {
    load_.result = "too-large";
    kavo::info("MacroReplay load runId={} loopIteration={} result=too-large fileBytes={} maxBytes={}", runId, loop,
               fileBytes_, kMaxFileBytes);
    return false;
  }

  std::uint64_t hash = kFnvOffsetBasis;
  char block[4096];
  while (true) {
    file.read(block, sizeof block);
    const auto got = static_cast<std::size_t>(file.gcount());
    hash = fnv1a64(block, got, hash);
    // A short block marks the end: 10000 bytes come as 4096, 4096 and 1808. For exactly 8192 bytes
    // a third read gets 0 bytes, which leaves the hash as it was.
    if (got < sizeof block) break;
  }
  // Tests bad() and not fail(), since reaching the end of the file sets the fail bit as well. That
  // bit is also why the stream is cleared before the second pass.
  const bool fingerprintOk = !file.bad();
  fileFingerprint_ = fingerprintOk ? hash : 0;
  load_.fingerprint = fileFingerprint_;
  load_.fingerprintOk = fingerprintOk;
  file.clear();
  file.seekg(0, std::ios::beg);

  unsigned char headerBytes[kEvrHeaderBytes];
  if (!file.read(reinterpret_cast<char*>(headerBytes), sizeof headerBytes)) {
    load_.result = "header-read-failed";
    kavo::info("MacroReplay load runId={} loopIteration={} result=header-read-failed fileBytes={} fingerprintOk={}",
               runId, loop, fileBytes_, fingerprintOk);
    return false;
  }
  const EvrHeader header = decodeEvrHeader(headerBytes);
  totalMs_ = header.totalMs;
  load_.version = header.version;
  load_.totalMs = header.totalMs;
  const std::size_t recordBytes = header.version == kEvrVersion ? kEvrRecordBytes : kEvrLegacyRecordBytes;
  load_.recordBytes = recordBytes;
  unsigned char record[kEvrRecordBytes];
  // Ends at the first record that cannot be read whole. A version 2 file of 109 bytes has 101
  // after the header: three records of 32 are kept and the last 5 bytes are dropped, to show up as
  // trailingBytes.
  while (file.read(reinterpret_cast<char*>(record), static_cast<std::streamsize>(recordBytes))) {
    events_.push_back(decodeMacroEvent(record, recordBytes));
  }
  const bool readError = file.bad();
  load_.readError = readError;
  file.close();

  if (events_.empty()) {
    load_.result = "no-events";
    kavo::info(
        "MacroReplay load runId={} loopIteration={} result=no-events version={} totalDurationMs={} fileBytes={} "
        "fileFingerprint={:016X} readError={}",
        runId, loop, header.version, header.totalMs, fileBytes_, fileFingerprint_, readError);
    return false;
  }
  // Stable: records of one time keep their file order.
  std::stable_sort(events_.begin(), events_.end(),
            [](const MacroEvent& a, const MacroEvent& b) { return a.timestampMs < b.timestampMs; });

  EvrLoadStats& s = load_;
  s.eventCount = static_cast<int>(events_.size());
  bool firstTouch = true;
  for (const MacroEvent& e : events_) {
    // Any type other than 0 counts as a key here, volume and unknown types included.
    if (e.type != 0) {
      ++s.keyCount;
      continue;
    }
    ++s.mouseCount;
    if (e.action == 0) ++s.downCount;
    else if (e.action == 2) ++s.moveCount;
    else if (e.action == 1) ++s.upCount;
    // The first touch in time order sets the size the others are compared with, not the touch just
    // before. Widths of 720, 1080 and 720 at one height give one mismatch.
    if (firstTouch) {
      s.recordWidth = e.recordWidth;
      s.recordHeight = e.recordHeight;
      firstTouch = false;
    } else if (e.recordWidth != s.recordWidth || e.recordHeight != s.recordHeight) {
      ++s.recordSizeMismatchCount;
    }
    if (e.pointerId < 0) ++s.legacyPointIdCount;
    // NaN fails every comparison: it counts as out of range too.
    if (!(e.x >= 0 && e.x <= 1 && e.y >= 0 && e.y <= 1)) ++s.outOfRangeCoordinateCount;
  }
  // 0 when downs and ups are equal in number; 3 downs and 2 ups give 1.
  s.touchBalance = s.downCount - s.upCount;
  s.firstTimestampMs = events_.front().timestampMs;
  s.lastTimestampMs = events_.back().timestampMs;
  // The times are unsigned, so the larger is tested first to keep the difference from wrapping.
  // With a total of 5000 and a last event at 4200 the tail is 800 and durationBehindMs 0; with a
  // last event at 5300 the tail is 0 and durationBehindMs 300.
  s.tailIdleMs = s.totalMs > s.lastTimestampMs ? s.totalMs - s.lastTimestampMs : 0;
  s.durationBehindMs = s.lastTimestampMs > s.totalMs ? s.lastTimestampMs - s.totalMs : 0;
  s.trailingBytes = fileBytes_ < static_cast<std::int64_t>(kEvrHeaderBytes)
                        ? -1
                        : (fileBytes_ - static_cast<std::int64_t>(kEvrHeaderBytes)) % static_cast<std::int64_t>(recordBytes);
  s.result = "ok";
  kavo::info(
      "MacroReplay load runId={} loopIteration={} result=ok version={} fileBytes={} fileFingerprint={:016X} "
      "fingerprintOk={} recordBytes={} eventCount={} mouseCount={} keyCount={} downCount={} moveCount={} upCount={} "
      "firstTimestampMs={} lastTimestampMs={} totalDurationMs={} tailIdleMs={} touchBalance={} recordSize={}x{} "
      "recordSizeMismatchCount={} legacyPointIdCount={} outOfRangeCoordinateCount={} readError={} trailingBytes={}",
      runId, loop, s.version, s.fileBytes, s.fingerprint, s.fingerprintOk, s.recordBytes, s.eventCount, s.mouseCount,
      s.keyCount, s.downCount, s.moveCount, s.upCount, s.firstTimestampMs, s.lastTimestampMs, s.totalMs, s.tailIdleMs,
      s.touchBalance, s.recordWidth, s.recordHeight, s.recordSizeMismatchCount, s.legacyPointIdCount,
      s.outOfRangeCoordinateCount, s.readError, s.trailingBytes);
  // An anomaly is only logged. The load still succeeds and the file is played.
  if (s.readError || s.trailingBytes > 0 || s.durationBehindMs > 0 || s.touchBalance != 0 ||
      s.outOfRangeCoordinateCount > 0) {
    kavo::info(
        "MacroReplay load anomaly runId={} loopIteration={} readError={} trailingBytes={} durationBehindMs={} "
        "touchBalance={} outOfRangeCoordinateCount={}",
        runId, loop, s.readError, s.trailingBytes, s.durationBehindMs, s.touchBalance, s.outOfRangeCoordinateCount);
  }
  return true;
}

// Sends the loaded events once. Times count from the start of the play, so a first event at 1200
// ms is sent after 1.2 seconds, and a late event does not push back the ones after it. The idle
// time after the last event is logged but not waited for.
void MacroReplay::play() {
  const std::int64_t runId = runId_;
  const int loop = loopIteration_;
  if (events_.empty()) {
    kavo::info("MacroReplay play skipped runId={} loopIteration={} reason=no-events", runId, loop);
    return;
  }
  const nbase::TimeTicks t0 = nbase::GetClock().Now();
  const std::uint32_t first = events_.front().timestampMs, last = events_.back().timestampMs;
  const std::uint32_t tailIdleMs = totalMs_ > last ? totalMs_ - last : 0;
  kavo::info(
      "MacroReplay play start runId={} loopIteration={} fileBytes={} fileFingerprint={:016X} eventCount={} "
      "firstTimestampMs={} lastTimestampMs={} totalDurationMs={} tailIdleMs={}",
      runId, loop, fileBytes_, fileFingerprint_, events_.size(), first, last, totalMs_, tailIdleMs);
  mouseDispatchTargetCount_ = keyDispatchTargetCount_ = missingControlDispatchCount_ = 0;
  held_.clear();
  std::size_t executed = 0;
  for (const MacroEvent& event : events_) {
    if (stopRequested_) break;
    // Each event waits on the play's one time base for its own time, in timed sleeps that a stop
    // ends at once. (Spinning through the last milliseconds, as yields do, loses the processor
    // for whole time slices on a loaded machine.)
    waitUntil(t0 + std::chrono::milliseconds(event.timestampMs));
    // The wait can reach its deadline just as a stop comes in, so the flag itself is read again
    // before anything is sent.
    if (stopRequested_) break;
    dispatchEvent(event);
    ++executed;
  }
  if (stopRequested_) liftHeldTouches();
  kavo::info(
      "MacroReplay play end runId={} loopIteration={} reason={} executedEventCount={} totalEventCount={} "
      "mouseDispatchTargetCount={} keyDispatchTargetCount={} missingControlDispatchCount={} elapsedMs={} "
      "lastTimestampMs={} totalDurationMs={} tailIdleMs={}",
      runId, loop, stopRequested_ ? stopReasonNow() : std::string("events-exhausted"), executed, events_.size(),
      mouseDispatchTargetCount_, keyDispatchTargetCount_, missingControlDispatchCount_,
      std::chrono::duration_cast<std::chrono::milliseconds>(nbase::GetClock().Now() - t0).count(),
      last, totalMs_, tailIdleMs);
}

void MacroReplay::dispatchEvent(const MacroEvent& event) {
  switch (event.type) {
    case 0:
      dispatchMouse(event);
      break;
    case 1:
    case 2:
    case 3:
      dispatchKey(event);
      break;
    case 4:
      std::puts("Volume +");
      break;
    case 5:
      std::puts("Volume -");
      break;
    default:
      // An unknown type is skipped with a log line, but play() still counts it as executed.
      kavo::debug("Unknown event type:{}", static_cast<std::uint32_t>(event.type));
      break;
  }
}

void MacroReplay::dispatchMouse(const MacroEvent& event) {
  // Looked up afresh for each event, so a device ticked or unticked during a play gains or loses
  // the events from the next one on.
  const std::vector<ReplayTarget> targets = currentTargets();
  const TargetCounts c = countTargets(targets);
  for (const auto& t : targets) {
    if (t.session) {
      t.session->sendNormalizedTouch(event.action, 1, event.x, event.y, event.recordWidth, event.recordHeight, 0.0f,
                                     event.pointerId, t.padCode.c_str());
    }
  }
  // With 5 ticked devices of which 2 have no session, this adds 3 and the missing count grows by
  // 2.
  mouseDispatchTargetCount_ += static_cast<std::uint64_t>(c.selected - c.missing);
  missingControlDispatchCount_ += static_cast<std::uint64_t>(c.missing);
  // Gets the same target list the event was just sent to, so the record names the sessions that
  // received it.
  holdTouch(event, targets);
  // Only downs and ups are logged; a line for each move of a swipe would swamp the log.
  if (event.action == 0 || event.action == 1) {
    kavo::info(
        "MacroReplay dispatch mouse runId={} loopIteration={} timestampMs={} action={} pointId={} "
        "normalized=({:.6f},{:.6f}) recordSize={}x{} selectedTargets={} baiduTargets={} volcanoTargets={} "
        "otherTargets={} missingControlTargets={}",
        runId_.load(), loopIteration_.load(), event.timestampMs, event.action, event.pointerId, event.x, event.y,
        event.recordWidth, event.recordHeight, c.selected, c.baidu, c.volcano, c.other, c.missing);
  }
}

// Keeps one entry for each pointer that is down. A down adds it or replaces an older one, an up
// removes it, and other actions only renew the last position. Records without a pointer id read as
// -1 and so share one entry. An up or a move with no entry changes nothing.
void MacroReplay::holdTouch(const MacroEvent& event, const std::vector<ReplayTarget>& targets) {
  auto held = std::find_if(held_.begin(), held_.end(),
                           [&event](const HeldTouch& h) { return h.last.pointerId == event.pointerId; });
  if (event.action == 1) {
    if (held != held_.end()) held_.erase(held);
    return;
  }
  if (event.action == 0) {
    HeldTouch touch{event, {}};
    for (const auto& t : targets) {
      // Only targets with a session are kept, which is what lets liftHeldTouches call the session
      // without a test.
      if (t.session) touch.targets.push_back(t);
    }
    if (held != held_.end()) *held = std::move(touch);
    else held_.push_back(std::move(touch));
    return;
  }
  // The targets stay those of the down, even if other devices are ticked by now.
  if (held != held_.end()) held->last = event;
}

void MacroReplay::liftHeldTouches() {
  for (const HeldTouch& touch : held_) {
    const MacroEvent& e = touch.last;
    // Uses the targets remembered at the down and not the current ones, so a device unticked in
    // between gets its up too.
    for (const auto& t : touch.targets) {
      t.session->sendNormalizedTouch(1, 1, e.x, e.y, e.recordWidth, e.recordHeight, 0.0f, e.pointerId, t.padCode.c_str());
    }
    kavo::info("MacroReplay stop lifts touch runId={} loopIteration={} pointId={} targets={}", runId_.load(),
               loopIteration_.load(), e.pointerId, touch.targets.size());
  }
  held_.clear();
}

void MacroReplay::dispatchKey(const MacroEvent& event) {
  const std::vector<ReplayTarget> targets = currentTargets();
  const TargetCounts c = countTargets(targets);
  for (const auto& t : targets) {
    // A key goes out as one call with no later release, so nothing has to be remembered for a
    // stop.
    if (t.session) t.session->sendNavigationKey(event.type, t.padCode.c_str());
  }
  keyDispatchTargetCount_ += static_cast<std::uint64_t>(c.selected - c.missing);
  missingControlDispatchCount_ += static_cast<std::uint64_t>(c.missing);
  kavo::info(
      "MacroReplay dispatch key runId={} loopIteration={} timestampMs={} eventType={} selectedTargets={} "
      "baiduTargets={} volcanoTargets={} otherTargets={} missingControlTargets={}",
      runId_.load(), loopIteration_.load(), event.timestampMs, event.type, c.selected, c.baidu, c.volcano, c.other,
      c.missing);
}

void MacroReplay::endRun(bool loadFailed, int completedLoopCount) {
  // A failed load outranks a stop: if both happened, the reason is "load-failed".
  const std::string reason = loadFailed ? "load-failed" : stopRequested_ ? stopReasonNow() : "completed";
  kavo::info(
      "MacroReplay run end runId={} reason={} completedLoopCount={} configuredLoopCount={} delayMs={} "
      "lastLoopIteration={} fileBytes={} fileFingerprint={:016X}",
      runId_.load(), reason, completedLoopCount, configuredLoopCount_, delayMs_, loopIteration_.load(), fileBytes_,
      fileFingerprint_);
  // Cleared last, after the closing log line has read the numbers of the run.
  running_ = false;
}

// Counts loops from 0 inside and from 1 in the log. A negative loopCount plays nothing and ends as
// "completed" with 0 loops.
MacroReplay::RunOutcome MacroReplay::run(const std::filesystem::path& path, int loopCount, int delayMs) {
  beginRun(loopCount, delayMs);
  int i = 0, completed = 0;
  bool loadFailed = false;
  while ((loopCount == 0 || i < loopCount) && !stopRequested_) {
    beginLoop(i + 1);
    // The file is read again for each loop, so a change to it between two loops is played from the
    // next one on. The first failed load ends the run.
    if (!loadFile(path)) {
      kavo::info("MacroReplay loop load failed loopIteration={} ret={}", i + 1, 0);
      loadFailed = true;
      break;
    }
    play();
    // A play cut short by a stop is not counted as completed; one followed by a stop during the
    // pause is.
    if (stopRequested_) break;
    ++completed;
    // No pause follows the last loop: with a loopCount of 3 there is one after the first and one
    // after the second.
    if ((loopCount == 0 || i < loopCount - 1) && delayMs > 0) {
      // The pause is the delay rounded up to whole steps of 100 ms.
      const std::uint64_t steps = (static_cast<std::uint64_t>(delayMs) + kLoopPauseStepMs - 1) / kLoopPauseStepMs;
      if (!waitUntil(nbase::GetClock().Now() + std::chrono::milliseconds(steps * kLoopPauseStepMs))) break;
    }
    ++i;
  }
  RunOutcome outcome;
  outcome.reason = loadFailed ? "load-failed" : stopRequested_ ? stopReasonNow() : "completed";
  outcome.completedLoopCount = completed;
  endRun(loadFailed, completed);
  return outcome;
}
