// Macro recording in the Qiracore phone window: the recording bar and its clock, start with the
// file's name, pause, resume, stop, the upload and registration that follow on thread 1, and the
// feed from the window's input into the recorder.
#include <cstdio>

#include "core/app_environment.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/text_encoding.h"
#include "macro/evr_format.h"
#include "macro/macro_files.h"
#include "net/http_manager.h"
#include "ops/upload_manager.h"
#include "phone/macro_upload.h"
#include "phone/pad_form_qir.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/components/toast.h"
#include "platform/kit/label.h"
#include "shell/msg_box.h"

namespace {

// Records the window's keys and touches into an .evr file and keeps the recording bar in step with
// it. Starting creates the file and the recorder and sets macroRecording on the pad info; input is
// written only while both the flag and the recorder are there. Stopping ends the file, reads its
// duration, posts the upload and closes the window. finishMacroRecording ends a running recording
// without an upload.
constexpr UINT kClockPeriodMs = 1000;

}  // namespace

std::string PadFormQir::macroAddBody(const EvrFileInfo& record, const std::string& link) {
  // The leading :: selects the free function; without it the method would call itself without end.
  return ::macroAddBody(record, link);
}

void PadFormQir::initMacroRecording() {
  // The bar's visibility comes from the flag's value on entry. It has to be read before the next
  // line clears the flag, which from then on means that a recording is running.
  if (vboxMacroRecording) vboxMacroRecording->SetVisible(m_padInfo && m_padInfo->macroRecording);
  if (m_padInfo) m_padInfo->macroRecording = false;
  for (const auto& [name, shown] : {std::pair{L"macro_running_play", true}, std::pair{L"macro_running_stop", false},
                                    std::pair{L"macro_running_end", false}}) {
    if (auto* icon = FindControl(name)) icon->SetVisible(shown);
  }
  bindClick(L"btn_strat_recording", [this] { startMacroRecording(); });
  bindClick(L"btn_pause_recording", [this] { pauseMacroRecording(); });
  bindClick(L"btn_continue_recording", [this] { resumeMacroRecording(); });
  bindClick(L"btn_stop_recording", [this] { stopMacroRecording(); });
}

void PadFormQir::startMacroRecording() {
  if (!m_padInfo) return;
  // Only one device may record at a time. The test comes before any control, file or flag changes,
  // so a refusal leaves the window as it was.
  if (anyDeviceRecordingMacro()) {
    nim_comp::Toast::ShowToast(L"已有宏录制正在录制，请先录制完再录制", 2000, GetHWND());
    return;
  }
  auto show = [this](const wchar_t* name, bool shown) {
    if (auto* control = FindControl(name)) control->SetVisible(shown);
  };
  show(L"macro_running_stop", true);
  show(L"macro_running_play", false);
  show(L"macro_running_end", true);

  const std::filesystem::path folder = macroAccountFolder();
  recording = std::make_shared<EvrFileInfo>();
  recording->name = nextRecordingName(GlobalData::instance().macroRecords(), folder);
  // Paths go through UTF-8: the wide form needs a locale that the process may not have.
  const std::filesystem::path file = folder / (utils::wideToUtf8(recording->name) + ".evr");
  recording->path = utils::utf8ToWide(file.string());
  m_eventRecorder = std::make_unique<MacroRecord>();
  // The orientation is written once, at the start: portrait equal to 1 gives "portrait", any other
  // value "landscape".
  m_eventRecorder->start(file, m_padInfo->supplierType, portrait == 1 ? "portrait" : "landscape",
                         m_padInfo->equipmentId);
  // Set only after the recorder has started, because this flag is what lets recordMacroKey and
  // recordMacroTouch write.
  m_padInfo->macroRecording = true;

  show(L"btn_strat_recording", false);
  show(L"btn_pause_recording", true);
  show(L"btn_stop_recording", true);
  recordingSeconds = 0;
  // SetTimer returns 0 on failure. Then 0 is kept as the id, and the later KillTimer calls are
  // skipped.
  recordingTimerId = SetTimer(kRecordingTimerId, kClockPeriodMs) ? kRecordingTimerId : 0;
  if (auto* label = ui::findControl<ui::Label>(this, L"label_recording_time")) label->SetText(recordingClockText(0));
}

void PadFormQir::pauseMacroRecording() {
  if (auto* icon = FindControl(L"macro_running_play")) icon->SetVisible(true);
  if (auto* icon = FindControl(L"macro_running_stop")) icon->SetVisible(false);
  if (!m_eventRecorder) return;
  // Killing the timer halts the clock, while recordingSeconds keeps its value. Resuming does not
  // reset it either, so a recording paused at 12 seconds continues from 12.
  if (recordingTimerId) KillTimer(recordingTimerId);
  recordingTimerId = 0;
  if (auto* button = FindControl(L"btn_continue_recording")) button->SetVisible(true);
  if (auto* button = FindControl(L"btn_pause_recording")) button->SetVisible(false);
  // The pause lives in the recorder alone. macroRecording stays true, so a paused recording can
  // still be stopped and still blocks a second one.
  m_eventRecorder->setPaused(true);
}

void PadFormQir::resumeMacroRecording() {
  if (auto* icon = FindControl(L"macro_running_play")) icon->SetVisible(false);
  if (auto* icon = FindControl(L"macro_running_stop")) icon->SetVisible(true);
  if (!m_eventRecorder) return;
  recordingTimerId = SetTimer(kRecordingTimerId, kClockPeriodMs) ? kRecordingTimerId : 0;
  if (auto* button = FindControl(L"btn_continue_recording")) button->SetVisible(false);
  if (auto* button = FindControl(L"btn_pause_recording")) button->SetVisible(true);
  m_eventRecorder->setPaused(false);
}

void PadFormQir::stopMacroRecording() {
  // The flag is cleared below, so a second click on stop does nothing and cannot upload the same
  // file twice.
  if (!m_eventRecorder || !m_padInfo || !m_padInfo->macroRecording) return;
  if (recordingTimerId) KillTimer(recordingTimerId);
  recordingTimerId = 0;
  m_padInfo->macroRecording = false;
  m_eventRecorder->stop();
  // The duration is read back from the file, so the recorder must have stopped first. The path
  // goes back to UTF-8, the reverse of the conversion made at the start.
  recording->durationMs = readEvrDuration(std::filesystem::path(utils::wideToUtf8(recording->path)));
  // Posted before Close because it is handed the window itself and data that belongs to it.
  postMacroUpload(this, *recording, m_padInfo->equipmentId, services);
  Close(1);
}

// After stopMacroRecording the flag is already false, so the recorder is not stopped a second
// time. A recording ended only here stays on disk and is not posted for upload.
void PadFormQir::finishMacroRecording() {
  if (recordingTimerId) KillTimer(recordingTimerId);
  recordingTimerId = 0;
  if (m_padInfo && m_padInfo->macroRecording) {
    m_padInfo->macroRecording = false;
    if (m_eventRecorder) m_eventRecorder->stop();
  }
}

void PadFormQir::recordMacroKey(int type) {
  if (!m_padInfo || !m_padInfo->macroRecording || !m_eventRecorder) return;
  m_eventRecorder->writeKeyEvent(type);
}

void PadFormQir::recordMacroTouch(int action, float x, float y, int recordWidth, int recordHeight) {
  if (!m_padInfo || !m_padInfo->macroRecording || !m_eventRecorder) return;
  m_eventRecorder->writeMouseEvent(action, x, y, recordWidth, recordHeight, -1);
}
