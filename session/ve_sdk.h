#pragma once
// The process-wide owner of the Volcano engine: creates it once, points its log at the logs
// folder and clears the old engine logs, hands out engine sessions and batch objects, starts
// and stops event sync and tracks which session is the event-sync master.
//
// Threads: init, setLogConfig and destroy run on the UI thread; sessions and batch objects are
// asked for from the UI and video threads. The engine pointer is atomic so that a late request
// after destroy sees no engine. m_mutex guards the master session and the active flag and is
// held across the engine's master calls.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/vendor/volcano/ve_engine.h"

class VeSDK {
 public:
  static VeSDK& instance();

  VeSDK() = default;
  VeSDK(const VeSDK&) = delete;
  VeSDK& operator=(const VeSDK&) = delete;

  void init();
  void setLogConfig(bool enabled, const std::string& folder);
  void destroy();

  // The engine's new session, shared with the engine (see VeCloudRender::shareSession); null
  // without an engine or when the engine refuses.
  std::shared_ptr<VolcanoEngineSession> createSession(const VolcanoSessionConfig& config,
                                                      vecommon::ISessionListener* listener);
  vecommon::BatchControl* createBatchControl(const VolcanoPreviewBatchConfig& config);

  bool startEventSync(const VolcanoBatchControlParams& params, vecommon::IEventSyncListener* listener);
  void clearSyncMasterTracking();
  bool bindSyncMasterSession(VolcanoEngineSession* session);
  bool pauseSyncMasterSession(VolcanoEngineSession* session);
  bool clearSyncMasterSession(VolcanoEngineSession* session);

  // The engine, null before init and after destroy; the engine is never deleted.
  VeCloudRender* engine() const { return m_engine.load(); }
  VolcanoEngineSession* syncMasterSession() const;
  bool eventSyncActive() const;

 private:
  void deleteOldLogs();

  std::atomic<VeCloudRender*> m_engine{nullptr};
  mutable std::mutex m_mutex;  // guards the two below
  VolcanoEngineSession* m_syncMasterSession = nullptr;
  bool m_eventSyncActive = false;
  // UI thread only.
  bool m_logEnabled = true;
  std::string m_logDir;
};
