// Volcano group sync: the engine's event sync started with the type's credentials and the
// ticked pods, the bookkeeping of joined and pending pods, the readiness that turns the run on,
// the notice with its progress, warning and pod-failure styles, the start failure and the stop.
// The run's state without the window is VolcanoSyncRun; the listener's calls arrive on engine
// threads and reach the window only through tasks posted to the UI thread, bound to it.
#include <chrono>
#include <unordered_set>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/log.h"
#include "core/system_info.h"
#include "core/time_utils.h"
#include "login/notice_box.h"
#include "main/main_form.h"
#include "main/volcano_sync_listener.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/label.h"
#include "session/ve_sdk.h"

namespace {


// Engine callbacks may pass a null pointer, which becomes an empty string here. The copy is taken
// before a task is posted, so no task reads the engine's buffer after the callback has returned.
std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

std::int64_t elapsedSinceStart(std::int64_t startMs) { return startMs > 0 ? utils::getTimeInMilliseconds() - startMs : 0; }

bool isRunningOfType(const PadInfo& pad, const std::string& type) {
  return pad.supplierType == type && pad.status != 2 && (pad.cvmStatus == 100 || pad.cvmStatus == 101);
}

// The shown, ticked, running devices of the type with a pad code, each pad code once.
std::vector<std::string> syncPods(const std::string& type) {
  std::vector<std::string> pods;
  std::unordered_set<std::string> seen;
  GlobalData::instance().forEachTickedShownPad([&](int, const std::shared_ptr<PadInfo>& pad) {
    // insert reports true only the first time a code is seen, so ticked codes A, B, A give A, B.
    // It comes last, so a device that is filtered out does not use up its code.
    if (isRunningOfType(*pad, type) && !pad->padCode.empty() && seen.insert(pad->padCode).second) {
      pods.push_back(pad->padCode);
    }
  });
  return pods;
}

// The ticked devices of the type whose phone windows are open.
std::vector<int> openSyncWindowIds(const std::string& type) {
  // The ids are gathered first and the callers post to the bus afterwards, so no bus handler runs
  // inside the walk over the devices.
  std::vector<int> ids;
  GlobalData::instance().forEachTickedShownPad([&](int id, const std::shared_ptr<PadInfo>& pad) {
    if (isRunningOfType(*pad, type) && pad->largeWindowOpen) ids.push_back(id);
  });
  return ids;
}

}  // namespace

// ---- listener: engine threads ----

template <typename F>
void VolcanoSyncListener::post(F&& step) {
  // form_ is a bare pointer, used only inside the posted step. The task is bound to alive_, so it
  // is dropped once the window's flag is gone.
  nbase::PostTask(0, nbase::WeakCallback(alive_, [form = form_, step = std::forward<F>(step)] { step(form); }));
}

void VolcanoSyncListener::onEventSyncError(int code, const char* message, const char* podId) {
  if (code == -2001) return;
  post([code, message = textOf(message), pod = textOf(podId)](MainForm* form) {
    form->handleEventSyncError(code, message, pod);
  });
}

void VolcanoSyncListener::onEventSyncResult(int code, const std::vector<vecommon::SyncFailure>& failures) {
  post([code, count = static_cast<int>(failures.size())](MainForm* form) { form->onVolcanoSyncResult(code, count); });
}

void VolcanoSyncListener::onMasterJoined() {
  post([](MainForm* form) { form->onVolcanoSyncMasterJoined(); });
}

void VolcanoSyncListener::onTargetJoined(const char* podId) {
  const std::string pod = textOf(podId);
  if (pod.empty()) return;
  bool noneLeft = false;
  // markJoined updates the shared run right here on the engine thread. When the last pending pod
  // has joined, the window is told at once, with the generation so that it can ignore news of an
  // earlier run; otherwise a gathered refresh is enough.
  if (!run_->markJoined(pod, noneLeft)) return;
  if (noneLeft) {
    post([generation = run_->generation()](MainForm* form) { form->onVolcanoSyncAllJoined(generation); });
  } else {
    scheduleStatusRefresh();
  }
}

