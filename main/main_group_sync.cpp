// Group sync control, the vendor-neutral half: the sync switch and its confirmations, the
// selection check, the supplier filter, the closing of phone windows before a start, the
// dispatch of start and stop to the vendors, the batched refresh of the visible cards, the
// sync errors and the Qiracore recovery. UI thread; bus handlers only post here, bound to the
// window.
#include <map>

#include <chrono>
#include <unordered_set>

#include "core/device_helpers.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/log.h"
#include "core/storage_manager.h"
#include "core/time_utils.h"
#include "devices/pad_card_item.h"
#include "devices/tile_box_list.h"
#include "login/notice_box.h"
#include "main/main_form.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/windows_manager.h"
#include "session/pad_base.h"
#include "session/pad_control_qir.h"
#include "session/sync_filter_form.h"
#include "session/sync_selection.h"
#include "telemetry/telemetry_reporter.h"

namespace {

// Runs group sync from the checkbox to the vendor's start or stop call. A tick is taken back at
// first; the selection is checked, the supplier is kept in the view state, phone windows are
// closed, and the start is dispatched by supplier type. startSync then marks sync as running and
// shows the switch on, while stopSync undoes that and cancels whatever is still pending. Both end
// in a card refresh that works in small batches, where a generation number retires older runs.
// Qiracore's idle and error paths share one counter of recovery attempts.
constexpr int kSyncFilterDialogStyle = 0x00CE0000;
constexpr std::size_t kCardBatch = 4;
constexpr std::int64_t kCardBatchDelayMs = 16;
constexpr std::int64_t kQirRecoveryWindowMs = 120000;
constexpr const wchar_t* kPhoneWindowClasses[] = {L"PadFormBD", L"PadFormVE", L"PadFormQir"};


// Dereferences without a check, so the view state must exist. startGroupControlBySupplier and
// onSyncIdleState test the pointer themselves instead.
ViewStateInfo& view() { return *GlobalData::instance().viewState(); }

bool isVolcanoType(const std::string& type) { return type == "2" || type == "4"; }

// The registered phone windows that still have a native window.
std::vector<nim_comp::WindowEx*> openPhoneWindows() {
  std::vector<nim_comp::WindowEx*> windows;
  for (const wchar_t* className : kPhoneWindowClasses) {
    for (nim_comp::WindowEx* window : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(className)) {
      if (window && window->IsWindow()) windows.push_back(window);
    }
  }
  return windows;
}

}  // namespace

void MainForm::bindSyncControls() {
  auto* sync = dynamic_cast<ui::CheckBox*>(FindControl(L"chk_sync"));
  if (!sync) return;
  sync->AttachSelect(ToWeakCallback([this](ui::EventArgs*) {
    onSyncEnableClicked();
    return true;
  }));
  sync->AttachUnSelect(ToWeakCallback([this](ui::EventArgs*) {
    onSyncDisableClicked();
    return true;
  }));
}

void MainForm::setSyncSwitch(bool selected) {
  if (auto* sync = dynamic_cast<ui::CheckBox*>(FindControl(L"chk_sync"))) sync->Selected(selected, false);
}

void MainForm::setGroupTreeMouse(bool enabled) {
  if (ui::Control* tree = FindControl(L"padcode_tree")) {
    tree->SetMouseEnabled(enabled);
    if (auto* box = dynamic_cast<ui::Box*>(tree)) box->SetMouseChildEnabled(enabled);
  }
}

// ---- the switch ----

void MainForm::showSyncQuestion(const std::wstring& content, nim_comp::MsgboxCallback callback) {
  syncBox_ = nim_comp::ShowMsgBox(GetHWND(), std::move(callback), content, false, L"系统提示", false, L"确定", false,
                                  L"取消", false, true);
  // The box may close at any time, so its weak flag is kept beside the pointer and
  // openSyncQuestion hands the pointer out only while the flag lives.
  syncBoxAlive_ = syncBox_ ? syncBox_->GetWeakFlag() : std::weak_ptr<void>();
}

nim_comp::MsgBox* MainForm::openSyncQuestion() const { return syncBoxAlive_.expired() ? nullptr : syncBox_; }

