/*
 * Records logging backend errors and limits how often they reach the debugger output. The decision
 * to report is taken under the state's lock, but the output is written after the lock is released.
 */
#include "core/log_error_state.h"

#include "core/debug_output.h"
#include "core/text_encoding.h"

using kavo::debugOutput;

std::string sanitizeLogText(const std::string& text) {
  std::string out = utils::truncateUtf8(text, kMaxLogErrorText);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  return out;
}

void onBackendError(LogErrorState& state, const std::string& text, std::uint64_t nowMs) noexcept {
  bool report = false;
  std::string reportText;
  try {
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.errorCount;
    state.lastError = sanitizeLogText(text);
    // A tick of 0 means nothing was reported yet. After a report at 5000 the next can go out from
    // 65000; errors in between are still counted.
    if (state.lastReportTick == 0 || nowMs - state.lastReportTick >= kBackendErrorReportIntervalMs) {
      state.lastReportTick = nowMs;
      report = true;
      reportText = state.lastError;
    }
  } catch (...) {
    // This path reports without the interval check, using a fixed text.
    report = true;
    reportText = "unable to retain backend error details";
  }
  if (report) debugOutput("RazavarIreva logging backend error: ", reportText.c_str());
}

std::pair<std::uint64_t, std::string> errorSnapshot(LogErrorState& state) noexcept {
  std::pair<std::uint64_t, std::string> snapshot{0, {}};
  try {
    std::lock_guard<std::mutex> lock(state.mutex);
    snapshot.first = state.errorCount;
    snapshot.second = state.lastError;
  } catch (...) {
  }
  return snapshot;
}