void VolcanoSyncListener::onTargetDropped(const char* podId) {
  const std::string pod = textOf(podId);
  if (pod.empty()) return;
  bool wasEmpty = false;
  // When nothing was pending before this drop, the window must start a new waiting period, so it
  // gets a task of its own. Otherwise only the count needs redrawing.
  if (!run_->markLeft(pod, wasEmpty)) return;
  if (wasEmpty) {
    post([generation = run_->generation()](MainForm* form) { form->onVolcanoSyncTargetLost(generation); });
  } else {
    scheduleStatusRefresh();
  }
}

void VolcanoSyncListener::scheduleStatusRefresh() {
  // One refresh task is outstanding at a time: the claim is taken here and given back by the task,
  // so a burst of ten joins inside the delay costs one redraw.
  if (!run_->claimStatusRefresh()) return;
  nbase::PostDelayedTask(0, nbase::WeakCallback(alive_, [form = form_, run = run_, generation = run_->generation()] {
                           // The claim is given back before the generation check, so a task left
                           // over from an earlier run still frees it, and before the redraw, so a
                           // join during the redraw can claim the next refresh.
                           run->clearStatusRefresh();
                           if (run->generation() == generation) form->updateVolcanoSyncStatus();
                         }),
                         std::chrono::milliseconds(VolcanoSyncRun::kRefreshCoalesceMs));
}

// ---- start: UI thread ----

void MainForm::reqStartGroupControlV1() {
  const VolcanoCredentials& set = GlobalData::instance().commonConfig()->volcanoCredentials2;
  const std::string client = "pc_" + utils::getMachineGuid() + "_" + std::to_string(GlobalData::instance().user()->userId);
  startVolcanoSyncOf(set, client, syncPods("2"));
}

void MainForm::reqLocalStartGroupControlV1() {
  const auto begin = std::chrono::steady_clock::now();
  // Type "4" keeps the client id of its first start for the whole process.
  static const std::string client =
      "pc_" + utils::getMachineGuid() + "_" + std::to_string(GlobalData::instance().user()->userId);
  const VolcanoCredentials& set = GlobalData::instance().commonConfig()->volcanoCredentials4;
  startVolcanoSyncOf(set, client, syncPods("4"));
  kavo::debug("MainForm::reqLocalStartGroupControlV1 time {}",
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count());
}

bool MainForm::startVolcanoSyncOf(const VolcanoCredentials& set, const std::string& clientId,
                                  const std::vector<std::string>& pods) {
  const std::string roundId = "round_id_" + std::to_string(utils::getTimeInMilliseconds());
  // params holds bare c_str pointers, so the strings behind them must stay alive and unchanged
  // until startVolcanoSync returns. roundId is a named local for that reason, and text takes its
  // argument by reference because a copy's buffer would be gone on return.
  VolcanoBatchControlParams params;
  // A credential not yet received is none: the engine refuses the start.
  auto text = [](const std::string& value) { return value.empty() ? nullptr : value.c_str(); };
  params.ak = text(set.ak);
  params.sk = text(set.sk);
  params.token = text(set.token);
  params.productId = text(set.productId);
  params.roundId = roundId.c_str();
  params.userId = clientId.c_str();
  for (const auto& pod : pods) params.podIds.push_back(VeString(pod));
  return startVolcanoSync(params, pods);
}

