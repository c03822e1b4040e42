/*
 * Keeps the previews of many pods running through one engine object. The first addPods creates
 * that object and startBatch starts it; the first good start result joins the pods in waves, and
 * each join hands over the registered sink and may subscribe the pod. The marks in m_subscribed
 * say which pods should stream, and both recoveries check them before touching the engine. A sink
 * should be registered before its pod joins, because the join looks it up. Engine calls go through
 * withBatch, which refuses once m_stopping is set; only the shutdown steps use the pointer
 * directly.
 */
#include "session/kavo_batch_control.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/global_data.h"
#include "core/log.h"
#include "platform/base/thread_registry.h"
#include "session/pad_control_ve.h"
#include "session/session_error_policy.h"
#include "session/ve_sdk.h"
#include "video/preview_diag.h"

namespace {

// With 250 pods in the creating config, 100 join on the first good start result and the other 150
// about a second later.
constexpr int kFirstWave = 100;
constexpr auto kDeferredJoinDelay = std::chrono::milliseconds(1000);
constexpr int kRecoveryThread = 15;
constexpr int kDeferredJoinThread = 1;
constexpr auto kPodLeftFirstDelay = std::chrono::milliseconds(500);
constexpr auto kPodLeftRetryDelay = std::chrono::milliseconds(3000);
// With the two delays above, a pod that stays away is started again about 0.5, 3.5 and 6.5 seconds
// after its error, then left alone.
constexpr int kPodLeftAttemptLimit = 3;
constexpr int kPodLeftCode = 22000001;
// onWarning acts on this code alone; other warnings are only logged.
constexpr int kSlowStreamWarning = 56010017;
// Engine strings may be null, which std::string must not be built from; they become empty, and the
// callbacks test for that.
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

// The card of the pod's device shows that its preview failed, or its picture again. Engine
// threads: the record and the card are reached on the UI thread.
void showPreviewFailure(const std::string& podId, bool failed) {
  nbase::PostTask(0, [podId, failed] {
    GlobalData& data = GlobalData::instance();
    int equipmentId = -1;
    {
      // This handle goes out of scope before padControls is asked for, so the two tables are not
      // held together.
      auto tables = data.devices();
      const auto id = tables->padCodeToId.find(podId);
      if (id == tables->padCodeToId.end()) return;
      const auto pad = tables->findPad(id->second);
      // An unchanged flag ends the task here, so repeated errors or first frames do not redraw the
      // card.
      if (!pad || pad->previewFailed == failed) return;
      pad->previewFailed = failed;
      equipmentId = id->second;
    }
    // The shared pointer keeps the session alive for the card update after the controls handle is
    // gone.
    std::shared_ptr<PadBase> session;
    {
      auto controls = data.padControls();
      const auto found = controls->find(equipmentId);
      if (found != controls->end()) session = found->second;
    }
    if (session) session->updateCardItem();
  });
}

}  // namespace

KAVOBatchControl::~KAVOBatchControl() {
  // Cleanup comes before the release because it needs the engine pointer to detach and stop; if it
  // already ran, this call returns at once.
  cleanup();
  releaseSdkObjectAfterEngineDestroy();
  try {
    // Cancelled once more in case a task was bound after cleanup cancelled the flags, since the
    // tasks capture this.
    cancelFlags();
  } catch (...) {
    kavo::error("KAVOBatchControl::~KAVOBatchControl: exception in m_startPadFlag.Cancel()");
  }
}

void KAVOBatchControl::cancelFlags() {
  m_startPadFlag.Cancel();
  m_warningRecoveryFlag.Cancel();
  m_podLeftRecoveryFlag.Cancel();
}

// ---- sinks, creation and the two waves ----

void KAVOBatchControl::registerVideoSink(const std::string& podId, vecommon::VeExternalVideoSink* sink) {
  if (m_stopping.load()) return;
  std::lock_guard<std::mutex> hold(m_sinkMutex);
  // Only the raw pointer is stored, replacing an earlier one, so the sink must stay valid while
  // its entry exists. The engine gets it at the join, in a warning recovery or through
  // rebindVideoSink.
  m_sinks[podId] = sink;
}

