/*
 * Keeps one engine pointer for the process and passes session, batch and event-sync requests on to
 * it. Each request loads the pointer once and works on that copy, so a destroy in between cannot
 * turn it null halfway. The master session needs an order: startEventSync must succeed before
 * bindSyncMasterSession accepts a session, and pausing or clearing the master leaves event sync
 * active. clearSyncMasterTracking ends both.
 */
#include "session/ve_sdk.h"

#include <filesystem>
#include <system_error>

#include "core/log.h"

namespace {

// fnmatch-style "verender_*.log".
bool isEngineLogName(const std::string& name) {
  const std::string head = "verender_", tail = ".log";
  // The length test comes first, as it keeps the subtraction below from wrapping on a short name.
  // The shortest match is "verender_.log", 9 + 4 = 13 characters.
  return name.size() >= head.size() + tail.size() && name.compare(0, head.size(), head) == 0 &&
         name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

VeSDK& VeSDK::instance() {
  static VeSDK sdk;
  return sdk;
}

void VeSDK::init() {
  // A second call keeps the running engine. If creation gave null, null is stored and a later call
  // tries again.
  if (m_engine.load()) return;
  VeCloudRender* engine = CreateVeCloudRenderX();
  if (engine) engine->init(KAVO_VOLCANO_ENGINE_ACCOUNT, 10);
  m_engine.store(engine);
}

void VeSDK::setLogConfig(bool enabled, const std::string& folder) {
  m_logEnabled = enabled;
  m_logDir = folder;
  if (!enabled) deleteOldLogs();
  // The engine always writes its log into the folder; the switch only decides whether the old
  // logs are removed.
  if (VeCloudRender* engine = m_engine.load()) engine->setLogConfig(1, folder.c_str());
}

void VeSDK::deleteOldLogs() {
  if (m_logEnabled || m_logDir.empty()) return;
  std::string dir = m_logDir;
  if (dir.back() != '/' && dir.back() != '\\') dir += '/';
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  // A folder that cannot be opened sets ec, and the loop body does not run. Errors on a single
  // entry go to entryError instead, so a log that cannot be removed is passed over and the rest
  // are still tried.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code entryError;
    if (it->is_directory(entryError) || !isEngineLogName(it->path().filename().string())) continue;
    std::filesystem::remove(it->path(), entryError);
  }
}

void VeSDK::destroy() {
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_syncMasterSession = nullptr;
    m_eventSyncActive = false;
  }
  if (!m_engine.load()) {
    deleteOldLogs();
    return;
  }
  kavo::debug("VeSDK::destroy begin");
  // The engine object stays alive: its threads may still be finishing batch stops.
  m_engine.store(nullptr);
  deleteOldLogs();
  kavo::debug("VeSDK::destroy end providerDestroySkipped=true");
}

std::shared_ptr<VolcanoEngineSession> VeSDK::createSession(const VolcanoSessionConfig& config,
                                                          vecommon::ISessionListener* listener) {
  VeCloudRender* engine = m_engine.load();
  if (!engine) return nullptr;
  // Only the listener's own next request lets the engine drop this session, so it is still the
  // engine's when the share is taken.
  VolcanoEngineSession* session = engine->createSession(config, listener);
  return session ? engine->shareSession(session) : nullptr;
}

vecommon::BatchControl* VeSDK::createBatchControl(const VolcanoPreviewBatchConfig& config) {
  VeCloudRender* engine = m_engine.load();
  return engine ? engine->createBatchControl(config) : nullptr;
}

bool VeSDK::startEventSync(const VolcanoBatchControlParams& params, vecommon::IEventSyncListener* listener) {
  VeCloudRender* engine = m_engine.load();
  if (!engine) return false;
  const bool result = engine->startEventSync(params, listener);
  // Taken after the engine has answered. A failed start also forgets the master, while a
  // successful one keeps whatever was recorded.
  std::lock_guard<std::mutex> hold(m_mutex);
  m_eventSyncActive = result;
  if (!result) m_syncMasterSession = nullptr;
  return result;
}