// Returns true when the engine has accepted the start, which does not yet mean that sync is on:
// onVolcanoSyncMasterJoined brings that about later.
bool MainForm::startVolcanoSync(const VolcanoBatchControlParams& params, const std::vector<std::string>& pods) {
  if (pods.empty()) {
    onVolcanoSyncStartFailed(L"没有可建立同步连接的火山设备");
    return false;
  }
  // A second start while one is under way is refused quietly: no toast, and the first start keeps
  // its state.
  if (volcanoSync_->starting) return false;
  volcanoFollowUpFlag_.Cancel();
  // The run is filled before the engine is started, because joins arrive on engine threads and
  // markJoined needs the pod list in place. The generation returned tags the follow-up so that it
  // cannot act on a later run.
  const std::int64_t generation = volcanoSync_->begin(pods, utils::getTimeInMilliseconds());
  updateVolcanoSyncStatus();
  scheduleVolcanoSyncFollowUp(generation);
  kavo::info("Volcano sync start generation={} targetCount={} noticeExpansionMs={}", generation, pods.size(),
             VolcanoSyncRun::kFollowUpMs);
  // Made once and reused by later starts. The engine gets only a bare pointer, so the member keeps
  // the listener alive; it shares volcanoSync_ with the window.
  if (!volcanoSyncListener_) {
    volcanoSyncListener_ = std::make_shared<VolcanoSyncListener>(GetWeakFlag(), this, volcanoSync_);
  }
  if (VeSDK::instance().startEventSync(params, volcanoSyncListener_.get())) return true;
  onVolcanoSyncStartFailed(L"火山同步连接启动失败，请重试");
  return false;
}

void MainForm::onVolcanoSyncStartFailed(const std::wstring& message) {
  VolcanoSyncRun& run = *volcanoSync_;
  // Logged before the reset, while the counts and the start time still describe the failed start.
  kavo::error("Volcano sync start failed targetCount={} pendingCount={} elapsedMs={}", run.targetCount,
              run.pendingCount(), elapsedSinceStart(run.startMs));
  volcanoFollowUpFlag_.Cancel();
  run.reset();
  hideVolcanoSyncNotice();
  VeSDK::instance().clearSyncMasterTracking();
  ViewStateInfo& view = *GlobalData::instance().viewState();
  // syncSupplierType is left as it is, since the loop below needs it to find the windows of this
  // type.
  view.syncRunning = 0;
  view.syncMasterPadCode.clear();
  // The windows that took part while the run was starting leave it again.
  for (int id : openSyncWindowIds(view.syncSupplierType)) EventBus<int>::instance().post("EVENT_CLOSE_SYNC", id);
  setSyncSwitch(false);
  updateFilterTagsEnabled();
  setGroupTreeMouse(true);
  showLoadingTips(false);
  login_ui::showToast(this, message.empty() ? L"同步操作开启失败，请重试！" : message, 2000);
}

void MainForm::onVolcanoSyncMasterJoined() {
  VolcanoSyncRun& run = *volcanoSync_;
  // Once starting is cleared, a late or repeated master event is ignored, so startSync is not run
  // twice for one start.
  if (!run.starting) return;
  run.masterJoined = true;
  kavo::info("Volcano sync master joined targetCount={} pendingCount={}", run.targetCount, run.pendingCount());
  onVolcanoSyncReady();
}

void MainForm::onVolcanoSyncReady() {
  VolcanoSyncRun& run = *volcanoSync_;
  if (!run.starting) return;
  // Readiness does not wait for every pod: with 10 targets and 3 pending, 7 are logged as joined
  // and sync starts without the other 3.
  const std::size_t pending = run.pendingCount();
  kavo::info("Volcano sync ready targetCount={} joinedCount={} pendingCount={} masterJoined={} elapsedMs={}",
             run.targetCount, run.targetCount - static_cast<int>(pending), pending, run.masterJoined,
             elapsedSinceStart(run.startMs));
  run.starting = false;
  run.masterJoined = false;
  startSync();
  // The run no longer waits for its master: the notice now shows only pods still pending.
  updateVolcanoSyncStatus();
}

void MainForm::onVolcanoSyncAllJoined(std::int64_t generation) {
  VolcanoSyncRun& run = *volcanoSync_;
  // The task was posted from an engine thread, so both facts are checked again: a new run may have
  // begun, or a pod may have dropped in between.
  if (run.generation() != generation || run.pendingCount() != 0) return;
  volcanoFollowUpFlag_.Cancel();
  run.noticeExpanded = run.podFailure = run.riskAcknowledged = run.failureAccepted = false;
  updateVolcanoSyncStatus();
  kavo::info("Volcano sync all targets joined targetCount={} elapsedMs={}", run.targetCount, elapsedSinceStart(run.startMs));
}

