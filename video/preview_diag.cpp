/*
 * Holds two tables of numbers under one mutex, each keyed by a pair of ints, and writes both to
 * the log in key order when report is called. The switches are environment variables looked up
 * afresh on each call. Reporting clears neither table, so a value shows up again in the next
 * block.
 */
#include "video/preview_diag.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "core/log.h"

namespace PreviewDiag {
namespace {

std::mutex countersLock;
std::map<std::pair<int, int>, long long> counters;  // guarded by countersLock
std::map<std::pair<int, int>, long long> events;    // guarded by countersLock

bool envEquals(const char* name, const char* value) {
  const char* set = std::getenv(name);
  return set && std::string(set) == value;
}

}  // namespace

bool enabled() { return envEquals("KAVO_PREVIEW_DIAGNOSTICS", "true"); }

bool cardOnly() { return envEquals("KAVO_PREVIEW_DIAGNOSTIC_MODE", "card-only"); }

// Stores even while diagnostics are off, unlike addCount, which changes the same table:
// setCounter(0, 1, 5) followed by addCount(0, 1, -1) leaves 4 when diagnostics are on.
void setCounter(int slot, int key, long long value) {
  std::lock_guard<std::mutex> lock(countersLock);
  counters[{slot, key}] = value;
}

void addCount(int supplier, int index, long long delta) {
  if (!enabled()) return;
  std::lock_guard<std::mutex> lock(countersLock);
  counters[{supplier, index}] += delta;
}

void addEvents(int supplier, int index, long long n) {
  if (!enabled() || n <= 0) return;
  std::lock_guard<std::mutex> lock(countersLock);
  // A key seen for the first time starts from 0.
  events[{supplier, index}] += n;
}

void report(const std::string& reason) {
  if (!enabled()) return;
  std::lock_guard<std::mutex> lock(countersLock);
  // The card grid reports its own count once it exists; until then no card is shown.
  kavo::info("[PreviewDiag] reason={} mode={} cards={} intervalSec=30", reason, cardOnly() ? "card-only" : "full", 0);
  for (const auto& [slotKey, value] : counters) {
    kavo::info("[PreviewDiag] slot={} key={} value={}", slotKey.first, slotKey.second, value);
  }
  for (const auto& [slotKey, value] : events) {
    kavo::info("[PreviewDiag] slot={} event={} value={}", slotKey.first, slotKey.second, value);
  }
}

}  // namespace PreviewDiag
