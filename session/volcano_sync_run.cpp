/*
 * Tracks which pods of a sync run have joined and turns that into the notice shown to the user.
 * begin makes each pod a target and pending; markJoined takes pods out of the pending set and
 * markLeft puts them back, so pending stays a subset of the targets. notice derives count,
 * progress and wording from the pending number and the flags.
 */
#include "session/volcano_sync_run.h"

#include <algorithm>

std::int64_t VolcanoSyncRun::begin(const std::vector<std::string>& pods, std::int64_t nowMs) {
  const std::int64_t generation = ++generation_;
  clearFlags();
  starting = true;
  statusRefreshPending_.store(false, std::memory_order_release);
  startMs = nowMs;
  targetCount = static_cast<std::int32_t>(pods.size());
  std::lock_guard<std::mutex> hold(lock_);
  targets_.clear();
  pending_.clear();
  targets_.insert(pods.begin(), pods.end());
  pending_.insert(pods.begin(), pods.end());
  return generation;
}

void VolcanoSyncRun::reset() {
  // Raised here as well as in begin, so the number handed out for the ended run no longer equals
  // the current one.
  ++generation_;
  clearFlags();
  statusRefreshPending_.store(false, std::memory_order_release);
  startMs = 0;
  targetCount = 0;
  std::lock_guard<std::mutex> hold(lock_);
  targets_.clear();
  pending_.clear();
}

void VolcanoSyncRun::clearFlags() {
  starting = false;
  masterJoined = false;
  noticeExpanded = false;
  podFailure = false;
  riskAcknowledged = false;
  failureAccepted = false;
}

bool VolcanoSyncRun::markJoined(const std::string& pod, bool& noneLeft) {
  std::lock_guard<std::mutex> hold(lock_);
  // With targets A and B, the call for A returns true with noneLeft false, then B returns true
  // with noneLeft true. A repeat returns false and leaves noneLeft untouched.
  if (!targets_.count(pod) || !pending_.erase(pod)) return false;
  noneLeft = pending_.empty();
  return true;
}

bool VolcanoSyncRun::markLeft(const std::string& pod, bool& wasEmpty) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!targets_.count(pod)) return false;
  // Read before the insert, so it tells whether all pods had joined until now. A pod that is still
  // pending makes the insert, and so the result, false.
  wasEmpty = pending_.empty();
  return pending_.insert(pod).second;
}

bool VolcanoSyncRun::claimStatusRefresh() {
  bool idle = false;
  // One caller gets true, and later ones get false until the flag is lowered, as begin and reset
  // do.
  return statusRefreshPending_.compare_exchange_strong(idle, true, std::memory_order_acq_rel);
}

std::size_t VolcanoSyncRun::pendingCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return pending_.size();
}

bool VolcanoSyncRun::isTarget(const std::string& pod) const {
  std::lock_guard<std::mutex> hold(lock_);
  return targets_.count(pod) > 0;
}

VolcanoSyncNotice VolcanoSyncRun::notice() const {
  VolcanoSyncNotice n;
  const int pending = static_cast<int>(pendingCount());
  // A run that waits for its master keeps saying so, with every pod joined, until the master's
  // window has bound it: else nothing would tell the user that the sync is starting.
  if (targetCount <= 0 || failureAccepted || (riskAcknowledged && !podFailure) || (pending == 0 && !starting)) {
    return n;
  }
  n.targetCount = targetCount;
  // With 5 targets and 2 pending, joined is 3, the text "3/5" and the bar three fifths of the
  // track, rounded down. Multiplying comes first, as 3 / 5 in integers is 0.
  n.joined = std::max(0, targetCount - pending);
  n.progressWidth = n.joined * kProgressTrackWidth / targetCount;
  n.count = std::to_wstring(n.joined) + L"/" + std::to_wstring(targetCount);
  n.boxBorder = L"bk_wnd_kavo_gray";
  n.haloBackground = L"#FFEAF2FF";
  n.trackBackground = L"#FFEAF2FF";
  n.dotBackground = L"blue";
  n.progressBackground = L"blue";
  n.countColor = L"blue";
  // A failure is tested first and shows even after riskAcknowledged was set, until failureAccepted
  // hides it.
  if (podFailure) {
    n.kind = VolcanoSyncNotice::kPodFailure;
    n.height = 140;
    n.boxBorder = n.dotBackground = n.progressBackground = n.countColor = L"popup_purple";
    n.haloBackground = n.trackBackground = L"#FFFFF0F0";
    n.detail = L"部分设备同步失败，建议重新开启同步。";
    n.primaryText = L"继续同步";
    n.primaryTextColor = L"white";
    n.primaryBackground = L"blue";
    n.secondaryVisible = true;
  } else if (!noticeExpanded || riskAcknowledged) {
    n.kind = VolcanoSyncNotice::kCompact;
  } else {
    n.kind = VolcanoSyncNotice::kWarning;
    n.height = 140;
    n.haloBackground = L"warning_bg";
    n.dotBackground = L"warning_orange";
    n.detail = L"还有 " + std::to_wstring(pending) + L" 台设备未同步，操作可能无法全部生效。";
    n.primaryText = L"知道了";
    n.primaryTextColor = L"blue";
    n.primaryBackground = L"white";
  }
  return n;
}
