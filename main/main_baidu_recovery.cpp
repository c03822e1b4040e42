// The Baidu replacement recovery: after a Baidu device got a new instance, its card preview is
// followed until the first picture of the new pad code, with up to 22 token attempts, a
// restart of the cached session after 10 s without a picture and a fresh token after 20 s,
// growing waits after failed tokens, exhaustion shown on the card and a manual retry. Then the
// resumption of exchanged devices' streams after each pass of the preview session list.
// Everything runs on the UI thread, except the session restarts on the device's video thread
// and the first-picture callback on the library's thread; every deferred step carries the
// recovery's alive token and does nothing once it reads false.
#include <algorithm>

#include <chrono>

#include "core/device_helpers.h"
#include "core/global_data.h"
#include "core/log.h"
#include "devices/pad_card_item.h"
#include "devices/tile_box_list.h"
#include "main/baidu_sessions.h"
#include "main/main_form.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/windows_manager.h"
#include "session/pad_control_bd.h"
#include "video/video_box_bd.h"

namespace {


// Spreads devices over four video threads, 15 to 18 for ids from zero up: id 10 gives 15 + 2 = 17.
// The thread depends on nothing but the id, so the steps of one device all land on the same
// thread.
int videoThreadOf(int equipmentId) { return 15 + equipmentId % 4; }

// The result points into the caller's string or at a literal, so use it within the same statement,
// as the log calls do, and don't store it.
const char* orUnknown(const std::string& reason) { return reason.empty() ? "unknown" : reason.c_str(); }

std::shared_ptr<PadInfo> findPad(int id) { return GlobalData::instance().devices()->findPad(id); }

// Copies the shared pointer out before the map accessor is released, so the caller can go on using
// the session without holding the map. An id without a session gives null.
std::shared_ptr<PadBase> findSession(int id) {
  auto controls = GlobalData::instance().padControls();
  auto it = controls->find(id);
  return it == controls->end() ? nullptr : it->second;
}


}  // namespace

// Begins a new run for a device, also when the manual retry calls it after exhaustion. The old
// retry count and the card's time-out mark belong to the run before and are dropped here,
// otherwise the new run would begin with a failed card.
void MainForm::startBaiduReplacementRecovery(int equipmentId, const std::string& padCode, const std::string& reason) {
  const BaiduReplacementRecovery& record = baiduRecoveries_.start(equipmentId, padCode);
  baiduPreview_.m_baiduPreviewRetryCounts.erase(equipmentId);
  if (auto pad = findPad(equipmentId)) pad->baiduPreviewTimedOut = false;
  kavo::info("Baidu replacement preview recovery started equipmentId={} generation={} maxAttempts={} reason={}",
             equipmentId, record.generation, kBaiduRecoveryMaxAttempts, orUnknown(reason));
}

// Can be called whether or not a recovery exists: just the log line depends on one having been
// removed, while the retry count and the time-out mark are cleared in both cases.
void MainForm::cancelBaiduReplacementRecovery(int equipmentId, const std::string& reason) {
  BaiduReplacementRecovery removed;
  if (baiduRecoveries_.cancel(equipmentId, &removed)) {
    kavo::info("Baidu replacement preview recovery canceled equipmentId={} generation={} reason={}", equipmentId,
               removed.generation, orUnknown(reason));
  }
  baiduPreview_.m_baiduPreviewRetryCounts.erase(equipmentId);
  if (auto pad = findPad(equipmentId)) pad->baiduPreviewTimedOut = false;
}

