// Macro recording in a phone window: the recording bar and its clock, start with the file's name,
// pause, resume, stop, the upload and registration that follow on thread 1, and the feed from
// the window's input into the recorder.
#include <cstdio>

#include "core/app_environment.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/text_encoding.h"
#include "macrofile/evr_format.h"
#include "macrofile/macro_files.h"
#include "net/http_manager.h"
#include "net/upload_manager.h"
#include "phone/macro_recording.h"
#include "phone/macro_upload.h"
#include "phone/pad_form_base.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/components/toast.h"
#include "platform/kit/label.h"

namespace {

constexpr UINT kClockPeriodMs = 1000;

}  // namespace

bool MacroRecording::active(const std::shared_ptr<PadInfo>& pad) const {
  return pad && pad->macroRecording && recorder_;
}

void MacroRecording::show(const wchar_t* name, bool shown) {
  if (auto* control = window_.FindControl(name)) control->SetVisible(shown);
}

void MacroRecording::startClock() { timerId_ = window_.SetTimer(kTimerId, kClockPeriodMs) ? kTimerId : 0; }

void MacroRecording::stopClock() {
  if (timerId_) window_.KillTimer(timerId_);
  timerId_ = 0;
}

void MacroRecording::init(const std::shared_ptr<PadInfo>& pad) {
  show(L"vbox_macro_recording", pad && pad->macroRecording);
  if (pad) pad->macroRecording = false;
  show(L"macro_running_play", true);
  show(L"macro_running_stop", false);
  show(L"macro_running_end", false);
}

void MacroRecording::start(const std::shared_ptr<PadInfo>& pad, bool portrait) {
  if (!pad) return;
  if (anyDeviceRecordingMacro()) {
    nim_comp::Toast::ShowToast(L"已有宏录制正在录制，请先录制完再录制", 2000, window_.GetHWND());
    return;
  }
  show(L"macro_running_stop", true);
  show(L"macro_running_play", false);
  show(L"macro_running_end", true);

  const std::filesystem::path folder = macroAccountFolder();
  record_ = std::make_shared<EvrFileInfo>();
  record_->name = nextRecordingName(GlobalData::instance().macroRecords(), folder);
  // Paths go through UTF-8: the wide form needs a locale that the process may not have.
  const std::filesystem::path file = folder / (utils::wideToUtf8(record_->name) + ".evr");
  record_->path = utils::utf8ToWide(file.string());
  recorder_ = std::make_unique<MacroRecord>();
  if (!recorder_->start(file, pad->supplierType, portrait ? "portrait" : "landscape", pad->equipmentId)) {
    showSaveFailure(recorder_->failure());
    recorder_.reset();
    return;
  }
  pad->macroRecording = true;

  show(L"btn_strat_recording", false);
  show(L"btn_pause_recording", true);
  show(L"btn_stop_recording", true);
  seconds_ = 0;
  startClock();
  if (auto* label = ui::findControl<ui::Label>(&window_, L"label_recording_time")) label->SetText(PadFormBase::recordingClockText(0));
}

void MacroRecording::pause() { setPaused(true); }

void MacroRecording::resume() { setPaused(false); }

void MacroRecording::setPaused(bool paused) {
  show(L"macro_running_play", paused);
  show(L"macro_running_stop", !paused);
  if (!recorder_) return;
  if (paused) stopClock();
  else startClock();
  show(L"btn_continue_recording", paused);
  show(L"btn_pause_recording", !paused);
  recorder_->setPaused(paused);
}

void MacroRecording::stop(const std::shared_ptr<PadInfo>& pad) {
  if (!active(pad)) return;
  stopClock();
  pad->macroRecording = false;
  if (const WriteFailure failure = recorder_->stop(); failure != WriteFailure::kNone) {
    // Nothing whole was kept: say so in this window instead of uploading a broken file.
    showSaveFailure(failure);
    return;
  }
  record_->durationMs = readEvrDuration(std::filesystem::path(utils::wideToUtf8(record_->path)));
  // The close is queued first: an upload that fails at once then finds the window gone and puts
  // its box over the main window. Queued after it, the failure could come first on a busy
  // machine and put the box over this window, which the close then took away with it.
  window_.Close(1);
  postMacroUpload(window_, *record_, pad->equipmentId, services_);
}

void MacroRecording::showSaveFailure(WriteFailure failure) {
  nim_comp::ShowMsgBox(window_.GetHWND(), {}, writeFailureMessage(StoredThing::kMacro, failure), false, L"系统提示",
                       false, L"STRING_OK", true, L"", false);
}

void MacroRecording::finish(const std::shared_ptr<PadInfo>& pad) {
  stopClock();
  if (!pad || !pad->macroRecording) return;
  pad->macroRecording = false;
  if (!recorder_) return;
  recorder_->stop();
  record_->durationMs = readEvrDuration(std::filesystem::path(utils::wideToUtf8(record_->path)));
}

void MacroRecording::recordKey(const std::shared_ptr<PadInfo>& pad, int type) {
  if (!active(pad)) return;
  recorder_->writeKeyEvent(type);
}

void MacroRecording::recordTouch(const std::shared_ptr<PadInfo>& pad, int action, float x, float y, int recordWidth,
                                 int recordHeight, int pointerId) {
  if (!active(pad)) return;
  recorder_->writeMouseEvent(action, x, y, recordWidth, recordHeight, pointerId);
}

bool MacroRecording::onTimer(WPARAM id) {
  if (timerId_ == 0 || id != timerId_) return false;
  ++seconds_;
  if (auto* label = ui::findControl<ui::Label>(&window_, L"label_recording_time")) label->SetText(PadFormBase::recordingClockText(seconds_));
  return true;
}