// Only the creating call fills the wave lists. Pods added by later calls go straight to the engine
// and are joined when a start result names them.
void KAVOBatchControl::addPods(const VolcanoPreviewBatchConfig& config) {
  if (m_stopping.load()) return;
  if (!m_batchCreated) {
    m_batchCreated = true;
    vecommon::BatchControl* batch = VeSDK::instance().createBatchControl(config);
    m_firstPods.clear();
    m_deferredPods.clear();
    int index = 0;
    // The index is compared before it grows: entries 0 to 99 go to the first wave and entry 100
    // opens the deferred one.
    for (const auto& entry : config.pods) {
      (index++ < kFirstWave ? m_firstPods : m_deferredPods).push_back(entry.podId.str());
    }
    // The listener is set before the object is published: no lock is held while the engine
    // takes its listener's lock, which its callbacks hold while they take ours.
    if (batch) batch->setListener(this);
    // The pointer is published last, so an engine call that sees it also finds both wave lists
    // filled.
    std::unique_lock<std::shared_mutex> use(m_useMutex);
    m_batch.store(batch);
    return;
  }
  withBatch([&config](vecommon::BatchControl& b) { b.addPods(config); });
}

// The first call that finds a batch starts all of it and ignores podIds; later calls start just
// the pods named. A call before the batch exists returns without using up that first start.
void KAVOBatchControl::startBatch(const std::vector<std::string>& podIds) {
  if (guardFails()) return;
  if (!m_batchStarted) {
    m_batchStarted = true;
    withBatch([](vecommon::BatchControl& b) { b.start(0); });
    return;
  }
  withBatch([&podIds](vecommon::BatchControl& b) { b.startPods(podIds, 0); });
}

void KAVOBatchControl::onBatchPodStartResult(int code, int, const std::vector<const char*>& podIds) {
  // A failed result leaves m_firstStartHandled untouched, so the waves still wait for the first
  // success.
  if (guardFails() || code != 0) return;
  // The exchange lets exactly one callback take the wave path, even if two results arrive
  // together. That path joins from the wave lists and does not read podIds.
  if (!m_firstStartHandled.exchange(true)) {
    bool deferred = false;
    // The lists are read inside the engine call, whose shared lock keeps cleanup from clearing
    // them meanwhile.
    withBatch([this, &deferred](vecommon::BatchControl& b) {
      b.joinPods(m_firstPods);
      deferred = !m_deferredPods.empty();
    });
    if (deferred) {
      m_startPadFlag.Cancel();
      nbase::PostDelayedTask(kDeferredJoinThread, m_startPadFlag.ToWeakCallback([this] { joinDeferredPods(); }),
                             kDeferredJoinDelay);
    }
    return;
  }
  std::vector<std::string> pods;
  for (const char* id : podIds) {
    if (id) pods.emplace_back(id);
  }
  withBatch([&pods](vecommon::BatchControl& b) { b.joinPods(pods); });
}

// Reads the list when the delay is over rather than carrying a copy. After shutdown has begun
// withBatch returns false and nothing is joined or logged.
void KAVOBatchControl::joinDeferredPods() {
  int result = 0;
  if (withBatch([this, &result](vecommon::BatchControl& b) { result = b.joinPods(m_deferredPods); })) {
    kavo::debug("KAVOBatchControl::onBatchPodStartResult PostDelayedTask res:{}", result);
  }
}

// Also answers false when there is no batch or shutdown has begun, because the engine is then not
// asked.
bool KAVOBatchControl::hasPod(const std::string& podId) {
  bool has = false;
  withBatch([&](vecommon::BatchControl& b) { has = b.hasPod(podId.c_str()); });
  return has;
}

// States 1 and 3 count as joined. The initial 0 stands when the engine cannot be asked, so the
// answer is then false.
bool KAVOBatchControl::isPodJoined(const std::string& podId) {
  int state = 0;
  withBatch([&](vecommon::BatchControl& b) { state = b.getPodState(podId.c_str()); });
  return state == 1 || state == 3;
}

// Answers from our own mark, not from the engine's state, and uses find so that a query adds no
// entry. It takes m_podMutex, so a caller must not hold that lock already.
bool KAVOBatchControl::isPodRunning(const std::string& podId) {
  std::lock_guard<std::mutex> hold(m_podMutex);
  auto it = m_subscribed.find(podId);
  return it != m_subscribed.end() && it->second;
}

// ---- joins and visibility ----