// Starts the wait for a picture once a token has arrived. Two timers run from the same moment: the
// first restarts the session with the token it has, the second gives that token up. A record that
// is exhausted, has succeeded or has a dead token starts no timers.
void MainForm::onBaiduReplacementTokenReady(int equipmentId) {
  BaiduReplacementRecovery* record = baiduRecoveries_.find(equipmentId);
  if (!record || record->exhausted || record->succeeded || !record->tokenAlive()) return;
  record->waitingFirstFrame = true;
  // Each wait gets its own number, and both timers carry it. If wait 3 is followed by another
  // token, the record moves on to 4 and the timers still holding 3 do nothing when they fire.
  const std::int64_t wait = ++record->firstFrameWaitId;
  kavo::info("Baidu replacement preview token ready, waiting first frame equipmentId={} generation={} attempt={}/{}",
             equipmentId, record->generation, record->attempt, kBaiduRecoveryMaxAttempts);
  // Copied by value because the record may be replaced or erased before the timers fire; the timer
  // steps look it up again instead of keeping the pointer.
  const std::string padCode = record->padCode;
  const std::int64_t generation = record->generation;
  const auto token = record->aliveToken;
  nbase::PostDelayedTask(0, ToWeakCallback([this, equipmentId, padCode, generation, wait, token] {
                           onBaiduReplacementFirstFrameTimeout(equipmentId, padCode, generation, wait, token);
                         }),
                         std::chrono::milliseconds(kBaiduFirstFrameRestartMs));
  // Posted together with the first timer rather than from it, so the fresh token comes at its full
  // delay after this token, whatever the cached restart did.
  nbase::PostDelayedTask(0, ToWeakCallback([this, equipmentId, padCode, generation, wait, token] {
                           onBaiduReplacementAttemptFailed(equipmentId, padCode, generation, wait, token);
                         }),
                         std::chrono::milliseconds(kBaiduTokenRefreshMs));
}

// Points the card's video box at the new pad code and hooks in the first-picture callback. The
// recovery must already be started, because the box is given the record's pad code and alive
// token; retryBaiduPreview therefore calls this after the start.
void MainForm::bindBaiduExchangePreview(int equipmentId, PadCardItem* card) {
  if (!card) return;
  auto* box = dynamic_cast<ui::VideoBoxBD*>(card->getDisplayBox());
  if (!box) {
    kavo::error("bindBaiduExchangePreview: the display box of equipmentId={} is no VideoBoxBD", equipmentId);
    return;
  }
  BaiduReplacementRecovery* record = baiduRecoveries_.find(equipmentId);
  if (!record || record->succeeded || !record->aliveToken) {
    box->setSource("", nullptr);
    return;
  }
  // The grid forgets the device once per record, however often the card is bound. The flag is set
  // inside the inner test, so a bind without a grid leaves the reset to a later one.
  if (!record->layoutReset) {
    if (ui::TileBoxList* grid = cardGrid()) {
      grid->forgetDevice(equipmentId);
      record->layoutReset = true;
    }
  }
  // The library's thread calls this once per recovery at most: the token is claimed there.
  box->setSource(record->padCode, [alive = GetWeakFlag(), this, token = record->aliveToken](int id, const std::string& code) {
    // The exchange turns the token from true to false in one step, so of several pictures arriving
    // at once a single one gets through. The same change stops deferred restarts that test the
    // token, even before the UI thread has heard of the picture.
    bool expected = true;
    if (!token->compare_exchange_strong(expected, false, std::memory_order_acq_rel, std::memory_order_acquire)) return;
    // The record belongs to the UI thread, so only the id and the code are carried over. The weak
    // flag was taken at binding time and drops the task if the window has gone.
    nbase::PostTask(0, nbase::WeakCallback(alive, [this, id, code] { onBaiduReplacementFirstFrame(id, code); }));
  });
}

