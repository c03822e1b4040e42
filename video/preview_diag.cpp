#include "video/preview_diag.h"

#include <cwctype>
#include <string>

#include "core/log.h"
#include "platform/win/environment.h"
#include "platform/win/process_memory.h"

namespace {

// The variable's value when it is set and shorter than the buffer the switch reads it into.
bool readSwitch(const wchar_t* name, std::uint32_t bufferChars, std::wstring& value) {
  std::wstring buffer(bufferChars, L'\0');
  const std::uint32_t length = win::GetEnvironmentVariableW(name, buffer.data(), bufferChars);
  if (length == 0 || length >= bufferChars) return false;
  value.assign(buffer.data(), length);
  return true;
}

bool equalsIgnoringCase(const std::wstring& a, const wchar_t* b) {
  const std::wstring other(b);
  if (a.size() != other.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(a[i]) != std::towlower(other[i])) return false;
  }
  return true;
}

const char* supplierName(int supplier) { return supplier == PreviewDiag::kBaidu ? "baidu" : "volcano"; }

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

std::int64_t signedDelta(std::uint64_t before, std::uint64_t after) {
  return static_cast<std::int64_t>(after) - static_cast<std::int64_t>(before);
}

}  // namespace

PreviewDiag& PreviewDiag::instance() {
  static PreviewDiag diag;
  return diag;
}

PreviewDiag::PreviewDiag() : enabled_(isEnabled()), cardOnly_(enabled_ && isCardOnlyMode()) {}

bool PreviewDiag::isEnabled() {
  std::wstring value;
  if (!readSwitch(L"KAVO_PREVIEW_DIAGNOSTICS", 16, value)) return false;
  return value == L"1" || equalsIgnoringCase(value, L"true") || equalsIgnoringCase(value, L"yes");
}

bool PreviewDiag::isCardOnlyMode() {
  std::wstring value;
  if (!readSwitch(L"KAVO_PREVIEW_DIAGNOSTIC_MODE", 32, value)) return false;
  return equalsIgnoringCase(value, L"D2") || equalsIgnoringCase(value, L"card-only");
}

void PreviewDiag::addCardCount(std::int64_t delta) {
  if (enabled_) cards_ += delta;
}

void PreviewDiag::addCount(int supplier, int count, std::int64_t delta) {
  if (enabled_) counts_[supplier][count] += delta;
}

void PreviewDiag::setCount(int supplier, int count, std::int64_t value) {
  if (enabled_) counts_[supplier][count] = value;
}

void PreviewDiag::addEvents(int supplier, int event, std::int64_t n) {
  if (enabled_ && n > 0) events_[supplier][event] += n;
}

MemorySample PreviewDiag::sampleMemory() const {
  MemorySample sample;
  win::PROCESS_MEMORY_COUNTERS_EX counters;
  counters.cb = sizeof(counters);
  if (!win::K32GetProcessMemoryInfo(win::GetCurrentProcess(), &counters, sizeof(counters))) return sample;
  sample.privateBytes = counters.PrivateUsage;
  sample.workingSetBytes = counters.WorkingSetSize;
  sample.gdiObjects = win::GetGuiResources(win::GetCurrentProcess(), win::GR_GDIOBJECTS);
  sample.userObjects = win::GetGuiResources(win::GetCurrentProcess(), win::GR_USEROBJECTS);
  sample.valid = true;
  return sample;
}

void PreviewDiag::reportCardCreation(std::int64_t createdCards, const MemorySample& before,
                                     const MemorySample& after) {
  if (!enabled_ || !cardOnly_) return;
  if (!before.valid || !after.valid) {
    kavo::error("[PreviewDiag] D2 card creation memory capture failed createdCards={} beforeValid={} afterValid={}",
                createdCards, before.valid, after.valid);
    return;
  }
  const std::int64_t privateDelta = signedDelta(before.privateBytes, after.privateBytes);
  const std::int64_t workingSetDelta = signedDelta(before.workingSetBytes, after.workingSetBytes);
  const double perCardKB = createdCards < 1 ? 0.0 : static_cast<double>(privateDelta) / 1024.0 / createdCards;
  kavo::info(
      "[PreviewDiag] D2 card creation complete createdCards={} privateBeforeMB={:.3f} privateAfterMB={:.3f} "
      "privateDeltaMB={:.3f} privateDeltaPerCardKB={:.3f} workingSetBeforeMB={:.3f} workingSetAfterMB={:.3f} "
      "workingSetDeltaMB={:.3f} gdiBefore={} gdiAfter={} gdiDelta={} userBefore={} userAfter={} userDelta={}",
      createdCards, megabytes(before.privateBytes), megabytes(after.privateBytes),
      static_cast<double>(privateDelta) / 1048576.0, perCardKB, megabytes(before.workingSetBytes),
      megabytes(after.workingSetBytes), static_cast<double>(workingSetDelta) / 1048576.0, before.gdiObjects,
      after.gdiObjects, signedDelta(before.gdiObjects, after.gdiObjects), before.userObjects, after.userObjects,
      signedDelta(before.userObjects, after.userObjects));
}

void PreviewDiag::report(const char* reason) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> hold(reportLock_);
  kavo::info("[PreviewDiag] reason={} mode={} cards={} intervalSec=30", reason ? reason : "periodic",
             cardOnly_ ? "D2-card-only" : "normal", cards_.load());
  for (int s = 0; s < kSupplierCount; ++s) {
    std::int64_t c[kCountCount], e[kEventCount], d[kEventCount];
    for (int i = 0; i < kCountCount; ++i) c[i] = counts_[s][i].load();
    for (int i = 0; i < kEventCount; ++i) {
      e[i] = events_[s][i].load();
      d[i] = e[i] - lastReported_[s][i];
      lastReported_[s][i] = e[i];
    }
    kavo::info(
        "[PreviewDiag] supplier={} controls={} sessions={} players={} dataSources={} sinks={} subscriptions={} "
        "starts={} (+{}) stops={} (+{}) framesReceived={} (+{}) framesDispatched={} (+{}) firstFrames={} (+{})",
        supplierName(s), c[0], c[1], c[2], c[3], c[4], c[5], e[0], d[0], e[1], d[1], e[2], d[2], e[3], d[3], e[4],
        d[4]);
  }
}