void KAVOBatchControl::onPodJoin(const char* id) {
  if (guardFails()) return;
  const std::string podId = text(id);
  bool autoSub = false, subscribed = false;
  bool found = false;
  // All three answers come from one engine call; if it does not run they stay false and the sink
  // step is skipped.
  withBatch([&](vecommon::BatchControl& b) {
    autoSub = b.isAutoSubscribe(podId.c_str());
    subscribed = b.isSubscribed(podId.c_str());
    found = b.findPod(podId.c_str()) != nullptr;
  });
  kavo::debug("KAVOBatchControl::onPodJoin podid {} autoSub {} subscribed {}", podId, autoSub, subscribed);
  bool hasSink = false;
  if (found) {
    std::lock_guard<std::mutex> hold(m_sinkMutex);
    // Checked again after the wait for the lock: shutdown may have begun, and the lookup below
    // would add an entry to a map already cleared.
    if (guardFails()) return;
    // For an unknown pod this inserts a null sink, which is why readers of m_sinks test the
    // pointer as well as the entry.
    vecommon::VeExternalVideoSink*& sink = m_sinks[podId];
    if (sink) {
      hasSink = true;
      // Handed over under the sink lock, so removePods cannot erase the entry between the lookup
      // and this call.
      withBatch([&](vecommon::BatchControl& b) { b.setVideoSink(podId.c_str(), sink); });
    }
  }
  std::lock_guard<std::mutex> hold(m_podMutex);
  if (guardFails()) return;
  bool& mark = m_subscribed[podId];
  // A mark set by resumePod before the join is honoured by subscribing now. Without a mark, the
  // pod is subscribed only if the engine has not done so or will not do so itself, a sink exists
  // and the card is not paused.
  if (mark || (!autoSub && !subscribed && hasSink && !m_pausedPods.count(podId))) {
    mark = true;
    kavo::debug("KAVOBatchControl::onPodJoin subscribe podid {} hasSink {}", podId, hasSink);
    withBatch([&](vecommon::BatchControl& b) { b.subscribe(podId.c_str()); });
  }
}

void KAVOBatchControl::resumePod(const std::string& podId) {
  std::lock_guard<std::mutex> hold(m_podMutex);
  // Erased before the guard, so a card shown while no batch exists is not held back when its pod
  // joins.
  m_pausedPods.erase(podId);
  if (guardFails()) return;
  bool& mark = m_subscribed[podId];
  // A marked pod was already subscribed or is due to be at its join, so repeated resumes cost no
  // engine call.
  if (mark) return;
  mark = true;
  withBatch([&](vecommon::BatchControl& b) { b.subscribe(podId.c_str()); });
}

void KAVOBatchControl::pausePod(const std::string& podId) {
  {
    // Under the pod lock, as a warning recovery resubscribes: a pause cannot fall between its
    // check and its subscribe and leave the pod streaming. A pod paused before it joins stays
    // unsubscribed when it does.
    std::lock_guard<std::mutex> hold(m_podMutex);
    m_pausedPods.insert(podId);
    if (guardFails()) return;
    auto it = m_subscribed.find(podId);
    // Only a marked pod is unsubscribed; a second pause finds the mark false and leaves the engine
    // alone.
    if (it != m_subscribed.end() && it->second) {
      it->second = false;
      withBatch([&](vecommon::BatchControl& b) { b.unsubscribe(podId.c_str()); });
    }
  }
  // Both recovery histories are dropped, so a pod shown again starts with a fresh resubscribe and
  // a full set of restarts. This waits until the pod lock is released, keeping the inner locks
  // from nesting.
  dropWarningState(podId);
  forgetPod(podId);
}

void KAVOBatchControl::dropWarningState(const std::string& podId) {
  std::lock_guard<std::mutex> hold(m_warningMutex);
  m_warningPending.erase(podId);
  m_warningRecovered.erase(podId);
}

// Ends the pod's episode: without an attempts entry, the next pod-left error counts from zero. A
// pass already posted may then find nothing pending and simply return.
void KAVOBatchControl::forgetPod(const std::string& podId) {
  std::lock_guard<std::mutex> hold(m_recoveryMutex);
  m_podLeftPending.erase(podId);
  m_podLeftAttempts.erase(podId);
}

// ---- warnings: one resubscribe until the next first frame ----