// Finishes the recovery as a success. It can't test the alive token, which the callback has just
// set to false, so the pad code decides whether the picture belongs to the present record. The
// exhausted flag isn't tested either: a picture that comes after the last attempt still counts and
// takes the failure back.
void MainForm::onBaiduReplacementFirstFrame(int equipmentId, const std::string& padCode) {
  BaiduReplacementRecovery* record = baiduRecoveries_.find(equipmentId);
  if (!record || record->padCode != padCode || record->succeeded) return;
  record->succeeded = true;
  record->exhausted = false;
  record->waitingFirstFrame = false;
  // Makes the numbers held by both running timers stale, in addition to the cleared waiting flag.
  ++record->firstFrameWaitId;
  record->kill();
  baiduPreview_.m_baiduPreviewRetryCounts.erase(equipmentId);
  // The pad code is compared so that a device which has meanwhile moved to another instance keeps
  // its own time-out mark.
  if (auto pad = findPad(equipmentId); pad && pad->padCode == padCode) pad->baiduPreviewTimedOut = false;
  if (auto session = findSession(equipmentId)) session->updateCardItem();
  kavo::info("Baidu replacement preview recovered on first frame equipmentId={} generation={} attempts={}/{}",
             equipmentId, record->generation, record->attempt, kBaiduRecoveryMaxAttempts);
  // A token request still on its way erases the record when it completes.
  if (!baiduPreview_.m_baiduPendingPreviewIds.count(equipmentId) &&
      !baiduPreview_.m_baiduInFlightPreviewIds.count(equipmentId)) {
    // Must stay last, after the log line has read the record, since the pointer is no longer valid
    // once the entry is erased.
    baiduRecoveries_.erase(equipmentId);
  }
}

// The first, milder step: the session restarts with the token it already holds. Neither the
// waiting flag nor the wait number changes, so the second timer of the same wait remains in force
// and asks for a fresh token if this restart brings no picture either.
void MainForm::onBaiduReplacementFirstFrameTimeout(int equipmentId, const std::string& padCode, std::int64_t generation,
                                                   std::int64_t waitId, const std::shared_ptr<std::atomic<bool>>& token) {
  BaiduReplacementRecovery* record = baiduRecoveries_.current(equipmentId, padCode, generation, token);
  if (!record || record->firstFrameWaitId != waitId || !record->waitingFirstFrame) return;
  auto session = findBaiduSession(equipmentId);
  if (!session) {
    cancelBaiduReplacementRecovery(equipmentId, "control-missing-before-cached-restart");
    return;
  }
  kavo::info("Baidu replacement preview first frame timeout, restart cached session equipmentId={} generation={}",
             equipmentId, generation);
  // The token is tested again on the video thread because a picture or a cancel can end the
  // recovery between posting and running.
  nbase::PostTask(videoThreadOf(equipmentId), [session, token] {
    if (token->load(std::memory_order_acquire)) session->restartPreviewIfIdle();
  });
}

// The second step of a wait: either a fresh token or the end of the recovery.
void MainForm::onBaiduReplacementAttemptFailed(int equipmentId, const std::string& padCode, std::int64_t generation,
                                               std::int64_t waitId, const std::shared_ptr<std::atomic<bool>>& token) {
  BaiduReplacementRecovery* record = baiduRecoveries_.current(equipmentId, padCode, generation, token);
  if (!record || record->firstFrameWaitId != waitId || !record->waitingFirstFrame) return;
  // The same as having reached the limit. With 22 attempts, a failed attempt 21 still leads to
  // another token and a failed attempt 22 ends in exhaustion.
  if (record->attempt > kBaiduRecoveryMaxAttempts - 1) {
    onBaiduReplacementExhausted(equipmentId, "first-frame-timeout-after-final-attempt");
    return;
  }
  auto session = findBaiduSession(equipmentId);
  if (!session) {
    cancelBaiduReplacementRecovery(equipmentId, "control-missing-before-fresh-token-retry");
    return;
  }
  // This wait is over. The flag stays false until onBaiduReplacementTokenReady sets it for the
  // next token, so no time-out step acts while the request is under way.
  record->waitingFirstFrame = false;
  kavo::info("Baidu replacement preview still has no first frame, refresh token equipmentId={} generation={} attempts={}",
             equipmentId, generation, record->attempt);
  nbase::PostTask(videoThreadOf(equipmentId), [session, token] {
    if (token->load(std::memory_order_acquire)) session->restartPreviewFresh();
  });
}

// Plans attempt number next, which also determines the delay. No token is captured here;
// onBaiduReplacementRetry looks the record up again and tests its generation and token.
void MainForm::scheduleBaiduReplacementRetry(int equipmentId, const std::string& padCode, std::int64_t generation,
                                             std::int32_t next, const std::string& reason) {
  const std::int64_t delay = baiduPreviewRetryDelayMs(next);
  kavo::info(
      "Baidu replacement preview retry scheduled equipmentId={} generation={} nextAttempt={}/{} delayMs={} reason={}",
      equipmentId, generation, next, kBaiduRecoveryMaxAttempts, delay, reason);
  nbase::PostDelayedTask(0, ToWeakCallback([this, equipmentId, padCode, generation, next] {
                           onBaiduReplacementRetry(equipmentId, padCode, generation, next);
                         }),
                         std::chrono::milliseconds(delay));
}

