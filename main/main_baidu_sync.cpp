// Baidu group sync, the main window's side: the ticked Baidu sessions go into their large
// stream with control tokens (reused when at most 300000 ms old, else asked for in batches of
// 200 with two retries, or claimed from the prewarm), the readiness poll every 100 ms with its
// 10000 ms time-out, and the stop that takes the sessions out of the large stream and resumes
// the visible cards' previews. Preparation, start, stop and restore run on video thread
// 15 + (equipment id mod 4); the replies and their claims on HTTP workers (the claim and reply
// are in main_form_baidu_sync_tokens.cpp); everything else on the UI thread.
#include <array>

#include <chrono>
#include <unordered_set>
#include <json/json.h>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "login/notice_box.h"
#include "main/baidu_sessions.h"
#include "main/main_form.h"
#include "net/http_manager.h"
#include "platform/base/thread_registry.h"
#include "session/pad_control_bd.h"

namespace {

// Most codes in one token request. 450 codes make three requests of 200, 200 and 50.
constexpr std::size_t kBatchSize = 200;
// Five minutes, with the limit itself still accepted.
constexpr std::int64_t kReuseWindowMs = 300000;
// Counted from the step before, so the two retries come about 1.5 s and 3 s after the start.
constexpr std::int64_t kRetryDelayMs = 1500;
constexpr int kMaxRetries = 2;
// Also the length of one tick where the elapsed time has to be worked out from the number of
// ticks.
constexpr std::int64_t kReadyPollMs = 100;
constexpr std::int64_t kReadyTimeoutMs = 10000;


using Buckets = std::array<std::vector<SyncStartTarget>, kSyncBuckets>;

// Seeds the count of remaining tasks. Since empty buckets get no task, counting them would keep
// the total from reaching its end and the closing step would not run.
int nonEmptyBuckets(const Buckets& buckets) {
  int count = 0;
  for (const auto& bucket : buckets) count += bucket.empty() ? 0 : 1;
  return count;
}


// A Baidu device that is on and whose phone runs, the only ones a sync takes in or out.
bool isRunningBaidu(const PadInfo& pad) {
  return pad.supplierType == "1" && pad.status != 2 && (pad.cvmStatus == 100 || pad.cvmStatus == 101);
}

// Called inside the devices walk: the sessions' lock comes after the devices'.
std::shared_ptr<PadControlBD> baiduSessionOf(int id) {
  auto controls = GlobalData::instance().padControls();
  auto it = controls->find(id);
  // The cast gives null for a session of another kind, so callers need a single null test for both
  // cases.
  return it == controls->end() ? nullptr : std::dynamic_pointer_cast<PadControlBD>(it->second);
}

// A stored token counts when it has a time, has control data and is 0 to 300000 ms old. With now
// at 1000000, a token from 700000 passes and one from 699999 doesn't. A negative age, as after the
// clock was set back, is refused too.
bool reusable(const BaiduConnection& link, std::int64_t now) {
  const std::int64_t age = now - link.tokenTimeMs;
  return link.tokenTimeMs > 0 && age >= 0 && age <= kReuseWindowMs && link.hasControlData();
}

// The stop's and restore's shared counts.
struct StopCounts {
  // Takes the number of posted buckets; each bucket's task lowers it once when done. The counters
  // are atomic because those tasks run on up to four video threads at once.
  explicit StopCounts(int buckets) : remainingBuckets(buckets) {}
  std::atomic<int> remainingBuckets;
  std::atomic<int> stopped{0};
  std::atomic<int> skipped{0};
};

}  // namespace

// Forgets the tokens still waited for. The map and its generation change under one lock, because
// other threads use them and must not see the one without the other.
void MainForm::clearBaiduSyncTargets() {
  std::lock_guard<std::mutex> hold(baiduTokens_->baiduSyncTargetMutex);
  baiduTokens_->baiduSyncPendingTokens.clear();
  baiduTokens_->baiduSyncPendingGeneration = 0;
}