void KAVOBatchControl::onWarning(const char* id, int code, const char* message) {
  if (guardFails()) return;
  const std::string podId = text(id);
  kavo::debug("KAVOBatchControl::onWarning podid {} code {} msg {}", podId, code, text(message));
  if (!podId.empty() && code == kSlowStreamWarning) scheduleSdkWarningRecovery(podId);
}

void KAVOBatchControl::scheduleSdkWarningRecovery(const std::string& podId) {
  // A pod that is not meant to stream must not be subscribed by a late warning.
  if (!isPodRunning(podId)) {
    kavo::info("KAVOBatchControl SDK warning recovery ignored unsubscribed podId={}", podId);
    return;
  }
  if (!claimSdkWarningRecovery(podId)) return;
  // Posted rather than run in the callback: the recovery takes m_batchMutex, which cleanup holds
  // while detaching the listener waits for callbacks, so taking it here could deadlock.
  nbase::PostTask(kRecoveryThread, m_warningRecoveryFlag.ToWeakCallback([this, podId] {
    bool recovered = false;
    // Caught here so that the pending entry below is erased even when the recovery throws;
    // otherwise the pod could not be claimed again until that entry was dropped elsewhere.
    try {
      recovered = recoverAfterSdkWarning(podId);
    } catch (...) {
      kavo::error("KAVOBatchControl::scheduleSdkWarningRecovery exception podId={}", podId);
    }
    {
      std::lock_guard<std::mutex> hold(m_warningMutex);
      m_warningPending.erase(podId);
    }
    if (!recovered && !m_stopping.load()) kavo::info("KAVOBatchControl::scheduleSdkWarningRecovery skipped podId={}", podId);
  }));
}

bool KAVOBatchControl::claimSdkWarningRecovery(const std::string& podId) {
  if (m_stopping.load() || podId.empty()) return false;
  std::lock_guard<std::mutex> hold(m_warningMutex);
  // The first warning enters both sets and wins; a second one before a first frame is refused by
  // m_warningRecovered. If the frame arrives while the task is still queued, m_warningPending
  // refuses the next warning instead.
  if (m_warningRecovered.count(podId) || !m_warningPending.insert(podId).second) return false;
  m_warningRecovered.insert(podId);
  return true;
}

bool KAVOBatchControl::recoverAfterSdkWarning(const std::string& podId) {
  std::lock_guard<std::mutex> batchHold(m_batchMutex);
  if (guardFails() || podId.empty()) return false;
  vecommon::VeExternalVideoSink* sink = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_sinkMutex);
    auto it = m_sinks.find(podId);
    if (it == m_sinks.end() || !it->second) return false;
    // The pointer is used after this lock is gone. removePods and cleanup need m_batchMutex, held
    // here, so neither can drop the sink in between.
    sink = it->second;
  }
  std::lock_guard<std::mutex> podHold(m_podMutex);
  auto running = m_subscribed.find(podId);
  if (running == m_subscribed.end() || !running->second) return false;
  // The sink is set before the new subscription so that its frames have somewhere to go. The mark
  // stays true throughout, as the pod ends up subscribed again.
  const bool done = withBatch([&](vecommon::BatchControl& b) {
    b.setVideoSink(podId.c_str(), sink);
    b.unsubscribe(podId.c_str());
    b.subscribe(podId.c_str());
  });
  if (done) kavo::info("KAVOBatchControl SDK warning recovery resubscribed once podId={}", podId);
  return done;
}

// ---- pods that left: at most three restarts an episode ----

void KAVOBatchControl::onError(const char* id, int code, const char* message) {
  if (guardFails()) return;
  const std::string podId = text(id);
  kavo::debug("KAVOBatchControl::onError podid {} code {} msg {}", podId, code, text(message));
  if (podId.empty()) return;
  // Stays -1 for a pod missing from the table; the session lookup is then skipped, but the error
  // is still handled below.
  int equipmentId = -1;
  {
    auto tables = GlobalData::instance().devices();
    auto it = tables->padCodeToId.find(podId);
    if (it != tables->padCodeToId.end()) equipmentId = it->second;
  }
  std::shared_ptr<PadBase> session;
  if (equipmentId >= 0) {
    auto controls = GlobalData::instance().padControls();
    auto it = controls->find(equipmentId);
    if (it != controls->end()) session = it->second;
  }
  // The cast gives null for a missing session or one of another kind, so only a PadControlVe has
  // its state cleared, whatever the error code.
  if (auto ve = std::dynamic_pointer_cast<PadControlVe>(session)) {
    ve->clearConnectedState();
    kavo::debug("KAVOBatchControl::onError: reset m_isRunning and m_status for pod_id {}", podId);
  }
  // A refusal of the credentials waits for their renewal, which starts the pod again; only
  // other errors leave the card saying its preview failed.
  if (code == kPodLeftCode) {
    // The card is not marked as failed on this path; restarts are tried instead.
    requestPodLeftRecovery(podId);
  } else if (sessionErrorPolicy(SessionBackend::volcano, code).retry == SessionRetry::renewAndRestart &&
             m_credentialsRefused) {
    m_credentialsRefused();
  } else {
    showPreviewFailure(podId, true);
  }
}

