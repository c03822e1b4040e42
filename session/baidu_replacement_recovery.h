#pragma once
// The Baidu replacement recoveries of the main window, one per device whose card preview must
// come back on a new instance: the records, their numbering, and the tests every deferred step
// of a recovery makes before it acts. The window drives the steps (timers, sessions, cards);
// this book only keeps and judges the records. UI thread only, except the alive tokens, which
// the steps on video threads and the first-picture callback on the library's thread load.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

struct BaiduReplacementRecovery {
  std::string padCode;  // the new pad code the preview must show
  std::int64_t generation = 0;
  std::int32_t attempt = 0;  // preview token requests made so far
  std::int64_t firstFrameWaitId = 0;
  bool waitingFirstFrame = false;
  bool exhausted = false;
  bool succeeded = false;
  bool layoutReset = false;  // the grid was told once to forget the device
  // True while this recovery may still act; every deferred step holds a copy.
  std::shared_ptr<std::atomic<bool>> aliveToken;

  bool tokenAlive() const { return aliveToken && aliveToken->load(std::memory_order_acquire); }
  void kill() const {
    if (aliveToken) aliveToken->store(false, std::memory_order_release);
  }
};

inline constexpr std::int32_t kBaiduRecoveryMaxAttempts = 22;
inline constexpr std::int64_t kBaiduFirstFrameRestartMs = 10000;
inline constexpr std::int64_t kBaiduTokenRefreshMs = 20000;

// The wait before the given token attempt (or preview-token retry) number.
std::int64_t baiduRetryDelayMs(std::int32_t nextAttempt);

class BaiduRecoveryBook {
 public:
  // Replaces any record of the device with a new one (the old one's steps go stale).
  const BaiduReplacementRecovery& start(int equipmentId, const std::string& padCode);
  BaiduReplacementRecovery* find(int equipmentId);
  // The record a deferred step may act on: its token alive, its generation and pad code those
  // the step carries.
  BaiduReplacementRecovery* current(int equipmentId, const std::string& padCode, std::int64_t generation,
                                    const std::shared_ptr<std::atomic<bool>>& token);
  // Kills and erases the record; false when there was none.
  bool cancel(int equipmentId, BaiduReplacementRecovery* removed = nullptr);
  void erase(int equipmentId) { records_.erase(equipmentId); }
  // Counts a token attempt for the pad code sent; the record when it counted.
  BaiduReplacementRecovery* countAttempt(int equipmentId, const std::string& padCodeSent);
  std::size_t size() const { return records_.size(); }
  std::int64_t counter() const { return counter_; }

 private:
  std::unordered_map<int, BaiduReplacementRecovery> records_;
  std::int64_t counter_ = 0;
};
