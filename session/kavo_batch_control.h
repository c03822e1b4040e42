#pragma once
// The batch preview of the Volcano cards of one supplier type: one engine batch object streams
// many pods, each into the sink registered for it (the card's video box). Joins pods in two
// waves, subscribes and unsubscribes them as their cards show and hide, recovers pods that
// warn or leave, stops previews before a cloud operation, forwards input, and ends in two
// phases with the main window.
//
// Threads: the UI thread (sinks, adding and starting, queries, removal, shutdown), video
// threads 15 to 18 (pause, resume), thread 15 (recoveries), thread 1 (the deferred join), the
// engine's threads (the listener) and whichever thread forwards input.
// Locks: m_batchMutex is outermost; under it the engine object is used through m_useMutex
// (shared by every engine call; taken exclusively to wait for the callers under way before the
// asynchronous stop, and around the release), so no engine call follows stop(1) and the
// pointer is never read while it is dropped. Listener and sinks are detached without it; the
// inner locks (sinks, marks, warnings, recovery, suppression) are taken one at a time. The
// listener operations and the forwarders never take m_batchMutex.
// Tasks are bound to owner flags that shutdown cancels. The owner shares the controller with the
// sessions of its pods, so a session left behind by its window still finds it, stopped.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/base/callback.h"
#include "platform/vendor/volcano/ve_engine.h"

class KAVOBatchControl : public vecommon::BatchControlListener {
 public:
  struct DiagCounters {
    std::uint64_t batches = 0;
    std::uint64_t sinks = 0;
    std::uint64_t subscriptions = 0;
  };

  KAVOBatchControl() = default;
  ~KAVOBatchControl() override;
  KAVOBatchControl(const KAVOBatchControl&) = delete;
  KAVOBatchControl& operator=(const KAVOBatchControl&) = delete;

  // Called on the engine's threads when a pod is refused for its credentials. Set once, before
  // the first pods are added; the handler posts what it does.
  void setCredentialsRefusedHandler(std::function<void()> handler) { m_credentialsRefused = std::move(handler); }
  void registerVideoSink(const std::string& podId, vecommon::VeExternalVideoSink* sink);
  void addPods(const VolcanoPreviewBatchConfig& config);
  void startBatch(const std::vector<std::string>& podIds);
  bool hasPod(const std::string& podId);
  bool isPodJoined(const std::string& podId);
  bool isPodRunning(const std::string& podId);
  bool suppressImmediateStart(const std::string& podId);
  // Whether any pod has an immediate start still to skip.
  bool hasSuppressedStarts();
  std::vector<std::string> stopForCloudOperation(const std::vector<std::string>& podIds, const std::string& operation);
  void removePods(const std::vector<std::string>& podIds);
  void resumePod(const std::string& podId);
  void pausePod(const std::string& podId);
  void sendTouchRecord(const std::string& podId, const VolcanoPackedTouch& touch);
  void sendTouchMove(const std::string& podId, const VolcanoMoveTouch& move);
  // Key down, 10 ms on the calling thread, key up.
  void sendKeyCode(const std::string& podId, int keyCode);
  // Hands the pod's registered sink (or the given one) to the engine again.
  void rebindVideoSink(const std::string& podId, vecommon::VeExternalVideoSink* sink = nullptr);
  DiagCounters getDiagCounters();

  void beginDestroy();
  void cleanup();
  void releaseSdkObjectAfterEngineDestroy();

  // vecommon::BatchControlListener
  void onBatchPodStartResult(int code, int detail, const std::vector<const char*>& podIds) override;
  void onPodJoin(const char* podId) override;
  void onFirstVideoFrameArrived(const char* podId, int videoStreamProfile) override;
  void onStop(const char* podId) override;
  void onError(const char* podId, int code, const char* message) override;
  void onWarning(const char* podId, int code, const char* message) override;

 private:
  // An owner flag that any thread may cancel or bind to.
  class TaskFlag {
   public:
    void Cancel() {
      std::lock_guard<std::mutex> hold(lock_);
      flag_.Cancel();
    }
    template <typename F>
    auto ToWeakCallback(F&& f) {
      std::lock_guard<std::mutex> hold(lock_);
      return flag_.ToWeakCallback(std::forward<F>(f));
    }

   private:
    std::mutex lock_;
    nbase::WeakCallbackFlag flag_;
  };

  // Runs f with the engine object unless stopping or without one; false when it did not run.
  template <typename F>
  bool withBatch(F&& f) {
    std::shared_lock<std::shared_mutex> use(m_useMutex);
    vecommon::BatchControl* batch = m_batch.load();
    if (m_stopping.load() || !batch) return false;
    f(*batch);
    return true;
  }
  bool guardFails() const { return m_stopping.load() || !m_batch.load(); }
  void cancelFlags();
  void forgetPod(const std::string& podId);
  void dropWarningState(const std::string& podId);
  void scheduleSdkWarningRecovery(const std::string& podId);
  bool claimSdkWarningRecovery(const std::string& podId);
  bool recoverAfterSdkWarning(const std::string& podId);
  void requestPodLeftRecovery(const std::string& podId);
  void recoverLeftPods();
  void joinDeferredPods();

  std::atomic<vecommon::BatchControl*> m_batch{nullptr};  // the engine's; never deleted here
  std::shared_mutex m_useMutex;

  std::mutex m_sinkMutex;
  std::map<std::string, vecommon::VeExternalVideoSink*> m_sinks;
  std::mutex m_podMutex;  // guards the two below
  std::map<std::string, bool> m_subscribed;
  // Pods whose card the grid last paused (out of view): their join does not subscribe them.
  std::set<std::string> m_pausedPods;
  // Written by the creating addPods on the UI thread before the batch starts.
  std::vector<std::string> m_firstPods;
  std::vector<std::string> m_deferredPods;

  TaskFlag m_startPadFlag;
  TaskFlag m_warningRecoveryFlag;
  TaskFlag m_podLeftRecoveryFlag;

  std::function<void()> m_credentialsRefused;   // written before the batch exists
  bool m_batchCreated = false;                  // UI thread
  bool m_batchStarted = false;                  // UI thread
  std::atomic<bool> m_firstStartHandled{false};  // engine threads

  std::mutex m_batchMutex;
  std::mutex m_warningMutex;
  std::set<std::string> m_warningPending;
  std::set<std::string> m_warningRecovered;
  std::mutex m_recoveryMutex;
  std::set<std::string> m_podLeftPending;
  std::map<std::string, std::int32_t> m_podLeftAttempts;
  bool m_podLeftRetryScheduled = false;
  std::mutex m_suppressMutex;
  std::map<std::string, std::uint64_t> m_suppressCounts;

  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_cleanedUp{false};
};