void KAVOBatchControl::requestPodLeftRecovery(const std::string& podId) {
  if (m_stopping.load() || podId.empty() || !isPodRunning(podId)) {
    kavo::info("KAVOBatchControl pod-left recovery ignored unsubscribed podId={}", podId);
    return;
  }
  bool post = false;
  {
    std::lock_guard<std::mutex> hold(m_recoveryMutex);
    // An attempts entry means the episode is still open, even after the last restart. Further
    // errors are ignored until forgetPod removes the entry, for instance on a first frame, a pause
    // or a removal.
    if (m_podLeftAttempts.count(podId)) return;
    m_podLeftAttempts[podId] = 0;
    m_podLeftPending.insert(podId);
    // One timer serves all pods: those that leave while it is pending only add themselves and
    // share its pass.
    if (!m_podLeftRetryScheduled) m_podLeftRetryScheduled = post = true;
  }
  if (post) {
    nbase::PostDelayedTask(kRecoveryThread, m_podLeftRecoveryFlag.ToWeakCallback([this] { recoverLeftPods(); }),
                           kPodLeftFirstDelay);
  }
}

void KAVOBatchControl::recoverLeftPods() {
  std::vector<std::string> candidates;
  {
    std::lock_guard<std::mutex> hold(m_recoveryMutex);
    candidates.assign(m_podLeftPending.begin(), m_podLeftPending.end());
    // The list is taken and the flag cleared together, so a pod that leaves during this pass can
    // schedule another.
    m_podLeftPending.clear();
    m_podLeftRetryScheduled = false;
  }
  if (m_stopping.load() || candidates.empty()) return;
  std::lock_guard<std::mutex> batchHold(m_batchMutex);
  if (guardFails()) return;
  std::vector<std::string> retry;
  for (const auto& podId : candidates) {
    bool inBatch = false;
    int state = 0;
    // If shutdown stops this call, inBatch stays false and the pod is dropped below.
    withBatch([&](vecommon::BatchControl& b) {
      inBatch = b.hasPod(podId.c_str());
      state = b.getPodState(podId.c_str());
    });
    bool hasSink = false;
    {
      std::lock_guard<std::mutex> hold(m_sinkMutex);
      auto it = m_sinks.find(podId);
      hasSink = it != m_sinks.end() && it->second;
    }
    // State 3 ends the episode. State 1, which isPodJoined also counts as joined, still goes on to
    // a restart.
    if (!isPodRunning(podId) || !inBatch || !hasSink || state == 3) {
      forgetPod(podId);
      continue;
    }
    std::lock_guard<std::mutex> hold(m_recoveryMutex);
    auto it = m_podLeftAttempts.find(podId);
    // The entry may have gone since the pass began, for example through a first frame; such a pod
    // is not restarted.
    if (it != m_podLeftAttempts.end() && it->second < kPodLeftAttemptLimit) {
      ++it->second;
      retry.push_back(podId);
    }
  }
  if (retry.empty()) {
    kavo::info("KAVOBatchControl pod-left recovery skipped candidateCount={}", candidates.size());
    return;
  }
  int result = 0;
  // The attempt was counted before this call and the result is only logged, so a refused start
  // still uses up one of the three.
  withBatch([&](vecommon::BatchControl& b) { result = b.startPods(retry, 0); });
  // Starting values for the minimum and maximum: pods at counts 1 and 3 give attemptMin 1,
  // attemptMax 3 and exhausted 1.
  int attemptMin = kPodLeftAttemptLimit, attemptMax = 0, exhausted = 0;
  bool post = false;
  {
    std::lock_guard<std::mutex> hold(m_recoveryMutex);
    for (const auto& podId : retry) {
      auto it = m_podLeftAttempts.find(podId);
      if (it == m_podLeftAttempts.end()) continue;
      attemptMin = std::min(attemptMin, it->second);
      attemptMax = std::max(attemptMax, it->second);
      // Counts 1 and 2 queue the pod for the next pass. At 3 it is not queued, but its entry stays
      // and blocks a new episode.
      if (it->second < kPodLeftAttemptLimit) {
        m_podLeftPending.insert(podId);
      } else {
        ++exhausted;
      }
    }
    // If an error has scheduled a pass in the meantime, the queued pods are taken by that one and
    // no second timer is posted.
    if (!m_podLeftPending.empty() && !m_podLeftRetryScheduled) m_podLeftRetryScheduled = post = true;
  }
  kavo::info(
      "KAVOBatchControl pod-left recovery requested count={} result={} attemptMin={} attemptMax={} exhaustedCount={}",
      retry.size(), result, attemptMin, attemptMax, exhausted);
  if (post) {
    nbase::PostDelayedTask(kRecoveryThread, m_podLeftRecoveryFlag.ToWeakCallback([this] { recoverLeftPods(); }),
                           kPodLeftRetryDelay);
  }
}

