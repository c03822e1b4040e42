/*
 * Asks for the loop count and the pause of a macro replay and runs it on a thread of its own.
 * onConfirm packs the input into a ReplayTask and posts runReplayLoop, which reports the start to
 * the UI thread, blocks in MacroReplay and then reports the end. One process-wide flag admits a
 * single run at a time, and nothing after the confirm needs the dialog.
 */
#include "macro/macro_recording_loop_from.h"

#include <atomic>
#include <climits>
#include <cwchar>
#include <vector>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/pad_info.h"
#include "macrofile/evr_file_info.h"
#include "macrofile/macro_files.h"
#include "macro/macro_list.h"
#include "macro/macro_replay.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/components/toast.h"
#include "platform/kit/rich_edit.h"

namespace {

// A run occupies this thread until its last loop is over, so other work posted here would wait for
// it.
constexpr int kReplayThread = 20;

// Set on the UI thread when a run is confirmed, cleared on thread 20 when it has ended.
std::atomic<bool>& pendingRun() {
  static std::atomic<bool> pending{false};
  return pending;
}

// Equipment ids of the shown devices whose record passes the test, read under the device lock.
std::vector<int> shownDevicesWhere(const std::function<bool(PadInfo&)>& test) {
  GlobalData& data = GlobalData::instance();
  std::vector<int> ids;
  auto tables = data.devices();
  for (int id : data.shownPadIds()) {
    auto pad = tables->findPad(id);
    // The test gets a record it may change while the lock is held; onReplayEnded uses this to
    // check and clear a flag in one step.
    if (pad && pad->equipmentId != 0 && test(*pad)) ids.push_back(pad->equipmentId);
  }
  return ids;
}

// Null when the control is missing or of another type; the callers check for this and go on
// without the box.
ui::RichEdit* bindBox(ui::Window* window, const wchar_t* name, int limit) {
  auto* box = dynamic_cast<ui::RichEdit*>(window->FindControl(name));
  if (!box) return nullptr;
  box->SetStateTextColor(ui::kControlStateNormal, L"black");
  box->SetSelfDrawText(true);
  box->SetLimitText(limit);
  return box;
}

}  // namespace

MacroRecordingLoopFrom::MacroRecordingLoopFrom(std::shared_ptr<EvrFileInfo> entry, RunStateCallback onRunState)
    : entry_(std::move(entry)), onRunState_(std::move(onRunState)) {}

void MacroRecordingLoopFrom::InitWindow() {
  loopNumber_ = bindBox(this, L"rich_loop_number", 3);
  loopMinute_ = bindBox(this, L"rich_loop_minute", 3);
  loopSecond_ = bindBox(this, L"rich_loop_second", 2);
  if (loopNumber_) loopNumber_->SetText(L"1");
  if (loopSecond_) {
    loopSecond_->SetText(L"5");
    // Stored before the handler is attached, so the first rejected input already has a text to
    // return to.
    lastSeconds_ = loopSecond_->GetText();
    loopSecond_->AttachTextChange(ToWeakCallback([this](ui::EventArgs*) {
      onTextChanged();
      return true;
    }));
  }
  if (auto* no = FindControl(L"btn_loop_no")) {
    no->AttachEvent(ui::kEventClick, ToWeakCallback([this](ui::EventArgs*) {
      Close(0);
      return true;
    }));
  }
  if (auto* run = FindControl(L"btn_loop_run")) {
    run->AttachEvent(ui::kEventClick, ToWeakCallback([this](ui::EventArgs*) {
      onConfirm();
      return true;
    }));
  }
}

LRESULT MacroRecordingLoopFrom::OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // The owner comes back only when no other modal window still holds it.
  ReleaseModalOwner(true);
  return ui::WindowImplBase::OnClose(uMsg, wParam, lParam, bHandled);
}

bool MacroRecordingLoopFrom::isAcceptableSeconds(const std::wstring& text) {
  if (text.size() > 2) return false;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
  }
  // The digit and length checks above keep std::stoi from throwing. "59" passes, "60" does not,
  // and an empty box is allowed and later read as 0.
  return text.empty() || std::stoi(text) < 60;
}