void VeSDK::clearSyncMasterTracking() {
  bool hadSession = false;
  {
    // The record goes first, so a bind that arrives during the engine's stop finds event sync
    // inactive. The lock is released before stopEventSync runs.
    std::lock_guard<std::mutex> hold(m_mutex);
    hadSession = m_syncMasterSession != nullptr;
    m_syncMasterSession = nullptr;
    m_eventSyncActive = false;
  }
  kavo::info("Volcano sync master tracking cleared reason=event-sync-stop hadSession={}", hadSession);
  if (VeCloudRender* engine = m_engine.load()) engine->stopEventSync();
}

bool VeSDK::bindSyncMasterSession(VolcanoEngineSession* session) {
  VeCloudRender* engine = m_engine.load();
  if (!engine || !session) {
    kavo::error("Volcano sync master session bind rejected engineReady={} sessionReady={}", engine != nullptr,
                session != nullptr);
    return false;
  }
  // Held until the return, so the engine's master and m_syncMasterSession change together. The
  // mutex is not recursive: code reached from setEventSyncMaster on this thread must not call a
  // method that locks it.
  std::lock_guard<std::mutex> hold(m_mutex);
  if (!m_eventSyncActive) {
    kavo::error("Volcano sync master session bind rejected eventSyncActive=false");
    return false;
  }
  if (m_syncMasterSession == session) {
    kavo::debug("Volcano sync master session bind skipped sameSession=true");
    return true;
  }
  const bool switching = m_syncMasterSession != nullptr;
  // Moving from session A to B takes two engine calls, first with null and then with B. If the
  // first fails, A stays recorded; if the second fails, no master is recorded and a new bind
  // starts from there.
  if (switching) {
    const bool reset = engine->setEventSyncMaster(nullptr);
    kavo::info("Volcano sync master session reset result={}", reset);
    if (!reset) return false;
    m_syncMasterSession = nullptr;
  }
  const bool result = engine->setEventSyncMaster(session);
  if (result) m_syncMasterSession = session;
  kavo::info("Volcano sync master session bind result={} switchingMaster={}", result, switching);
  return result;
}

bool VeSDK::pauseSyncMasterSession(VolcanoEngineSession* session) {
  VeCloudRender* engine = m_engine.load();
  if (!engine || !session) {
    kavo::error("Volcano sync master session pause rejected engineReady={} sessionReady={}", engine != nullptr,
                session != nullptr);
    return false;
  }
  std::lock_guard<std::mutex> hold(m_mutex);
  const int status = engine->getEventSyncStatus();
  if (!m_eventSyncActive || status != 2) {
    kavo::error("Volcano sync master session pause rejected eventSyncActive={} status={}", m_eventSyncActive, status);
    return false;
  }
  if (!m_syncMasterSession) {
    kavo::error("Volcano sync master session pause rejected masterSessionReady=false");
    return false;
  }
  if (m_syncMasterSession != session) {
    kavo::error("Volcano sync master session pause rejected currentSessionMismatch=true");
    return false;
  }
  const bool result = engine->setEventSyncMaster(nullptr);
  // On failure the record stays, so the session still counts as master and the pause can be
  // repeated.
  if (result) m_syncMasterSession = nullptr;
  kavo::info("Volcano sync master session pause result={}", result);
  return result;
}

bool VeSDK::clearSyncMasterSession(VolcanoEngineSession* session) {
  std::lock_guard<std::mutex> hold(m_mutex);
  // A session that is not the master has nothing to clear and counts as success, so callers need
  // not check first.
  if (!session || m_syncMasterSession != session) return true;
  VeCloudRender* engine = m_engine.load();
  if (!engine) {
    m_syncMasterSession = nullptr;
    return false;
  }
  const bool result = engine->setEventSyncMaster(nullptr);
  // Unlike in a pause, the record is dropped even if the engine refuses, so the pointer is not
  // kept after this call.
  m_syncMasterSession = nullptr;
  kavo::info("Volcano sync master session clear result={}", result);
  return result;
}

VolcanoEngineSession* VeSDK::syncMasterSession() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_syncMasterSession;
}

bool VeSDK::eventSyncActive() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_eventSyncActive;
}