// ---- first frames and stops ----

void KAVOBatchControl::onFirstVideoFrameArrived(const char* id, int videoStreamProfile) {
  if (guardFails()) return;
  PreviewDiag::instance().addEvents(PreviewDiag::kVolcano, PreviewDiag::kFirstFrames, 1);
  const std::string podId = text(id);
  kavo::debug("KAVOBatchControl::onFirstVideoFrameArrived podid {} video_stream_profile {}", podId, videoStreamProfile);
  if (podId.empty()) return;
  {
    std::lock_guard<std::mutex> hold(m_warningMutex);
    // Only the recovered mark goes. A pending entry belongs to a queued task, which erases it
    // itself.
    m_warningRecovered.erase(podId);
  }
  forgetPod(podId);
  showPreviewFailure(podId, false);
}

void KAVOBatchControl::onStop(const char* id) {
  if (guardFails()) return;
  const std::string podId = text(id);
  kavo::debug("KAVOBatchControl::onStop podid {}", podId);
  // The pod-left count is kept, so a stop in the middle of an episode does not grant three more
  // restarts.
  if (!podId.empty()) dropWarningState(podId);
}

// ---- cloud operations ----

std::vector<std::string> KAVOBatchControl::stopForCloudOperation(const std::vector<std::string>& podIds,
                                                                 const std::string& operation) {
  std::vector<std::string> targets;
  for (const auto& id : podIds) {
    // Drops empty and repeated ids but keeps the order: a, empty, b, a becomes a, b. One call
    // therefore raises a pod's suppress count by one at most.
    if (!id.empty() && std::find(targets.begin(), targets.end(), id) == targets.end()) targets.push_back(id);
  }
  if (targets.empty()) return {};
  std::lock_guard<std::mutex> batchHold(m_batchMutex);
  if (guardFails()) {
    kavo::info("KAVOBatchControl cloud-operation preview stop skipped operation={} count={} batchPresent={}", operation,
               targets.size(), m_batch.load() != nullptr);
    return {};
  }
  std::vector<std::string> stopList;
  for (const auto& id : targets) {
    if (hasPod(id)) stopList.push_back(id);
  }
  {
    std::lock_guard<std::mutex> hold(m_suppressMutex);
    // Every target gets one start to skip, including those not in the batch. Two operations on the
    // same pod add up to two.
    for (const auto& id : targets) ++m_suppressCounts[id];
  }
  {
    std::lock_guard<std::mutex> hold(m_podMutex);
    // Cleared before the removal, so recoveries that check the mark leave these pods alone.
    for (const auto& id : stopList) m_subscribed[id] = false;
  }
  for (const auto& id : stopList) forgetPod(id);
  int result = 0;
  // Unlike removePods, this keeps the sinks registered, so a pod that joins again later finds its
  // own.
  if (!stopList.empty()) withBatch([&](vecommon::BatchControl& b) { result = b.removePods(stopList); });
  kavo::info("KAVOBatchControl cloud-operation preview stop submitted operation={} targetCount={} stopCount={} result={}",
             operation, targets.size(), stopList.size(), result);
  return targets;
}

