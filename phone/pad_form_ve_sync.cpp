// Group sync in the Volcano phone window: the master window's session bound as the event-sync
// master once it is in, and pausing and resuming from chk_sync. UI thread.
#include "core/global_data.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "phone/pad_form_ve.h"
#include "platform/kit/label.h"
#include "session/pad_control_ve.h"
#include "session/ve_sdk.h"

namespace {

bool syncActive() {
  const auto& viewState = GlobalData::instance().viewState();
  return viewState && viewState->syncRunning == 1;
}

}  // namespace

bool PadFormVE::namedSyncMaster() const {
  const auto& viewState = GlobalData::instance().viewState();
  return viewState && m_padInfo && !m_padInfo->padCode.empty() && viewState->syncMasterPadCode == m_padInfo->padCode;
}

VolcanoEngineSession* PadFormVE::vendorSession() const { return m_padControl ? m_padControl->getSession() : nullptr; }

void PadFormVE::bindSyncMaster() {
  VolcanoEngineSession* session = vendorSession();
  if (!syncActive() || !namedSyncMaster() || !session) return;
  if (m_syncPaused) {
    kavo::info("Volcano sync master session ready bind skipped paused=true padCode={}", m_padInfo->padCode);
    return;
  }
  const bool result = VeSDK::instance().bindSyncMasterSession(session);
  kavo::info("Volcano sync master session ready bindResult={} padCode={}", result, m_padInfo->padCode);
}

bool PadFormVE::setSyncPaused(bool paused) {
  if (paused == m_syncPaused) return true;
  VolcanoEngineSession* session = vendorSession();
  const bool active = syncActive();
  const bool master = namedSyncMaster();
  if (active && master && session) {
    const bool result = paused ? VeSDK::instance().pauseSyncMasterSession(session)
                               : VeSDK::instance().bindSyncMasterSession(session);
    if (result) m_syncPaused = paused;
    kavo::info("Volcano sync pause state changed requestedPaused={} result={} currentPaused={} padCode={}", paused,
               result, m_syncPaused, m_padInfo->padCode);
    return result;
  }
  kavo::info("Volcano sync pause state change rejected paused={} syncActive={} isMaster={} sessionReady={}", paused,
             active, master, session != nullptr);
  return false;
}

void PadFormVE::onPauseSyncChecked() {
  if (setSyncPaused(true)) return;
  if (auto* check = ui::findControl<ui::CheckBox>(this, L"chk_sync")) check->Selected(false, false);
  showToast(L"暂停同步失败，请重试");
}

void PadFormVE::onPauseSyncUnchecked() {
  if (setSyncPaused(false)) return;
  if (auto* check = ui::findControl<ui::CheckBox>(this, L"chk_sync")) check->Selected(true, false);
  showToast(L"恢复同步失败，请重试");
}
