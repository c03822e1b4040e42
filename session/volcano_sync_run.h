#pragma once
// One Volcano group-sync run without the window: its generation, the six flags, the start time
// and target count, the target and pending pod sets, and the style the notice takes from them.
// The sets are guarded by lock_, held only for set operations, because the engine's threads
// report joins and drop-outs; the generation and the refresh-pending flag are atomics; every
// other member lives on the main window's UI thread.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// What the notice shows; colours are the skin's colour names or "#AARRGGBB" texts.
struct VolcanoSyncNotice {
  enum Kind { kHidden, kCompact, kWarning, kPodFailure };
  Kind kind = kHidden;
  int height = 68;
  int joined = 0;
  int targetCount = 0;
  int progressWidth = 0;  // of 364
  std::wstring count;     // "joined/target"
  std::wstring detail;    // empty: hidden
  std::wstring boxBorder;
  std::wstring haloBackground;
  std::wstring trackBackground;
  std::wstring dotBackground;
  std::wstring progressBackground;
  std::wstring countColor;
  std::wstring primaryText;  // empty: the actions box is hidden
  std::wstring primaryTextColor;
  std::wstring primaryBackground;
  bool secondaryVisible = false;
};

class VolcanoSyncRun {
 public:
  static constexpr int kProgressTrackWidth = 364;
  static constexpr std::int64_t kFollowUpMs = 4000;
  static constexpr std::int64_t kRefreshCoalesceMs = 100;

  // A new run over the pods: the next generation, starting set, the other flags clear, both
  // sets filled. The run's generation.
  std::int64_t begin(const std::vector<std::string>& pods, std::int64_t nowMs);
  // A failed start or a stop: the next generation and everything cleared.
  void reset();

  // Engine threads. A target pod joined: true when it left the pending set; noneLeft tells
  // whether that emptied it.
  bool markJoined(const std::string& pod, bool& noneLeft);
  // A target pod dropped out: true when it re-entered the pending set; wasEmpty tells whether
  // no pod was pending before.
  bool markLeft(const std::string& pod, bool& wasEmpty);
  // Sets the refresh-pending flag; true for the caller that set it.
  bool claimStatusRefresh();
  void clearStatusRefresh() { statusRefreshPending_.store(false, std::memory_order_release); }

  std::size_t pendingCount() const;
  bool isTarget(const std::string& pod) const;
  std::int64_t generation() const { return generation_.load(std::memory_order_acquire); }

  // The notice as the flags and counts make it now: shown while pods are pending, and while the
  // run starts (waits for its master) even when all have joined.
  VolcanoSyncNotice notice() const;

  // UI thread.
  bool starting = false;
  bool masterJoined = false;
  bool noticeExpanded = false;
  bool podFailure = false;
  bool riskAcknowledged = false;
  bool failureAccepted = false;
  std::int64_t startMs = 0;
  std::int32_t targetCount = 0;

 private:
  void clearFlags();

  std::atomic<std::int64_t> generation_{0};
  std::atomic<bool> statusRefreshPending_{false};
  mutable std::mutex lock_;
  std::set<std::string> targets_;  // under lock_
  std::set<std::string> pending_;  // under lock_
};