bool KAVOBatchControl::hasSuppressedStarts() {
  std::lock_guard<std::mutex> hold(m_suppressMutex);
  // Entries are erased when their last skip is used, so a map with entries means skips remain.
  return !m_suppressCounts.empty();
}

// Uses up one skip per call. From a count of 2, the first call returns true and leaves 1, the
// second returns true and erases the entry, and the third returns false.
bool KAVOBatchControl::suppressImmediateStart(const std::string& podId) {
  std::uint64_t remaining = 0;
  {
    std::lock_guard<std::mutex> hold(m_suppressMutex);
    auto it = m_suppressCounts.find(podId);
    if (it == m_suppressCounts.end()) return false;
    if (it->second <= 1) {
      m_suppressCounts.erase(it);
    } else {
      remaining = --it->second;
    }
  }
  kavo::info("KAVOBatchControl cloud-operation immediate start suppressed remainingCount={}", remaining);
  return true;
}

void KAVOBatchControl::removePods(const std::vector<std::string>& podIds) {
  std::lock_guard<std::mutex> batchHold(m_batchMutex);
  if (guardFails()) return;
  {
    std::lock_guard<std::mutex> hold(m_podMutex);
    for (const auto& id : podIds) {
      // The marks go before the engine call, so an error arriving during the removal finds the pod
      // not running and asks for no restart.
      m_subscribed[id] = false;
      m_pausedPods.erase(id);
    }
  }
  for (const auto& id : podIds) forgetPod(id);
  withBatch([&](vecommon::BatchControl& b) { b.removePods(podIds); });
  // The pod's card is going away: its sink must not be handed to the engine again.
  std::lock_guard<std::mutex> hold(m_sinkMutex);
  for (const auto& id : podIds) m_sinks.erase(id);
}

void KAVOBatchControl::rebindVideoSink(const std::string& podId, vecommon::VeExternalVideoSink* sink) {
  if (guardFails()) return;
  bool found = false;
  withBatch([&](vecommon::BatchControl& b) { found = b.findPod(podId.c_str()) != nullptr; });
  if (!found) return;
  std::lock_guard<std::mutex> hold(m_sinkMutex);
  vecommon::VeExternalVideoSink* registered = m_sinks[podId];
  // Without a registered sink nothing is bound, even if the caller passed one.
  if (!registered) return;
  // A sink passed in goes to the engine but not into m_sinks, so the next join or warning recovery
  // hands over the registered one again.
  withBatch([&](vecommon::BatchControl& b) { b.setVideoSink(podId.c_str(), sink ? sink : registered); });
}

// ---- input ----

void KAVOBatchControl::sendTouchRecord(const std::string& podId, const VolcanoPackedTouch& touch) {
  // Input is dropped silently when there is no batch or shutdown has begun.
  withBatch([&](vecommon::BatchControl& b) { b.sendTouchRecord(podId.c_str(), touch); });
}

void KAVOBatchControl::sendTouchMove(const std::string& podId, const VolcanoMoveTouch& move) {
  withBatch([&](vecommon::BatchControl& b) { b.sendTouchMove(podId.c_str(), move); });
}

void KAVOBatchControl::sendKeyCode(const std::string& podId, int keyCode) {
  // If the key down could not be sent, the pause and the key up are skipped too.
  if (!withBatch([&](vecommon::BatchControl& b) { b.sendKeyCode(podId.c_str(), keyCode, 1); })) return;
  // The pause runs without the engine lock: shutdown is not held up by a key press.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  withBatch([&](vecommon::BatchControl& b) { b.sendKeyCode(podId.c_str(), keyCode, 0); });
}

// ---- diagnostics ----

KAVOBatchControl::DiagCounters KAVOBatchControl::getDiagCounters() {
  // Removals, cloud stops and cleanup hold this lock as well, so the counts are not taken halfway
  // through one of them.
  std::lock_guard<std::mutex> batchHold(m_batchMutex);
  DiagCounters counters;
  counters.batches = m_batch.load() ? 1 : 0;
  {
    std::lock_guard<std::mutex> hold(m_sinkMutex);
    // Null entries left by lookups of unknown pods are not counted.
    for (const auto& [id, sink] : m_sinks) counters.sinks += sink ? 1 : 0;
  }
  std::lock_guard<std::mutex> hold(m_podMutex);
  for (const auto& [id, mark] : m_subscribed) counters.subscriptions += mark ? 1 : 0;
  return counters;
}