void MainForm::onVolcanoSyncTargetLost(std::int64_t generation) {
  VolcanoSyncRun& run = *volcanoSync_;
  if (run.generation() != generation) return;
  // Clearing the user's earlier answers lets the notice appear again for this new loss, even if it
  // had been dismissed. The follow-up wait then starts over in full.
  run.noticeExpanded = run.podFailure = run.riskAcknowledged = run.failureAccepted = false;
  updateVolcanoSyncStatus();
  scheduleVolcanoSyncFollowUp(generation);
}

void MainForm::scheduleVolcanoSyncFollowUp(std::int64_t generation) {
  volcanoFollowUpFlag_.Cancel();
  nbase::PostDelayedTask(0, volcanoFollowUpFlag_.ToWeakCallback([this, generation] { onVolcanoSyncRiskNotice(generation); }),
                         std::chrono::milliseconds(VolcanoSyncRun::kFollowUpMs));
}

void MainForm::onVolcanoSyncRiskNotice(std::int64_t generation) {
  VolcanoSyncRun& run = *volcanoSync_;
  // The wait may end after the user has answered, or after a pod failure has already opened the
  // notice; then there is nothing to expand. With 5 targets and 2 pending the notice expands and 3
  // are logged as joined.
  if (run.generation() != generation || run.failureAccepted || run.riskAcknowledged || run.podFailure) return;
  const std::size_t pending = run.pendingCount();
  if (pending < 1) return;
  run.noticeExpanded = true;
  kavo::info("Volcano sync risk notice expanded targetCount={} joinedCount={} pendingCount={}", run.targetCount,
             run.targetCount - static_cast<int>(pending), pending);
  updateVolcanoSyncStatus();
}

void MainForm::onVolcanoSyncResult(int code, int failureCount) {
  kavo::info("Volcano sync result success={} failureCount={}", code == 0, failureCount);
}

void MainForm::markVolcanoSyncRecovering() {
  VolcanoSyncRun& run = *volcanoSync_;
  // Once the user has chosen to go on despite a failure, further ones do not bring the notice
  // back. Otherwise podFailure takes over from the risk notice, so the follow-up is cancelled, and
  // the two buttons now mean accept and stop.
  if (run.failureAccepted) return;
  volcanoFollowUpFlag_.Cancel();
  run.podFailure = true;
  run.noticeExpanded = true;
  updateVolcanoSyncStatus();
}

// ---- notice ----

void MainForm::updateVolcanoSyncStatus() {
  const VolcanoSyncNotice notice = volcanoSync_->notice();
  if (notice.kind == VolcanoSyncNotice::kHidden) {
    const VolcanoSyncRun& run = *volcanoSync_;
    // The follow-up is cancelled only when a run that could be drawn has nothing to show. With 4
    // targets, riskAcknowledged set and podFailure clear, drawable is false and the timer is left
    // to onVolcanoSyncRiskNotice, which then returns by itself.
    const bool drawable = run.targetCount > 0 && !run.failureAccepted && (!run.riskAcknowledged || run.podFailure);
    if (drawable) volcanoFollowUpFlag_.Cancel();
    hideVolcanoSyncNotice();
    return;
  }
  auto* box = dynamic_cast<ui::Box*>(FindControl(L"box_volcano_sync_notice"));
  auto* title = dynamic_cast<ui::Label*>(FindControl(L"label_volcano_sync_notice"));
  auto* count = dynamic_cast<ui::Label*>(FindControl(L"label_volcano_sync_count"));
  auto* detail = dynamic_cast<ui::Label*>(FindControl(L"label_volcano_sync_detail"));
  ui::Control* halo = FindControl(L"box_volcano_sync_status_halo");
  ui::Control* dot = FindControl(L"control_volcano_sync_status_dot");
  ui::Control* track = FindControl(L"box_volcano_sync_progress_track");
  ui::Control* progress = FindControl(L"control_volcano_sync_progress_value");
  ui::Control* actions = FindControl(L"box_volcano_sync_actions");
  auto* primary = dynamic_cast<ui::Label*>(FindControl(L"btn_volcano_sync_primary"));
  ui::Control* secondary = FindControl(L"btn_volcano_sync_secondary");
  // All or nothing: if the skin lacks one control, or one has another type, the notice is left
  // untouched and not half drawn.
  if (!box || !title || !count || !detail || !halo || !dot || !track || !progress || !actions || !primary || !secondary) {
    return;
  }
  title->SetText(L"同步设备");
  count->SetText(notice.count);
  count->SetStateTextColor(ui::kControlStateNormal, notice.countColor);
  progress->SetFixedWidth(notice.progressWidth);
  box->SetBorderColor(notice.boxBorder);
  halo->SetBkColor(notice.haloBackground);
  track->SetBkColor(notice.trackBackground);
  dot->SetBkColor(notice.dotBackground);
  progress->SetBkColor(notice.progressBackground);
  detail->SetStateTextColor(ui::kControlStateNormal, L"dark_gray");
  box->SetFixedHeight(notice.height);
  box->SetVisible(true);
  detail->SetText(notice.detail);
  detail->SetVisible(!notice.detail.empty());
  actions->SetVisible(!notice.primaryText.empty());
  if (!notice.primaryText.empty()) {
    primary->SetText(notice.primaryText);
    primary->SetStateTextColor(ui::kControlStateNormal, notice.primaryTextColor);
    primary->SetBkColor(notice.primaryBackground);
    primary->SetBorderColor(L"blue");
  }
  secondary->SetVisible(notice.secondaryVisible);
}

