/*
 * Keeps one recovery record per device and decides whether a deferred step still belongs to it.
 * start hands out a generation and an alive token; steps bring both back to current, which yields
 * the record only while they match. Replacing or cancelling a record lowers its token, so copies
 * held elsewhere see the end too.
 */
#include "session/baidu_replacement_recovery.h"

// Attempts 4 to 12 wait 10000 ms, and from 13 on 30000 ms; a number below 2 also falls through to
// 10000.
std::int64_t baiduRetryDelayMs(std::int32_t nextAttempt) {
  if (nextAttempt == 2) return 1500;
  if (nextAttempt == 3) return 3000;
  if (nextAttempt > 12) return 30000;
  return 10000;
}

const BaiduReplacementRecovery& BaiduRecoveryBook::start(int equipmentId, const std::string& padCode) {
  // Kill before replacing: the map drops its own token pointer below, and steps of the old
  // recovery hold copies that would otherwise stay true.
  if (auto* old = find(equipmentId)) old->kill();
  BaiduReplacementRecovery record;
  record.padCode = padCode;
  record.generation = ++counter_;
  record.aliveToken = std::make_shared<std::atomic<bool>>(true);
  return records_.insert_or_assign(equipmentId, std::move(record)).first->second;
}

BaiduReplacementRecovery* BaiduRecoveryBook::find(int equipmentId) {
  auto it = records_.find(equipmentId);
  return it == records_.end() ? nullptr : &it->second;
}

BaiduReplacementRecovery* BaiduRecoveryBook::current(int equipmentId, const std::string& padCode,
                                                     std::int64_t generation,
                                                     const std::shared_ptr<std::atomic<bool>>& token) {
  if (!token || !token->load(std::memory_order_acquire)) return nullptr;
  BaiduReplacementRecovery* record = find(equipmentId);
  if (!record || record->generation != generation || record->padCode != padCode) return nullptr;
  return record;
}

bool BaiduRecoveryBook::cancel(int equipmentId, BaiduReplacementRecovery* removed) {
  auto it = records_.find(equipmentId);
  if (it == records_.end()) return false;
  it->second.kill();
  // Copied after the kill, so the caller's copy already reads as dead.
  if (removed) *removed = it->second;
  records_.erase(it);
  return true;
}

BaiduReplacementRecovery* BaiduRecoveryBook::countAttempt(int equipmentId, const std::string& padCodeSent) {
  BaiduReplacementRecovery* record = find(equipmentId);
  if (!record || record->exhausted || record->succeeded || record->padCode != padCodeSent) return nullptr;
  ++record->attempt;
  return record;
}