// ---- shutdown ----

void KAVOBatchControl::beginDestroy() {
  // Set first, so callbacks and engine callers turn away from here on. The listener is then
  // detached through the raw pointer, because withBatch would now refuse; stopping the batch is
  // left to cleanup.
  m_stopping.store(true);
  cancelFlags();
  try {
    // The object is released only on this thread, under m_batchMutex: it stays valid here.
    std::lock_guard<std::mutex> batchHold(m_batchMutex);
    if (vecommon::BatchControl* batch = m_batch.load()) batch->setListener(nullptr);
  } catch (...) {
    kavo::error("KAVOBatchControl::beginDestroy: exception occurred");
  }
}

void KAVOBatchControl::cleanup() {
  // The exchange makes the teardown run once, whether the owner or the destructor asks first.
  if (m_cleanedUp.exchange(true)) return;
  m_stopping.store(true);
  cancelFlags();
  try {
    kavo::debug("KAVOBatchControl::cleanup phase1 begin batch={}", static_cast<void*>(m_batch.load()));
    std::lock_guard<std::mutex> batchHold(m_batchMutex);
    if (vecommon::BatchControl* batch = m_batch.load()) {
      // Detaching the listener and the sinks waits for callbacks under way, which may be
      // waiting for m_useMutex: they are detached without it. Then every caller that passed
      // the guard is waited for; later ones see m_stopping under the lock and stay away, so no
      // engine call follows the stop.
      batch->setListener(nullptr);
      std::vector<std::string> pods;
      {
        // The ids are copied so that the sinks can be detached without this lock: a callback being
        // waited for may itself need it in onPodJoin.
        std::lock_guard<std::mutex> hold(m_sinkMutex);
        for (const auto& [id, sink] : m_sinks) pods.push_back(id);
      }
      for (const auto& id : pods) batch->setVideoSink(id.c_str(), nullptr);
      { std::unique_lock<std::shared_mutex> drain(m_useMutex); }
      // The pointer is kept after this call; releaseSdkObjectAfterEngineDestroy drops it later.
      const int result = batch->stop(1);
      kavo::debug("KAVOBatchControl::cleanup async stop dispatched batch={} result={}", static_cast<void*>(batch), result);
    }
    {
      std::lock_guard<std::mutex> hold(m_sinkMutex);
      m_sinks.clear();
    }
    {
      std::lock_guard<std::mutex> hold(m_podMutex);
      m_subscribed.clear();
      m_pausedPods.clear();
    }
    {
      // The wave lists are read inside engine calls (the first start result, the deferred join).
      std::unique_lock<std::shared_mutex> use(m_useMutex);
      m_firstPods.clear();
      m_deferredPods.clear();
    }
    {
      std::lock_guard<std::mutex> hold(m_warningMutex);
      m_warningPending.clear();
      m_warningRecovered.clear();
    }
    {
      std::lock_guard<std::mutex> hold(m_recoveryMutex);
      m_podLeftPending.clear();
      m_podLeftAttempts.clear();
      // A cancelled pass can no longer clear this flag itself.
      m_podLeftRetryScheduled = false;
    }
    {
      std::lock_guard<std::mutex> hold(m_suppressMutex);
      m_suppressCounts.clear();
    }
    kavo::debug("KAVOBatchControl::cleanup phase1 end batch={}", static_cast<void*>(m_batch.load()));
  } catch (...) {
    kavo::error("KAVOBatchControl::cleanup: exception occurred");
  }
}

void KAVOBatchControl::releaseSdkObjectAfterEngineDestroy() {
  std::lock_guard<std::mutex> batchHold(m_batchMutex);
  // Waits for engine calls under way; callers that come later find a null pointer and return
  // false.
  std::unique_lock<std::shared_mutex> use(m_useMutex);
  vecommon::BatchControl* batch = m_batch.load();
  if (!batch) return;
  kavo::debug("KAVOBatchControl::releaseSdkObjectAfterEngineDestroy batch={}", static_cast<void*>(batch));
  // Given up, not deleted: the engine owns the object.
  m_batch.store(nullptr);
  m_batchCreated = false;
}
