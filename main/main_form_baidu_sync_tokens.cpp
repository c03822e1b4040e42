// The callbacks of the Baidu group-sync tokens and of the preview restarts: the sync-token
// reply and the claim that hands tokens to the followers' start tasks, the per-thread start and
// prepare tasks, the outcome of a control-token prewarm, and the restart tasks of one device.
// Start, prepare and restart tasks run on video thread 15 + (equipment id mod 4), the thread on
// which the grid drives the same device.
#include <array>
#include <json/json.h>

#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/time_utils.h"
#include "main/baidu_sessions.h"
#include "main/main_form.h"
#include "platform/base/thread_registry.h"
#include "session/baidu_token_item.h"
#include "session/pad_control_bd.h"

// Stores each usable item of the reply in its device record first and claims afterwards, because
// the claim reads those records to decide which followers can start. The records are written
// whatever the request's generation is; a generation that has passed is turned away inside
// claimBaiduSyncTokens.
void MainForm::onBaiduSyncTokens(const std::shared_ptr<BaiduTokenShared>& shared, const BaiduSyncTokenRequest& request,
                                 const Json::Value& reply) {
  if (shared->alive.expired()) return;
  const Json::Value& data = jsonMember(reply, "data");
  if (!data.isArray()) {
    kavo::error("Baidu sync token response has no data array batchIndex={}/{} instanceCount={} elapsedMs={}",
                request.batchIndex, request.batchCount, request.instanceCount, elapsedSince(request.sentMs));
    return;
  }
  const std::int64_t now = utils::getTimeInMilliseconds();
  std::vector<std::string> valid;
  for (const auto& element : data) {
    const BaiduTokenItem item = readBaiduTokenItem(element);
    auto found = request.padToId.find(item.padCode);
    // An item counts only if its pad code was part of this request and maps to a nonzero id, so a
    // blank or unexpected code cannot touch a device.
    if (item.padCode.empty() || found == request.padToId.end() || found->second == 0) continue;
    auto pad = GlobalData::instance().devices()->findPad(found->second);
    if (!pad) continue;
    const bool complete = !item.sessionId.empty() && item.hasControl();
    // The screen address is stored even from an incomplete item, and the last entry wins when
    // there are several. Session id, control address and token time change together or not at all,
    // so a record never mixes the session of one reply with the control address of another.
    pad->updateBaiduConnection([&item, complete, now](BaiduConnection& c) {
      for (const auto& [ip, port] : item.screens) {
        c.screenIp = ip;
        c.screenPort = port;
      }
      if (!complete) return;
      c.sessionId = item.sessionId;
      c.controlIp = item.controlIp;
      c.controlPort = item.controlPort;
      c.tokenTimeMs = now;
    });
    // An incomplete item is left out of the claim. Its code stays among the pending tokens, where
    // a later reply or a prewarm can still claim it.
    if (!complete) {
      kavo::error("Baidu sync token response item incomplete batchIndex={}/{} padCode={} sessionIdEmpty={} hasControlInfo={}",
                  request.batchIndex, request.batchCount, item.padCode, item.sessionId.empty(), item.hasControl());
      continue;
    }
    valid.push_back(item.padCode);
  }
  kavo::info(
      "Baidu sync token response generation={} batchIndex={}/{} instanceCount={} responseCount={} validTokenCount={} "
      "elapsedMs={}",
      request.generation, request.batchIndex, request.batchCount, request.instanceCount, data.size(), valid.size(),
      elapsedSince(request.sentMs));
  claimBaiduSyncTokens(shared, valid, request.generation, "sync-response");
}

// Takes pending followers out of the shared map and posts their starts. Sync replies and prewarm
// replies both come here, and removal under the mutex ensures that one pending entry leads to one
// start even if both bring a token for the same device.
void MainForm::claimBaiduSyncTokens(const std::shared_ptr<BaiduTokenShared>& shared,
                                    const std::vector<std::string>& padCodes, std::int64_t generation,
                                    const std::string& source) {
  if (padCodes.empty() || generation != shared->baiduSyncGeneration.load(std::memory_order_acquire)) return;
  std::array<std::vector<SyncStartTarget>, kSyncBuckets> buckets;
  std::size_t claimed = 0;
  std::size_t remaining = 0;
  {
    std::lock_guard<std::mutex> hold(shared->baiduSyncTargetMutex);
    // The atomic test above is a cheap early exit. This one, under the mutex, makes sure that the
    // pending map itself belongs to the generation being claimed.
    if (shared->baiduSyncPendingGeneration != generation) return;
    for (const auto& code : padCodes) {
      auto pending = shared->baiduSyncPendingTokens.find(code);
      if (pending == shared->baiduSyncPendingTokens.end()) continue;
      const int id = pending->second;
      auto pad = GlobalData::instance().devices()->findPad(id);
      auto session = findBaiduSession(id);
      // Skipping before the erase keeps the code pending, so a device without a record, session or
      // token at this moment is not lost.
      if (!pad || !session) continue;
      // A prewarm leaves its token in the cache, which the follower's start takes up.
      const BaiduConnection link = pad->baiduConnection();
      if (!link.hasControlData() && !link.hasCachedToken()) continue;
      SyncStartTarget target;
      target.equipmentId = id;
      target.padCode = code;
      target.padInfo = pad;
      target.session = session;
      // The bucket index becomes the thread offset below: id 42 gives 42 mod 4 = 2 and runs on
      // thread 17, in order with the other work of that device.
      buckets[static_cast<std::size_t>(id % kSyncBuckets)].push_back(std::move(target));
      shared->baiduSyncPendingTokens.erase(pending);
      ++claimed;
    }
    remaining = shared->baiduSyncPendingTokens.size();
  }
  if (claimed == 0) return;
  kavo::info("Baidu sync token claimed generation={} source={} claimedCount={} remainingTokenCount={}", generation,
             source, claimed, remaining);
  int nonEmpty = 0;
  // Empty buckets post no task, so they must not be counted, or the countdown would never reach
  // its end. Ids 4, 8 and 9 fill buckets 0 and 1 and give a count of 2.
  for (const auto& bucket : buckets) nonEmpty += bucket.empty() ? 0 : 1;
  auto counts = std::make_shared<SyncTaskCounts>(nonEmpty);
  const std::int64_t t0 = utils::getTimeInMilliseconds();
  for (int k = 0; k < kSyncBuckets; ++k) {
    if (buckets[static_cast<std::size_t>(k)].empty()) continue;
    SyncTask task{shared, generation, source, std::move(buckets[static_cast<std::size_t>(k)]), counts, t0};
    nbase::PostTask(15 + k, nbase::WeakCallback(shared->alive, [task] { onBaiduSyncTokenStart(task); }));
  }
}