// Ends the readiness poll and any planned token retry. Requests already sent are not called back;
// the generation number is what tells their replies apart.
void MainForm::cancelBaiduSyncFlags() {
  baiduReadyFlag_.Cancel();
  baiduSyncCallbackFlag_.Cancel();
}

void MainForm::startBaiduSync() {
  kavo::debug("MainForm startSync");
  ViewStateInfo& view = *GlobalData::instance().viewState();
  if (view.syncRunning == 1) return;
  // Set before the targets are collected, so a second call returns at once. The branch without
  // targets has to take it back, or sync could not be started again.
  view.syncRunning = 1;
  updateFilterTagsEnabled();

  // One time for the whole start: token ages, the poll's starting point and the prepare tasks all
  // use it.
  const std::int64_t now = utils::getTimeInMilliseconds();
  std::vector<SyncStartTarget> targets;
  GlobalData::instance().forEachTickedShownPad([&](int id, const std::shared_ptr<PadInfo>& pad) {
    // Pad codes containing CM are left out here, whereas stopBaiduSync has no such test.
    if (!isRunningBaidu(*pad) || pad->padCode.find("CM") != std::string::npos) return;
    auto session = baiduSessionOf(id);
    if (!session) return;
    targets.push_back({id, pad->padCode, pad, session, reusable(pad->baiduConnection(), now)});
  });
  if (targets.empty()) {
    view.syncRunning = 0;
    updateFilterTagsEnabled();
    showLoadingTips(false);
    login_ui::showToast(this, L"没有可建立同步连接的百度设备", 2000);
    return;
  }

  BaiduTokenShared& shared = *baiduTokens_;
  // Raised before anything is posted, so work still carrying the former number can be recognised
  // as stale.
  const std::int64_t generation = ++shared.baiduSyncGeneration;
  baiduSyncCallbackFlag_.Cancel();
  clearBaiduSyncTargets();
  // Must hold the full count before the prepare tasks go out, because the poll takes zero to mean
  // that no start is outstanding.
  shared.baiduPendingStartCount.store(static_cast<std::int32_t>(targets.size()), std::memory_order_release);
  baiduSyncStartMs_.store(now, std::memory_order_release);
  // Clears what an earlier sync left behind; otherwise the first poll could count old connections
  // as ready.
  for (const auto& target : targets) target.session->clearControlConnected();

  setSyncSwitch(true);
  setGroupTreeMouse(false);
  showLoadingTips(true);

  // The set is copied so its lock is released before the target lock is taken further down; the
  // two are not held together here.
  std::unordered_set<std::string> prewarming;
  {
    std::lock_guard<std::mutex> hold(shared.m_baiduPrewarmMutex);
    prewarming = shared.m_baiduPrewarmInFlight;
  }
  Buckets buckets;
  std::unordered_map<std::string, int> pending;
  std::vector<std::string> requested;
  int cacheHits = 0;
  int prewarmPending = 0;
  for (const auto& target : targets) {
    buckets[static_cast<std::size_t>(target.equipmentId % kSyncBuckets)].push_back(target);
    if (target.reuseToken) {
      ++cacheHits;
      continue;
    }
    // Every device without a reusable token is noted as pending, including those whose prewarm is
    // still running. The latter aren't requested now, as that request may already bring their
    // token; the retries look at them again.
    pending[target.padCode] = target.equipmentId;
    if (prewarming.count(target.padCode)) {
      ++prewarmPending;
    } else {
      requested.push_back(target.padCode);
    }
  }
  {
    // Filled in before any task or request leaves, since those work on other threads and may
    // finish at once.
    std::lock_guard<std::mutex> hold(shared.baiduSyncTargetMutex);
    shared.baiduSyncPendingGeneration = generation;
    shared.baiduSyncPendingTokens = pending;
  }
  kavo::info(
      "Baidu sync token reuse generation={} totalCount={} cacheHitCount={} cacheMissCount={} initialRequestCount={} "
      "prewarmPendingCount={} reuseWindowMs={}",
      generation, targets.size(), cacheHits, pending.size(), requested.size(), prewarmPending, kReuseWindowMs);

  auto counts = std::make_shared<SyncTaskCounts>(nonEmptyBuckets(buckets));
  for (int k = 0; k < kSyncBuckets; ++k) {
    if (buckets[static_cast<std::size_t>(k)].empty()) continue;
    // Bucket k holds the ids with remainder k and goes to thread 15 + k, the same thread the
    // device's other session steps use.
    SyncTask task{baiduTokens_, generation, "prepare", buckets[static_cast<std::size_t>(k)], counts, now};
    nbase::PostTask(15 + k, ToWeakCallback([task] { onBaiduSyncPrepared(task); }));
  }
  // Rounds up: 450 codes give (450 + 199) / 200 = 3, and an empty list gives 0, so no request is
  // sent when all tokens are reused or prewarmed.
  const int batchCount = static_cast<int>((requested.size() + kBatchSize - 1) / kBatchSize);
  for (int i = 0; i < batchCount; ++i) {
    const auto first = requested.begin() + static_cast<std::ptrdiff_t>(i * kBatchSize);
    // The end is capped for the last batch: with 450 codes, batch index 2 covers 400 up to 450
    // instead of 600.
    const auto last = requested.begin() + static_cast<std::ptrdiff_t>(std::min(requested.size(), (i + 1) * kBatchSize));
    reqBaiduControlTokens(std::vector<std::string>(first, last), pending, generation, i + 1, batchCount);
  }
  // Depends on the pending map, not on the requests, so codes left to the prewarm are followed up
  // as well.
  if (!pending.empty()) scheduleBaiduSyncTokenRetry(generation, 1);

  // A poll from an earlier start has to end before the tick count is reset, or two polls would
  // raise the same counter.
  baiduReadyFlag_.Cancel();
  baiduReadyTicks_ = 0;
  std::vector<std::shared_ptr<PadControlBD>> sessions;
  for (const auto& target : targets) sessions.push_back(target.session);
  // The poll holds the sessions themselves, so its total stays fixed even if ticks in the list
  // change while it runs.
  nbase::PostRepeatedTask(0, baiduReadyFlag_.ToWeakCallback([this, sessions] { onBaiduSyncReady(sessions); }),
                          std::chrono::milliseconds(kReadyPollMs));
  scheduleSyncCardRefresh();
}

