#pragma once
// Preview diagnostics: an opt-in count of what the previews create and what flows through them,
// per supplier, written to the log by the main window when it has initialised and every 30
// seconds after. On when "KAVO_PREVIEW_DIAGNOSTICS" is "1", "true" or "yes" (any case); card-only
// mode, in which the main window builds the cards without the Volcano previews and reports what
// building them cost, when "KAVO_PREVIEW_DIAGNOSTIC_MODE" is also "D2" or "card-only" (any case).
// The switches are read once per process. Off, every operation returns at once.
//
// Counting is lock-free from any thread; reports are serialised by their own lock.
#include <atomic>
#include <cstdint>
#include <mutex>

struct MemorySample {
  std::uint64_t privateBytes = 0;
  std::uint64_t workingSetBytes = 0;
  std::uint32_t gdiObjects = 0;
  std::uint32_t userObjects = 0;
  bool valid = false;
};

class PreviewDiag {
 public:
  enum Supplier { kBaidu = 0, kVolcano = 1, kSupplierCount = 2 };
  // Current levels: they go up and down.
  enum Count { kControls = 0, kSessions, kPlayers, kDataSources, kSinks, kSubscriptions, kCountCount };
  // Counters that only grow.
  enum Event { kStarts = 0, kStops, kFramesReceived, kFramesDispatched, kFirstFrames, kEventCount };

  static PreviewDiag& instance();

  bool enabled() const { return enabled_; }
  bool cardOnly() const { return cardOnly_; }

  // The caller gives valid indexes (supplier 0 or 1, count 0 to 5, event 0 to 4).
  void addCardCount(std::int64_t delta);
  void addCount(int supplier, int count, std::int64_t delta);
  void setCount(int supplier, int count, std::int64_t value);
  // Only a positive n counts.
  void addEvents(int supplier, int event, std::int64_t n);

  // The current process's memory and GUI objects, whatever the switches; not valid when the
  // counters cannot be read. GUI objects are counted on the UI thread.
  MemorySample sampleMemory() const;
  // Card-only mode: what building createdCards cards cost, from two samples.
  void reportCardCreation(std::int64_t createdCards, const MemorySample& before, const MemorySample& after);
  // One line of the totals and one per supplier with each event's change since the last report;
  // a null reason reads "periodic".
  void report(const char* reason);

  // The switches as the environment gives them now.
  static bool isEnabled();
  static bool isCardOnlyMode();

 private:
  PreviewDiag();

  const bool enabled_;
  const bool cardOnly_;
  std::atomic<std::int64_t> cards_{0};
  std::atomic<std::int64_t> counts_[kSupplierCount][kCountCount] = {};
  std::atomic<std::int64_t> events_[kSupplierCount][kEventCount] = {};
  std::int64_t lastReported_[kSupplierCount][kEventCount] = {};  // guarded by reportLock_
  std::mutex reportLock_;
};