void MainForm::onBaiduSyncTokenStart(const SyncTask& task) {
  BaiduTokenShared& shared = *task.shared;
  for (const auto& target : task.targets) {
    // The generation is read again before each target, so a newer sync stops the remaining starts.
    // It breaks rather than returns because the bucket must still be counted down below.
    if (shared.baiduSyncGeneration.load(std::memory_order_acquire) != task.generation) break;
    target.session->startSyncWithToken();
    task.counts->done.fetch_add(1);
    shared.baiduPendingStartCount.fetch_sub(1);
  }
  // fetch_sub returns the value before the subtraction. With three buckets the tasks see 3, 2 and
  // 1, and the one that sees 1 is the last and logs the totals.
  if (task.counts->remainingBuckets.fetch_sub(1) == 1) {
    kavo::info("Baidu sync token start completed generation={} source={} startedCount={} pendingStartCount={} elapsedMs={}",
               task.generation, task.source, task.counts->done.load(), shared.baiduPendingStartCount.load(),
               elapsedSince(task.startMs));
  }
}

// Stops the sync player of each target and restarts at once those that can reuse a token. The
// others stay stopped until a claim posts onBaiduSyncTokenStart for them.
void MainForm::onBaiduSyncPrepared(const SyncTask& task) {
  BaiduTokenShared& shared = *task.shared;
  for (const auto& target : task.targets) {
    if (shared.baiduSyncGeneration.load(std::memory_order_acquire) != task.generation) break;
    target.session->stopSyncPlayer();
    task.counts->done.fetch_add(1);
    if (!target.reuseToken) continue;
    target.session->startSyncWithToken();
    task.counts->reused.fetch_add(1);
    // The pending count is shared between generations, so a task overtaken during the start must
    // not lower the count of the newer sync.
    if (shared.baiduSyncGeneration.load(std::memory_order_acquire) == task.generation) {
      shared.baiduPendingStartCount.fetch_sub(1);
    }
  }
  if (task.counts->remainingBuckets.fetch_sub(1) == 1) {
    kavo::info(
        "Baidu sync prepare completed generation={} preparedCount={} reusedStartCount={} pendingTokenStartCount={} "
        "elapsedMs={}",
        task.generation, task.counts->done.load(), task.counts->reused.load(), shared.baiduPendingStartCount.load(),
        elapsedSince(task.startMs));
  }
}

// ---- the outcome of a control-token prewarm: UI thread ----

void MainForm::onBaiduPreloadDuringSync() {
  // This branch returns without the two calls below, so it clears the busy flag itself. The list
  // is not initialised again while followers are running.
  if (isBaiduSyncActive()) {
    baiduTokens_->refreshBusy->store(false);
    kavo::info("Baidu control token prewarm skipped control reinitialization during active sync");
    return;
  }
  initPadControlList();
  recoverExchangePreviewStreams();
}

// A failed prewarm continues with the same two steps as a successful one, since the list can be
// built without cached control tokens.
void MainForm::onReqBaiduTokenFailed(const std::string& message) {
  kavo::debug("reqBaiduToken failed, continue initPadControlList msg={}", message);
  if (isBaiduSyncActive()) {
    baiduTokens_->refreshBusy->store(false);
    kavo::info("Baidu control token prewarm failure skipped control reinitialization during active sync");
    return;
  }
  showLoadingTips(false);
  initPadControlList();
  recoverExchangePreviewStreams();
}

void MainForm::reportBaiduTokenTransportFailure(const BaiduTokenRequest& request) {
  // The empty list marks none of the devices as applied, so onBaiduPreviewTokens treats those
  // still booked under this request as failed. Prewarm requests carry no completion, hence the
  // test.
  if (request.completion) request.completion({}, "transport-failure");
}

// ---- restarts of one device: its video thread ----

void MainForm::retryBaiduPreviewTask(int equipmentId, const std::shared_ptr<std::atomic<bool>>& active) {
  // The flag is read when the task runs, not when it is posted, so clearing it in between still
  // cancels the restart. The session is looked up just as late, which skips a device removed
  // meanwhile.
  if (!active || !active->load()) return;
  if (auto session = findBaiduSession(equipmentId)) session->restartPreviewFresh();
}

void MainForm::restartBaiduPreviewTask(int equipmentId, const std::shared_ptr<std::atomic<bool>>& active) {
  if (!active || !active->load()) return;
  if (auto session = findBaiduSession(equipmentId)) session->restartPreviewIfIdle();
}

void MainForm::resumeExchangePreviewTask(int equipmentId) {
  if (auto session = findBaiduSession(equipmentId)) session->setMuteState(false, true);
}
