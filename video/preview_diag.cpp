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
long long cards = 0;                                 // guarded by countersLock

bool envEquals(const char* name, const char* value) {
  const char* set = std::getenv(name);
  return set && std::string(set) == value;
}

}  // namespace

bool enabled() { return envEquals("KAVO_PREVIEW_DIAGNOSTICS", "true"); }

bool cardOnly() { return envEquals("KAVO_PREVIEW_DIAGNOSTIC_MODE", "card-only"); }

void setCounter(int slot, int key, long long value) {
  std::lock_guard<std::mutex> lock(countersLock);
  counters[{slot, key}] = value;
}

void addCardCount(long long delta) {
  if (!enabled()) return;
  std::lock_guard<std::mutex> lock(countersLock);
  cards += delta;
}

void report(const std::string& reason) {
  if (!enabled()) return;
  std::lock_guard<std::mutex> lock(countersLock);
  kavo::info("[PreviewDiag] reason={} mode={} cards={} intervalSec=30", reason, cardOnly() ? "card-only" : "full", cards);
  for (const auto& [slotKey, value] : counters) {
    kavo::info("[PreviewDiag] slot={} key={} value={}", slotKey.first, slotKey.second, value);
  }
}

}  // namespace PreviewDiag