// Asks for control tokens for one batch. The pending map may cover more codes than the batch, as
// both callers pass the map for all their batches.
void MainForm::reqBaiduControlTokens(const std::vector<std::string>& padCodes,
                                     const std::unordered_map<std::string, int>& pending, std::int64_t generation,
                                     int batchIndex, int batchCount) {
  if (padCodes.empty()) return;
  Json::Value body(Json::objectValue);
  body["instanceCodeList"] = Json::Value(Json::arrayValue);
  for (const auto& code : padCodes) body["instanceCodeList"].append(code);
  body["grantControl"] = "CONTROL";
  body["idleTime"] = GlobalData::instance().systemConfig()->baiduLargeStreamIdleSeconds;
  body["isPreview"] = false;
  // Travels with the callbacks, so the reply can be matched to its generation and its codes to
  // device ids without reading the window's state.
  BaiduSyncTokenRequest request;
  request.generation = generation;
  request.batchIndex = batchIndex;
  request.batchCount = batchCount;
  request.instanceCount = padCodes.size();
  request.sentMs = utils::getTimeInMilliseconds();
  request.padToId = pending;
  kavo::info("Baidu sync token request generation={} batchIndex={}/{} instanceCount={}", generation, batchIndex,
             batchCount, padCodes.size());
  // The callbacks hold the shared state instead of the window, because they run on HTTP workers
  // and may outlast it.
  auto shared = baiduTokens_;
  context_.http->http_post(
      context_.url("/pcPadManage/getSingleToken"), jsonToString(body),
      [shared, request](const Json::Value& reply) { onBaiduSyncTokens(shared, request, reply); },
      [shared, request](int code, const std::wstring& message) {
        // The failure handler merely logs. The codes stay in the pending map, and that is how the
        // next retry finds them.
        if (shared->alive.expired()) return;
        kavo::error(
            "Baidu sync token request failed generation={} batchIndex={}/{} instanceCount={} elapsedMs={} code={} msg={}",
            request.generation, request.batchIndex, request.batchCount, request.instanceCount,
            elapsedSince(request.sentMs), code, utils::wideToUtf8(message));
      },
      false);
}