void MainForm::onSyncEnableClicked() {
  reportClick("PC_CLICK_CLOUD_MACHINE_SYNC_OPERATION_ENABLE");
  // The click has already ticked the box. It is unticked until startSync ticks it again, so a
  // refused selection or a declined question leaves it showing the true state.
  setSyncSwitch(false);
  std::map<std::string, int> counts;
  GlobalData::instance().forEachTickedShownPad(
      [&counts](int, const std::shared_ptr<PadInfo>& pad) { ++counts[pad->supplierType]; });
  // The map has one key per supplier type. Three devices of type 1 and two of type 4 make two keys
  // and open the filter dialog; one type goes straight to the check, and an empty selection goes
  // there too, with an empty type.
  if (counts.size() < 2) {
    validateSyncSelection(counts.empty() ? std::string() : counts.begin()->first, false);
    return;
  }
  auto* form = new SyncFilterForm(counts);
  form->Create(GetHWND(), L"SyncFilterForm", kSyncFilterDialogStyle, 0);
  form->CenterWindow();
  form->ShowModalFake(GetHWND());
}

void MainForm::onSyncDisableClicked() {
  reportClick("PC_CLICK_CLOUD_MACHINE_SYNC_OPERATION_DISABLE");
  // The mirror of the enable click: the switch shows on until stopSync turns it off, so declining
  // the question leaves sync visibly running.
  setSyncSwitch(true);
  if (StorageManager::instance().getBool("sync_stop", false)) {
    stopSync();
    return;
  }
  showSyncQuestion(L"是否要关闭同步操作模式", ToWeakCallback([this](nim_comp::MsgBoxRet result, bool dontRemind) {
                     onSyncStopConfirmed(result, dontRemind);
                   }));
}

void MainForm::onSyncStopConfirmed(nim_comp::MsgBoxRet result, bool dontRemind) {
  if (result != nim_comp::kMsgBtnYes) return;
  // The choice not to be asked again is saved only with a yes. A declined question changes no
  // setting.
  StorageManager::instance().setBool("sync_stop", dontRemind);
  stopSync();
}

// ---- selection, filter, windows, dispatch ----

void MainForm::validateSyncSelection(const std::string& supplierType, bool applyFilter) {
  const SystemConfigInfo& config = *GlobalData::instance().systemConfig();
  // Type 1 has a limit of its own; any other type, the empty one included, is checked against the
  // Volcano total limit.
  const std::string& limit =
      supplierType == "1" ? config.baiduGroupControlStartLimit : config.volcanoGroupControlStartTotalLimit;
  const SyncSelectionCheck check = checkSyncSelection(supplierType, GlobalData::instance().shownPadIds(), limit);
  if (check.refusal != SyncSelectionCheck::kNone) {
    std::wstring text = syncRefusalText(check, supplierType);
    // A refusal text may be a string id instead of words: one that starts with STRID_ is looked up
    // in the language table before it is shown.
    if (text.rfind(L"STRID_", 0) == 0) text = ui::MutiLanguage::GetInstance()->GetStringViaID(text);
    login_ui::showToast(this, text, 2000);
    return;
  }
  // Stored before the question is asked, because applySyncSupplierFilter and
  // startSyncAfterWindowsClose both read the supplier from the view state, not from an argument.
  view().syncSupplierType = supplierType;
  kavo::info("Sync supplier selected supplierType={} selectedCount={}", supplierType, check.selectedCount);
  if (StorageManager::instance().getBool("sync_start", false)) {
    applySyncSupplierFilter(applyFilter);
    startSyncAfterWindowsClose();
    return;
  }
  showSyncQuestion(L"开启同步操作，则操作任意一台云手机的同时可同步操作至其它勾选的云手机",
                   ToWeakCallback([this, applyFilter](nim_comp::MsgBoxRet result, bool dontRemind) {
                     if (result != nim_comp::kMsgBtnYes) return;
                     // As with the stop question, the wish to skip it is kept only on a yes. The
                     // next start then takes the branch above without a box.
                     StorageManager::instance().setBool("sync_start", dontRemind);
                     applySyncSupplierFilter(applyFilter);
                     startSyncAfterWindowsClose();
                   }));
}