void MainForm::hideVolcanoSyncNotice() {
  // Each control is looked up on its own, so a missing one does not stop the others from being
  // hidden.
  if (ui::Control* box = FindControl(L"box_volcano_sync_notice")) {
    box->SetVisible(false);
    box->SetFixedHeight(68);
  }
  if (ui::Control* detail = FindControl(L"label_volcano_sync_detail")) detail->SetVisible(false);
  if (ui::Control* actions = FindControl(L"box_volcano_sync_actions")) actions->SetVisible(false);
}

void MainForm::acceptSyncAdmissionFailure() {
  VolcanoSyncRun& run = *volcanoSync_;
  // The button's meaning follows podFailure. Accepting a failure also silences later ones, through
  // the guard in markVolcanoSyncRecovering; acknowledging a risk does not, so a pod failure can
  // still open the notice.
  if (run.podFailure) {
    kavo::info("Volcano sync admission failure accepted continue sync");
    run.failureAccepted = true;
  } else {
    kavo::info("Volcano sync risk notice acknowledged and hidden");
    run.riskAcknowledged = true;
    run.noticeExpanded = false;
  }
  hideVolcanoSyncNotice();
}

void MainForm::cancelSyncAfterAdmissionFailure() {
  // Outside a pod failure the button does nothing, so a stray click cannot stop a running sync.
  if (!volcanoSync_->podFailure) return;
  kavo::info("Volcano sync admission failure selected cancel sync");
  stopSync();
}

// ---- stop ----

void MainForm::postCloseSync() { closeVolcanoSyncOf("2"); }

void MainForm::postLocalCloseSync() { closeVolcanoSyncOf("4"); }

void MainForm::closeVolcanoSyncOf(const std::string& type) {
  // Master tracking goes first, then the open phone windows of the type are asked to leave.
  // volcanoSync_ and its notice are not touched here.
  VeSDK::instance().clearSyncMasterTracking();
  for (int id : openSyncWindowIds(type)) EventBus<int>::instance().post("EVENT_CLOSE_SYNC", id);
}

void MainForm::bindVolcanoSyncNotice() {
  auto bind = [this](const wchar_t* name, void (MainForm::*handler)()) {
    if (ui::Control* button = FindControl(name)) {
      button->AttachEvent(ui::kEventClick, ToWeakCallback([this, handler](ui::EventArgs*) {
                            (this->*handler)();
                            return true;
                          }));
    }
  };
  bind(L"btn_volcano_sync_primary", &MainForm::acceptSyncAdmissionFailure);
  bind(L"btn_volcano_sync_secondary", &MainForm::cancelSyncAfterAdmissionFailure);
}