// Reading stops at the first character that does not belong to the number: "12a" gives 12 and an
// empty text 0. The bounds matter where long is wider than int.
int MacroRecordingLoopFrom::readNumber(const std::wstring& text) {
  const long value = std::wcstol(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

void MacroRecordingLoopFrom::onTextChanged() {
  if (writingSeconds_ || !loopSecond_) return;
  const std::wstring text = loopSecond_->GetText();
  if (isAcceptableSeconds(text)) {
    lastSeconds_ = text;
    return;
  }
  // SetText fires this handler again, and the flag makes that inner call return at once.
  writingSeconds_ = true;
  loopSecond_->SetText(lastSeconds_);
  const long end = static_cast<long>(lastSeconds_.size());
  // The caret goes behind the restored text, so typing can continue there.
  loopSecond_->SetSel(end, end);
  writingSeconds_ = false;
}

void MacroRecordingLoopFrom::onConfirm() {
  const std::wstring loops = loopNumber_ ? loopNumber_->GetText() : L"";
  const std::wstring minutes = loopMinute_ ? loopMinute_->GetText() : L"";
  const std::wstring seconds = loopSecond_ ? loopSecond_->GetText() : L"";
  if (!isAcceptableSeconds(seconds)) {
    nim_comp::Toast::ShowToast(L"秒数只能输入0～59", 2000, GetHWND());
    if (loopSecond_) loopSecond_->SetFocus();
    return;
  }
  ReplayTask task;
  task.path = entry_ ? macroPathOf(*entry_) : std::filesystem::path();
  task.macroName = entry_ ? entry_->name : L"";
  task.loopCount = readNumber(loops);
  // Computed in 64 bits and then clamped to int, so large numbers cannot overflow: 2 minutes and 5
  // seconds give 120000 + 5000 = 125000 ms.
  const long long delay = static_cast<long long>(readNumber(minutes)) * 60000 + readNumber(seconds) * 1000LL;
  task.delayMs = static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, delay)));
  task.onRunState = onRunState_;
  // The task holds everything it needs and does not depend on this dialog, which closes now.
  if (!pendingRun().exchange(true)) {
    // The mark goes with the task: once it has run, or when thread 20 drops it unrun.
    auto pending = std::shared_ptr<void>(nullptr, [](void*) { pendingRun().store(false); });
    // A shared_ptr made from a null pointer still calls its deleter, so the flag clears when the
    // last copy, the one in this task, is destroyed.
    nbase::PostTask(kReplayThread, [task, pending] { runReplayLoop(task); });
  }
  // While another run is pending, a confirm posts nothing and still closes the dialog.
  Close(1);
}

bool MacroRecordingLoopFrom::runPending() { return pendingRun().load(); }

void MacroRecordingLoopFrom::onReplayStarted(const RunStateCallback& onRunState) {
  // The ids are gathered first and the events posted after the lock is released, so a listener may
  // take the lock itself.
  for (int id : shownDevicesWhere([](PadInfo& pad) { return pad.selected; })) {
    EventBus<int>::instance().post("EVENT_MACRO_START_UPDATE", id);
  }
  if (onRunState) onRunState("started");
}

void MacroRecordingLoopFrom::onReplayEnded(const std::wstring& macroName, const RunStateCallback& onRunState) {
  writeMacroRunState(macroName, false);
  // Testing and clearing happen under one lock, so a device is reported as ended once, and only if
  // it was marked as running.
  const std::vector<int> ended = shownDevicesWhere([](PadInfo& pad) {
    if (!pad.macroRunning) return false;
    pad.macroRunning = false;
    return true;
  });
  for (int id : ended) EventBus<int>::instance().post("EVENT_MACRO_END_UPDATE", id);
  // Posted after the flags are cleared, so that a refreshed card finds the device idle.
  EventBus<>::instance().post("EVENT_REFRESH_PREVIEW_CARD");
  if (onRunState) onRunState("ended");
}

void MacroRecordingLoopFrom::runReplayLoop(const ReplayTask& task) {
  auto onRunState = task.onRunState;
  // Both reports are posted from this thread to the same UI queue, so the start is handled before
  // the end.
  nbase::PostTask(0, [onRunState] { onReplayStarted(onRunState); });
  MacroReplay::instance().run(task.path, task.loopCount, task.delayMs);
  // Copied out because the posted task can outlive the ReplayTask, which belongs to the lambda on
  // this thread.
  const std::wstring name = task.macroName;
  nbase::PostTask(0, [name, onRunState] { onReplayEnded(name, onRunState); });
}