void MainForm::startSyncAfterWindowsClose() {
  const std::string type = view().syncSupplierType;
  std::vector<HWND> closeNow;
  std::vector<HWND> closeAsync;
  for (nim_comp::WindowEx* window : openPhoneWindows()) {
    // Only a Volcano window under a Volcano supplier closes asynchronously. With supplier type 1,
    // even a PadFormVE window is destroyed at once.
    const bool volcanoWindow = window->GetWindowClassName() == L"PadFormVE";
    (isVolcanoType(type) && volcanoWindow ? closeAsync : closeNow).push_back(window->GetHWND());
  }
  // Destroying one window may take its owned windows with it: each is looked up by handle.
  for (HWND handle : closeNow) {
    if (ui::Window* window = ui::Window::FromHWND(handle)) window->DestroyWindow();
  }
  if (!isVolcanoType(type)) showLoadingTips(true);
  if (closeAsync.empty()) {
    startGroupControlBySupplier();
    return;
  }
  // The full count must be set before the loop, since a window found missing is counted off inside
  // it. With three handles and one already gone, the count goes from 3 to 2 in the loop, and the
  // two completions bring it to 0.
  syncWindowsToClose_ = static_cast<int>(closeAsync.size());
  kavo::info("Volcano sync start waiting for async large-window close count={}", closeAsync.size());
  // The Volcano phone window closes its large stream on its video thread before it goes; its
  // completion runs once it is gone.
  for (HWND handle : closeAsync) {
    auto* window = dynamic_cast<nim_comp::WindowEx*>(ui::Window::FromHWND(handle));
    if (!window) {
      // A window that has gone in the meantime counts as closed. Without this the count would
      // never reach zero and the start would never be sent.
      onSyncWindowClosed();
      continue;
    }
    utils::closeLargeWindow(window, ToWeakCallback([this] { onSyncWindowClosed(); }));
  }
}

void MainForm::onSyncWindowClosed() {
  // A completion that arrives after the count has run out is ignored, so it cannot dispatch the
  // start a second time.
  if (syncWindowsToClose_ <= 0) return;
  if (--syncWindowsToClose_ == 0) startGroupControlBySupplier();
}

void MainForm::startGroupControlBySupplier() {
  ViewStateInfo* state = GlobalData::instance().viewState().get();
  if (!state) {
    showLoadingTips(false);
    return;
  }
  // Each start begins without a master device, so a code left from an earlier run cannot carry
  // over.
  state->syncMasterPadCode.clear();
  const std::string type = state->syncSupplierType;
  if (type == "1") {
    startBaiduSync();
  } else if (type == "2") {
    reqStartGroupControlV1();
  } else if (type == "4") {
    reqLocalStartGroupControlV1();
  } else {
    // A type other than 1, 2 and 4 starts nothing here; only the loading tips are taken down.
    showLoadingTips(false);
  }
}

void MainForm::startSync() {
  kavo::debug("MainForm startSync");
  // A repeated call while sync is running just hides the tips. The switch, tree and cards were set
  // by the first call.
  if (view().syncRunning == 1) {
    showLoadingTips(false);
    return;
  }
  // Must come before updateFilterTagsEnabled, which reads this value to disable the tags.
  view().syncRunning = 1;
  updateFilterTagsEnabled();
  setSyncSwitch(true);
  setGroupTreeMouse(false);
  showLoadingTips(false);
  scheduleSyncCardRefresh();
}

void MainForm::stopSync() {
  kavo::debug("MainForm stopSync");
  // Cancelling drops the batch still posted; raising the generation makes completeSyncCardRefresh
  // return at once if one runs all the same.
  syncCardFlag_.Cancel();
  ++syncCardGeneration_;
  // Pending vendor steps are cancelled before the stop request goes out, so that no late follow-up
  // acts on a run that is ending.
  cancelBaiduSyncFlags();
  volcanoFollowUpFlag_.Cancel();
  volcanoSync_->reset();
  hideVolcanoSyncNotice();
  showLoadingTips(false);
  // A fresh record also resets the attempt count, so the next run has its full number of
  // recoveries.
  qirRecovery_ = QirSyncRecovery();
  view().syncRecovering = false;

  setSyncSwitch(false);
  setGroupTreeMouse(true);

  const std::string type = view().syncSupplierType;
  if (type == "1") {
    stopBaiduSync();
  } else if (type == "2") {
    postCloseSync();
  } else if (type == "4") {
    postLocalCloseSync();
  }
  // Cleared before the tags are updated, for the same reason as in startSync: they are enabled
  // again only when this is no longer 1.
  view().syncRunning = 0;
  view().syncMasterPadCode.clear();
  updateFilterTagsEnabled();

  if (StorageManager::instance().getInt("window_colse_sysn", 1) == 1) {
    // Windows are first collected as handles and closed in a second pass, because closing one may
    // take others with it. Each handle is looked up again just before use.
    std::vector<std::pair<HWND, bool>> toClose;
    for (nim_comp::WindowEx* window : openPhoneWindows()) {
      int id = 0;
      try {
        // The window id is read as the device id. stoi throws on text without a leading number,
        // and such a window is left open.
        id = std::stoi(window->GetWindowId());
      } catch (...) {
        continue;
      }
      // A window whose device left the list has no record: it counts as not selected.
      auto pad = GlobalData::instance().devices()->findPad(id);
      if (!pad || !pad->selected) continue;
      toClose.emplace_back(window->GetHWND(), isVolcanoType(type) && window->GetWindowClassName() == L"PadFormVE");
    }
    for (const auto& [handle, asynchronous] : toClose) {
      ui::Window* window = ui::Window::FromHWND(handle);
      if (!window) continue;
      if (asynchronous) {
        // No completion is passed, because nothing waits for these windows, unlike the countdown
        // before a start.
        utils::closeLargeWindow(dynamic_cast<nim_comp::WindowEx*>(window), nullptr);
      } else {
        window->DestroyWindow();
      }
    }
  }
  scheduleSyncCardRefresh();
}