void MainForm::onBaiduReplacementRetry(int equipmentId, const std::string& padCode, std::int64_t generation,
                                       std::int32_t next) {
  // Beyond the usual checks, the attempt must be exactly one ahead. With attempt 4 recorded, a
  // retry for 5 goes on, while a second timer for 5 does nothing once the record itself stands at
  // 5.
  BaiduReplacementRecovery* record = baiduRecoveries_.find(equipmentId);
  if (!record || record->generation != generation || record->padCode != padCode || record->exhausted ||
      record->succeeded || !record->tokenAlive() || record->attempt + 1 != next) {
    return;
  }
  // A request already on its way makes the retry unnecessary.
  if (baiduPreview_.m_baiduPendingPreviewIds.count(equipmentId) ||
      baiduPreview_.m_baiduInFlightPreviewIds.count(equipmentId)) {
    return;
  }
  auto session = findBaiduSession(equipmentId);
  if (!session || !isBaiduPreviewEligible(findPad(equipmentId), padCode)) {
    cancelBaiduReplacementRecovery(equipmentId, "device-ineligible-before-retry");
    return;
  }
  // During a group sync the retry ends here without cancelling: the record and its attempt count
  // stay as they are.
  if (isBaiduSyncActive()) {
    kavo::info("Baidu replacement preview retry paused equipmentId={} generation={} nextAttempt={} reason=baidu-sync-active",
               equipmentId, generation, next);
    return;
  }
  // Guarded twice: the weak flag covers the window's life, the token covers this recovery's.
  nbase::PostTask(videoThreadOf(equipmentId), nbase::WeakCallback(GetWeakFlag(), [session, token = record->aliveToken,
                                                                                    equipmentId, generation, next] {
                    onBaiduReplacementRetryPaused(session, token, equipmentId, generation, next);
                  }));
}

// Runs on the device's video thread, so it works with its arguments alone and leaves the record to
// the UI thread. Despite the name it is the retry itself: it tries to start the preview and logs a
// pause when the session refuses.
void MainForm::onBaiduReplacementRetryPaused(const std::shared_ptr<PadControlBD>& session,
                                             const std::shared_ptr<std::atomic<bool>>& token, int equipmentId,
                                             std::int64_t generation, std::int32_t next) {
  if (!token->load(std::memory_order_acquire)) return;
  if (session->startPreviewIfIdle()) return;
  kavo::info(
      "Baidu replacement preview retry paused equipmentId={} generation={} nextAttempt={} reason=preview-not-visible",
      equipmentId, generation, next);
}

void MainForm::onBaiduReplacementExhausted(int equipmentId, const std::string& reason) {
  BaiduReplacementRecovery* record = baiduRecoveries_.find(equipmentId);
  if (!record || record->succeeded) return;
  // The record is kept, since retryBaiduPreview needs its pad code and accepts none but an
  // exhausted one. The alive token isn't killed, so a late picture can still turn the result into
  // a success.
  record->exhausted = true;
  record->waitingFirstFrame = false;
  ++record->firstFrameWaitId;
  if (auto pad = findPad(equipmentId); pad && pad->padCode == record->padCode) pad->baiduPreviewTimedOut = true;
  // Comes after the time-out mark is set, so the refresh works with the new state.
  if (auto session = findSession(equipmentId)) session->updateCardItem();
  kavo::error("Baidu replacement preview recovery exhausted equipmentId={} generation={} attempts={}/{} reason={}",
              equipmentId, record->generation, record->attempt, kBaiduRecoveryMaxAttempts, orUnknown(reason));
}

