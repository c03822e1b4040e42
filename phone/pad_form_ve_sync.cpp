// Group sync in the Volcano phone window: the master role claimed at opening, the master
// window's session bound as the event-sync master once it is in, the sync controls, and pausing
// and resuming from chk_sync. UI thread.
#include "core/global_data.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "phone/pad_form_ve.h"
#include "platform/kit/label.h"
#include "session/pad_control_ve.h"
#include "session/ve_sdk.h"

// A Volcano run turns on (the view state's sync flag) only once its master has joined the
// engine's event sync, and the master joins only when a window binds its session. So while the
// engine's event sync is active for a run of this device's type, the window takes part as if
// the run were on: otherwise each would wait for the other and nothing would reach the
// followers.
bool PadFormVE::inGroupSync() const {
  const auto& viewState = GlobalData::instance().viewState();
  if (!viewState || !m_padInfo) return false;
  if (viewState->syncRunning == 1) return true;
  return viewState->syncSupplierType == m_padInfo->supplierType && VeSDK::instance().eventSyncActive();
}

bool PadFormVE::namedSyncMaster() const {
  const auto& viewState = GlobalData::instance().viewState();
  return viewState && m_padInfo && !m_padInfo->padCode.empty() && viewState->syncMasterPadCode == m_padInfo->padCode;
}

void PadFormVE::claimSyncMasterOnOpen() {
  auto& viewState = GlobalData::instance().viewState();
  if (inGroupSync() && viewState->syncMasterPadCode.empty() && m_padInfo->selected) {
    viewState->syncMasterPadCode = m_padInfo->padCode;
  }
}

void PadFormVE::initSyncControls() {
  auto* chkSync = ui::findControl<ui::CheckBox>(this, L"chk_sync");
  auto* status = FindControl(L"ctl_sync_status");
  if (chkSync && status && inGroupSync() && m_padInfo->selected) {
    const bool master = namedSyncMaster();
    chkSync->SetVisible(master);
    if (master) chkSync->Selected(m_syncPaused, false);
    status->SetVisible(!master);
    if (!master) status->SetBkImage(L"pad2/sync_status.png");
    return;
  }
  if (chkSync) chkSync->SetVisible(false);
  if (status) status->SetVisible(false);
}

std::shared_ptr<VolcanoEngineSession> PadFormVE::vendorSession() const {
  return m_padControl ? m_padControl->getSession() : nullptr;
}

void PadFormVE::bindSyncMaster() {
  const auto session = vendorSession();
  if (!inGroupSync() || !namedSyncMaster() || !session) return;
  if (m_syncPaused) {
    kavo::info("Volcano sync master session ready bind skipped paused=true padCode={}", m_padInfo->padCode);
    return;
  }
  const bool result = VeSDK::instance().bindSyncMasterSession(session.get());
  kavo::info("Volcano sync master session ready bindResult={} padCode={}", result, m_padInfo->padCode);
}

bool PadFormVE::setSyncPaused(bool paused) {
  if (paused == m_syncPaused) return true;
  const auto session = vendorSession();
  const bool active = inGroupSync();
  const bool master = namedSyncMaster();
  if (active && master && session) {
    const bool result = paused ? VeSDK::instance().pauseSyncMasterSession(session.get())
                               : VeSDK::instance().bindSyncMasterSession(session.get());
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