// ---- card refresh ----

std::vector<int> MainForm::visibleCardIds() {
  std::vector<int> ids;
  ui::TileBoxList* grid = cardGrid();
  if (!grid || !grid->IsVisible()) return ids;
  std::vector<int> indexes;
  grid->visibleItemIndexes(indexes);
  for (int index : indexes) {
    ui::Control* item = grid->GetItemAt(static_cast<std::size_t>(index));
    if (!item) continue;
    try {
      const int id = std::stoi(item->GetDataID());
      // Id 0 belongs to the create-device card, which has no session to refresh. Items whose data
      // id is not a number are passed over too.
      if (id != 0) ids.push_back(id);
    } catch (...) {
    }
  }
  return ids;
}

void MainForm::scheduleSyncCardRefresh() {
  updateFilterTagsEnabled();
  // Taking a new number makes batches of earlier refreshes stale, even one that has already been
  // handed its ids.
  const std::int64_t generation = ++syncCardGeneration_;
  syncCardFlag_.Cancel();
  const std::vector<int>& shown = GlobalData::instance().shownPadIds();
  auto ids = std::make_shared<std::vector<int>>();
  const std::unordered_set<int> listed(shown.begin(), shown.end());
  std::unordered_set<int> taken;
  for (int id : visibleCardIds()) {
    // A visible card counts only if its device is in the shown list, and only once: insert reports
    // false for an id already taken.
    if (listed.count(id) && taken.insert(id).second) ids->push_back(id);
  }
  kavo::info("Sync card refresh scheduled generation={} listCount={} visibleCount={} batchSize={}", generation,
             shown.size(), ids->size(), kCardBatch);
  // With nothing to refresh, no task is posted. The earlier refresh has been cancelled all the
  // same.
  if (ids->empty()) return;
  const std::int64_t start = utils::getTimeInMilliseconds();
  nbase::PostDelayedTask(0, syncCardFlag_.ToWeakCallback([this, ids, generation, start] {
                           completeSyncCardRefresh(ids, 0, generation, start);
                         }),
                         std::chrono::milliseconds(kCardBatchDelayMs));
}

void MainForm::completeSyncCardRefresh(const std::shared_ptr<std::vector<int>>& ids, std::size_t first,
                                       std::int64_t generation, std::int64_t startMs) {
  if (!ids || syncCardGeneration_.load(std::memory_order_acquire) != generation) return;
  // Ten ids go as 0 to 3, 4 to 7, then 8 and 9, with at least 16 milliseconds between batches so
  // that the window can draw and take input.
  const std::size_t end = std::min(first + kCardBatch, ids->size());
  std::vector<PadCardItem*> cards;
  {
    // The table accessor lives only in this block, so the cards are updated after it has been
    // released. Devices without a session or card are skipped.
    auto controls = GlobalData::instance().padControls();
    for (std::size_t i = first; i < end; ++i) {
      auto it = controls->find((*ids)[i]);
      if (it != controls->end() && it->second && it->second->getPadCardItem()) cards.push_back(it->second->getPadCardItem());
    }
  }
  for (PadCardItem* card : cards) card->updateControls();
  if (end < ids->size()) {
    nbase::PostDelayedTask(0, syncCardFlag_.ToWeakCallback([this, ids, end, generation, startMs] {
                             completeSyncCardRefresh(ids, end, generation, startMs);
                           }),
                           std::chrono::milliseconds(kCardBatchDelayMs));
    return;
  }
  kavo::info("Sync card refresh completed generation={} visibleCount={} elapsedMs={}", generation, ids->size(),
             utils::getTimeInMilliseconds() - startMs);
}