// Plans one retry, bound to the flag that stopping, restarting or finishing cancels. Attempt 3
// exceeds the limit and ends the chain.
void MainForm::scheduleBaiduSyncTokenRetry(std::int64_t generation, int attempt) {
  if (attempt > kMaxRetries) return;
  nbase::PostDelayedTask(0, baiduSyncCallbackFlag_.ToWeakCallback([this, generation, attempt] {
                           retryBaiduSyncTokens(generation, attempt);
                         }),
                         std::chrono::milliseconds(kRetryDelayMs));
}

void MainForm::retryBaiduSyncTokens(std::int64_t generation, int attempt) {
  BaiduTokenShared& shared = *baiduTokens_;
  // Covers a timer that outlived its run: another start or stop has raised the generation, or sync
  // has been switched off.
  if (generation != shared.baiduSyncGeneration.load(std::memory_order_acquire) || !isBaiduSyncActive()) return;
  std::unordered_map<std::string, int> pending;
  {
    std::lock_guard<std::mutex> hold(shared.baiduSyncTargetMutex);
    if (shared.baiduSyncPendingGeneration != generation) return;
    // A snapshot, so the lock isn't held while requests are built. Tokens that arrived meanwhile
    // have left the map and aren't asked for again.
    pending = shared.baiduSyncPendingTokens;
  }
  if (pending.empty()) return;
  std::unordered_set<std::string> prewarming;
  // Attempt 1 still leaves prewarming codes alone. On attempt 2 the set stays empty, so every
  // pending code is requested, even if its prewarm hasn't finished.
  if (attempt < kMaxRetries) {
    std::lock_guard<std::mutex> hold(shared.m_baiduPrewarmMutex);
    prewarming = shared.m_baiduPrewarmInFlight;
  }
  std::vector<std::string> requested;
  std::unordered_map<std::string, int> asked;
  for (const auto& [code, id] : pending) {
    if (prewarming.count(code)) continue;
    requested.push_back(code);
    asked[code] = id;
  }
  kavo::info("Baidu sync token retry generation={} attempt={}/{} pendingCount={} requestCount={} prewarmPendingCount={}",
             generation, attempt, kMaxRetries, pending.size(), requested.size(), pending.size() - requested.size());
  const int batchCount = static_cast<int>((requested.size() + kBatchSize - 1) / kBatchSize);
  for (int i = 0; i < batchCount; ++i) {
    const auto first = requested.begin() + static_cast<std::ptrdiff_t>(i * kBatchSize);
    const auto last = requested.begin() + static_cast<std::ptrdiff_t>(std::min(requested.size(), (i + 1) * kBatchSize));
    reqBaiduControlTokens(std::vector<std::string>(first, last), asked, generation, i + 1, batchCount);
  }
  // Goes on even when this round sent nothing because all codes were prewarming; the last attempt
  // then requests them.
  if (attempt < kMaxRetries) scheduleBaiduSyncTokenRetry(generation, attempt + 1);
}