// Starts over after exhaustion, with a new record. While a recovery is still running the call has
// no effect, so repeated clicks don't restart it.
void MainForm::retryBaiduPreview(int equipmentId) {
  BaiduReplacementRecovery* record = baiduRecoveries_.find(equipmentId);
  if (!record || !record->exhausted || record->succeeded) return;
  // Copied first, because the start below renews the record this string lives in.
  const std::string padCode = record->padCode;
  auto session = findBaiduSession(equipmentId);
  if (!session || !isBaiduPreviewEligible(findPad(equipmentId), padCode)) {
    cancelBaiduReplacementRecovery(equipmentId, "manual-retry-device-ineligible");
    return;
  }
  startBaiduReplacementRecovery(equipmentId, padCode, "manual-retry");
  bindBaiduExchangePreview(equipmentId, session->getPadCardItem());
  session->clearPreviewTokenPending();
  session->updateCardItem();
  // Looked up again because the pointer from the top may no longer be valid after the start; the
  // restart has to carry the new record's token.
  const BaiduReplacementRecovery* fresh = baiduRecoveries_.find(equipmentId);
  kavo::info("Baidu replacement preview manual retry requested equipmentId={} generation={}", equipmentId,
             fresh->generation);
  nbase::PostTask(videoThreadOf(equipmentId), [session, token = fresh->aliveToken] {
    if (token->load(std::memory_order_acquire)) session->restartPreviewFresh();
  });
}

// ---- exchanged devices' streams ----

void MainForm::recoverExchangePreviewStreams() {
  // Devices are chosen first and handled in a second loop, because that loop removes ids from the
  // very list this one walks.
  std::vector<std::pair<int, std::shared_ptr<PadInfo>>> selected;
  {
    auto tables = GlobalData::instance().devices();
    for (int id : book_.exchangeRecoveryIds) {
      auto pad = tables->findPad(id);
      if (!pad) continue;
      const bool running = pad->status == 1 && (pad->cvmStatus == 100 || pad->cvmStatus == 101) && !utils::isPadAbnormal(pad);
      // Two ways in: supplier type 1 or 4 with a running phone, or a non-empty session id for
      // whatever type. A type 2 device therefore needs the session id. Ids not chosen stay in the
      // list for a later pass.
      if (((pad->supplierType == "1" || pad->supplierType == "4") && running) || !pad->baiduConnection().sessionId.empty()) {
        selected.emplace_back(id, pad);
      }
    }
  }
  nim_comp::WindowsManager* windows = nim_comp::WindowsManager::GetInstance();
  for (const auto& [id, pad] : selected) {
    bool resumed = false;
    bool windowFound = false;
    auto session = findSession(id);
    const std::wstring windowId = std::to_wstring(id);
    if (pad->supplierType == "1") {
      // The open phone window restarts its own large stream on the new instance.
      if (windows->GetWindow(L"PadFormBD", windowId)) {
        // The change marks are cleared only where a phone window is open; without one they stay
        // set, though the id still leaves the list.
        windowFound = true;
        pad->padCodeChanged = false;
        pad->previousPadCode.clear();
        kavo::debug("MainForm::recoverExchangePreviewStreams start baidu equipmentId={} padCode={} control={}", id,
                    pad->padCode, static_cast<const void*>(session.get()));
        resumed = true;
      }
    } else if (pad->supplierType == "2" || pad->supplierType == "4") {
      if (windows->GetWindow(L"PadFormVE", windowId)) {
        windowFound = true;
        pad->padCodeChanged = false;
        pad->previousPadCode.clear();
        resumed = true;
      }
    }
    {
      // The device tables are held again while the list changes, as they were while it was read.
      // Removing by value also takes out duplicates of the id.
      auto tables = GlobalData::instance().devices();
      auto& ids = book_.exchangeRecoveryIds;
      ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    }
    if (session) {
      kavo::debug("MainForm::recoverExchangePreviewStreams equipmentId={} resumed={} windowFound={}", id, resumed,
                  windowFound);
      session->updateCardItem();
      // The session's calls go to its video thread; the lambda's shared pointer keeps it alive
      // until then.
      nbase::PostTask(videoThreadOf(id), [session] { session->setMuteState(false, true); });
    }
  }
}