// ---- Qiracore ----

void MainForm::closeQirSyncWindows() {
  // The devices are collected first, so no window closes and no event is posted while the ticked
  // devices are still being walked.
  std::vector<std::pair<int, std::shared_ptr<PadInfo>>> devices;
  GlobalData::instance().forEachTickedShownPad([&devices](int id, const std::shared_ptr<PadInfo>& pad) {
    if (pad->supplierType == "7") devices.emplace_back(id, pad);
  });
  for (const auto& [id, pad] : devices) {
    // The shared pointer keeps the session alive through stopBatchPreview after the table accessor
    // has been let go.
    std::shared_ptr<PadBase> session;
    {
      auto controls = GlobalData::instance().padControls();
      auto it = controls->find(id);
      if (it != controls->end()) session = it->second;
    }
    if (auto qiracore = std::dynamic_pointer_cast<PadControlQir>(session)) qiracore->stopBatchPreview();
    if (nim_comp::WindowEx* window = nim_comp::WindowsManager::GetInstance()->GetWindow(L"PadFormQir", std::to_wstring(id))) {
      window->Close(1);
    }
    if (pad->largeWindowOpen) EventBus<int>::instance().post("EVENT_CLOSE_SYNC", id);
  }
}

int MainForm::countQirRecovery() {
  const std::int64_t now = utils::getTimeInMilliseconds();
  // Attempts at 0, 10 and 20 seconds return 1, 2 and 3, and one at 30 seconds returns 0. A refused
  // attempt does not move the time, so counting starts afresh once more than 120 seconds have
  // passed since the third.
  if (now - qirRecovery_.lastMs > kQirRecoveryWindowMs) qirRecovery_.count = 0;
  if (qirRecovery_.count > 2) return 0;
  qirRecovery_.lastMs = now;
  return ++qirRecovery_.count;
}

void MainForm::onSyncIdleState() {
  ViewStateInfo* state = GlobalData::instance().viewState().get();
  if (!state || state->syncSupplierType != "7" || state->syncRunning != 1 || qirRecovery_.recovering) return;
  const int attempt = countQirRecovery();
  if (attempt == 0) {
    state->syncRecovering = false;
    login_ui::showToast(this, L"同步连接异常，请重新登录后重试", 2000);
    return;
  }
  qirRecovery_.recovering = true;
  state->syncRecovering = true;
  login_ui::showToast(this, L"同步空闲后连接恢复中，请稍候再操作", 1500);
  clearSyncStartingState(-3002, "idle_recover");
}

// Ends the recovering state and the tips but leaves the attempt count alone, so repeated failures
// still reach the limit.
void MainForm::clearSyncStartingState(int, const std::string&) {
  qirRecovery_.recovering = false;
  view().syncRecovering = false;
  showLoadingTips(false);
}

// ---- sync errors ----

void MainForm::handleEventSyncError(int code, const std::string& message, const std::string& userId) {
  ViewStateInfo& state = view();
  kavo::error("MainForm::onEventSyncError code={} msg={} userId={} supplierType={} status={} recovering={} retry={}", code,
              message, userId, state.syncSupplierType, state.syncRunning, qirRecovery_.recovering, qirRecovery_.count);
  if (isVolcanoType(state.syncSupplierType)) {
    // An error that names one of the sync targets is handled as a recovery, during the start as
    // well as later. Any other error during the start fails the whole start; outside both cases
    // the general handling below applies.
    const bool target = !userId.empty() && volcanoSync_->isTarget(userId);
    if (target && (volcanoSync_->starting || state.syncRunning == 1)) {
      markVolcanoSyncRecovering();
      return;
    }
    if (volcanoSync_->starting) {
      onVolcanoSyncStartFailed(L"火山同步连接建立失败，请重试");
      return;
    }
  }
  showLoadingTips(false);
  if (state.syncSupplierType == "7" && state.syncRunning == 1) {
    const int attempt = countQirRecovery();
    if (attempt == 0) {
      state.syncRecovering = false;
      login_ui::showToast(this, L"同步连接异常，请重新登录后重试", 2000);
      return;
    }
    // The attempt runs from 1 to 3, so the second failure within the window reads (2/3). Zero was
    // already handled above as the limit.
    login_ui::showToast(this, L"同步连接异常，正在尝试恢复(" + std::to_wstring(attempt) + L"/3)", 2000);
    clearSyncStartingState(code, "event_sync_error");
    return;
  }
  login_ui::showToast(this, L"同步操作开启失败，请重试！", 2000);
}