// Runs on each poll tick and ends the wait in one of three ways: sync was switched off, all
// sessions are ready, or time is up. Each way cancels the flags, clears the targets and hides the
// loading tip.
void MainForm::onBaiduSyncReady(const std::vector<std::shared_ptr<PadControlBD>>& sessions) {
  if (!isBaiduSyncActive()) {
    cancelBaiduSyncFlags();
    clearBaiduSyncTargets();
    showLoadingTips(false);
    return;
  }
  int ready = 0;
  for (const auto& session : sessions) ready += session->isControlConnected() ? 1 : 0;
  ++baiduReadyTicks_;
  const int total = static_cast<int>(sessions.size());
  const int pending = baiduTokens_->baiduPendingStartCount.load(std::memory_order_acquire);
  const std::int64_t start = baiduSyncStartMs_.load(std::memory_order_acquire);
  // Without a start time the ticks stand in for the clock: 30 ticks of 100 ms count as 3000 ms.
  const std::int64_t elapsed = start < 1 ? baiduReadyTicks_ * kReadyPollMs : utils::getTimeInMilliseconds() - start;
  // Both conditions are needed: every session must report its control connection and no start may
  // be outstanding.
  if (pending == 0 && ready == total) {
    cancelBaiduSyncFlags();
    clearBaiduSyncTargets();
    showLoadingTips(false);
    kavo::info("Baidu sync ready readyCount={} totalCount={} elapsedMs={}", ready, total, elapsed);
    return;
  }
  if (elapsed < kReadyTimeoutMs) return;
  // The poll is cancelled before stopSync, so no further tick can run the time-out a second time.
  cancelBaiduSyncFlags();
  clearBaiduSyncTargets();
  showLoadingTips(false);
  kavo::error("Baidu sync ready timeout readyCount={} totalCount={} pendingStartCount={}", ready, total, pending);
  stopSync();
  login_ui::showToast(this,
                      L"同步连接超时，已自动关闭同步（" + std::to_wstring(ready) + L"/" + std::to_wstring(total) + L"），请重试",
                      3000);
}

void MainForm::stopBaiduSync() {
  // Taken before the walk and turned into a set, so each device needs just a quick lookup to
  // decide whether its preview is resumed later.
  const std::vector<int> visibleIds = visibleCardIds();
  const std::unordered_set<int> visible(visibleIds.begin(), visibleIds.end());
  std::vector<SyncStartTarget> targets;
  int targetCount = 0;
  int windowCount = 0;
  std::vector<int> windowIds;
  GlobalData::instance().forEachTickedShownPad([&](int id, const std::shared_ptr<PadInfo>& pad) {
    if (!isRunningBaidu(*pad)) return;
    ++targetCount;
    // A device with an open large window is counted but not stopped here; its id is kept for the
    // event below.
    if (pad->largeWindowOpen) {
      ++windowCount;
      windowIds.push_back(id);
      return;
    }
    auto session = baiduSessionOf(id);
    if (!session) return;
    targets.push_back({id, pad->padCode, pad, session, false, visible.count(id) > 0});
  });
  // The window keeps the session's stream for itself.
  for (int id : windowIds) EventBus<int>::instance().post("EVENT_CLOSE_SYNC", id);

  BaiduTokenShared& shared = *baiduTokens_;
  // Also makes an unfinished start stale: its retries and replies carry the number before.
  const std::int64_t generation = ++shared.baiduSyncGeneration;
  baiduSyncCallbackFlag_.Cancel();
  clearBaiduSyncTargets();
  shared.baiduPendingStartCount.store(0, std::memory_order_release);
  baiduSyncStartMs_.store(0, std::memory_order_release);

  Buckets buckets;
  // Shared by all bucket tasks, because whichever finishes last hands the list on. It is filled
  // before the first task is posted and not changed afterwards.
  auto restore = std::make_shared<std::vector<SyncStartTarget>>();
  for (const auto& target : targets) {
    target.session->clearControlConnected();
    buckets[static_cast<std::size_t>(target.equipmentId % kSyncBuckets)].push_back(target);
    if (target.visible) restore->push_back(target);
  }
  const int nonEmpty = nonEmptyBuckets(buckets);
  // With no buckets there would be no last task to write the closing line, so it is logged here
  // with zeros.
  if (nonEmpty == 0) {
    kavo::info(
        "Baidu stop sync completed generation={} targetCount={} stoppedCount=0 skippedNonLargeFlowCount=0 "
        "previewRestoreScheduledCount=0 windowCount={} elapsedMs=0",
        generation, targetCount, windowCount);
    return;
  }
  auto counts = std::make_shared<StopCounts>(nonEmpty);
  const std::int64_t t0 = utils::getTimeInMilliseconds();
  auto tokens = baiduTokens_;
  for (int k = 0; k < kSyncBuckets; ++k) {
    if (buckets[static_cast<std::size_t>(k)].empty()) continue;
    nbase::PostTask(15 + k, ToWeakCallback([tokens, generation, bucket = buckets[static_cast<std::size_t>(k)], restore,
                                            counts, targetCount, windowCount, t0] {
                      for (const auto& target : bucket) {
                        (target.session->stopPlayers(false) ? counts->stopped : counts->skipped).fetch_add(1);
                      }
                      // fetch_sub returns the value before the subtraction: with three buckets the
                      // tasks see 3, 2 and 1, and the one that sees 1 goes on. Previews are thus
                      // resumed after the sessions of all buckets have been handled.
                      if (counts->remainingBuckets.fetch_sub(1) != 1) return;
                      // If another start or stop came in between, the previews are left alone, as
                      // resuming them would interfere with the newer run.
                      const bool current = tokens->baiduSyncGeneration.load(std::memory_order_acquire) == generation;
                      kavo::info(
                          "Baidu stop sync completed generation={} targetCount={} stoppedCount={} "
                          "skippedNonLargeFlowCount={} previewRestoreScheduledCount={} windowCount={} elapsedMs={}",
                          generation, targetCount, counts->stopped.load(), counts->skipped.load(),
                          current ? restore->size() : 0, windowCount, elapsedSince(t0));
                      if (current && !restore->empty()) restoreBaiduSyncPreviews(tokens, generation, *restore);
                    }));
  }
}

// Spreads the visible sessions over their video threads again and resumes them there. It is called
// from a video thread and gets the shared state instead of the window. The targets are copied into
// buckets, so the caller's list needn't outlive the call.
void MainForm::restoreBaiduSyncPreviews(const std::shared_ptr<BaiduTokenShared>& shared, std::int64_t generation,
                                        const std::vector<SyncStartTarget>& targets) {
  Buckets buckets;
  for (const auto& target : targets) buckets[static_cast<std::size_t>(target.equipmentId % kSyncBuckets)].push_back(target);
  auto counts = std::make_shared<SyncTaskCounts>(nonEmptyBuckets(buckets));
  const std::int64_t t1 = utils::getTimeInMilliseconds();
  const int visibleCount = static_cast<int>(targets.size());
  for (int j = 0; j < kSyncBuckets; ++j) {
    if (buckets[static_cast<std::size_t>(j)].empty()) continue;
    nbase::PostTask(15 + j, nbase::WeakCallback(shared->alive, [shared, generation, bucket = buckets[static_cast<std::size_t>(j)],
                                                                counts, t1, visibleCount] {
                      for (const auto& target : bucket) {
                        // Tested before each session, so a new sync stops the loop midway. Leaving
                        // by break still reaches the countdown below, which keeps the closing log
                        // line coming; its restored count may then be lower than the visible
                        // count.
                        if (shared->baiduSyncGeneration.load(std::memory_order_acquire) != generation) break;
                        target.session->setMuteState(false, true);
                        counts->done.fetch_add(1);
                      }
                      if (counts->remainingBuckets.fetch_sub(1) != 1) return;
                      kavo::info("Baidu stop preview restore dispatched generation={} visibleCount={} restoredCount={} elapsedMs={}",
                                 generation, visibleCount, counts->done.load(), elapsedSince(t1));
                    }));
  }
}
