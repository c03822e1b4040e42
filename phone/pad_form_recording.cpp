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
#include "phone/pad_form_qir.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/components/toast.h"
#include "platform/kit/label.h"
#include "shell/msg_box.h"

namespace {

constexpr int kUploadThread = 1;
constexpr UINT kClockPeriodMs = 1000;

// What the upload needs, copied out of the window: the window closes as the upload starts.
struct MacroUpload {
  EvrFileInfo record;
  std::int32_t equipmentId = 0;
  std::weak_ptr<void> window;  // checked on the UI thread only
  HWND windowHandle = nullptr;
  PhoneWindowServices services;
};

// UI thread: the failure box over the phone window while it lives, else over the main window.
void onMacroUploadFailed(const MacroUpload& upload, const std::wstring& message) {
  kavo::error("上传宏文件失败 msg ={}", utils::wideToUtf8(message));
  HWND parent = nullptr;
  if (!upload.window.expired()) {
    parent = upload.windowHandle;
  } else if (auto* main = nim_comp::WindowsManager::GetInstance()->GetWindow(L"MainForm", L"MainForm")) {
    parent = main->GetHWND();
  }
  nim_comp::ShowMsgBox(parent, nullptr, L"上传宏文件失败", false, L"系统提示", false, L"STRING_OK", true, L"", false);
}

// Thread 1: registers the uploaded file; false with the server's message when refused.
bool addMacro(const PhoneWindowServices& services, const std::string& link, const EvrFileInfo& record,
              std::wstring* failure) {
  bool ok = false;
  services.httpManager().http_post_sync(
      services.apiBaseUrl() + "/macro/add", PadFormQir::macroAddBody(record, link),
      [&ok](const Json::Value&) { ok = true; },
      [failure](int code, const std::wstring& message) {
        *failure = message.empty() ? std::to_wstring(code) : message;
      });
  return ok;
}

// Thread 1: uploads the file and registers it. A file that got no link is not registered: the
// server would list a macro nobody can download. The file stays in the record folder either way.
void uploadMacro(const MacroUpload& upload) {
  const std::wstring link = upload.services.uploadManager().addMacroFile(upload.record.path, upload.equipmentId);
  std::wstring failure;
  if (link.empty()) {
    failure = L"上传失败";
  } else {
    addMacro(upload.services, utils::wideToUtf8(link), upload.record, &failure);
  }
  if (!failure.empty()) nbase::PostTask(0, [upload, failure] { onMacroUploadFailed(upload, failure); });
  nbase::PostTask(0, [] { EventBus<>::instance().post("EVENT_RECORD_FINISHED"); });
}

}  // namespace

std::string PadFormQir::macroAddBody(const EvrFileInfo& record, const std::string& link) {
  Json::Value body(Json::objectValue);
  body["name"] = utils::wideToUtf8(record.name);
  body["link"] = link;
  body["timeSeconds"] = Json::UInt(record.durationMs / 1000u);
  return jsonToString(body);
}

void PadFormQir::initMacroRecording() {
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
  m_eventRecorder->start(file, m_padInfo->supplierType, portrait == 1 ? "portrait" : "landscape",
                         m_padInfo->equipmentId);
  m_padInfo->macroRecording = true;

  show(L"btn_strat_recording", false);
  show(L"btn_pause_recording", true);
  show(L"btn_stop_recording", true);
  recordingSeconds = 0;
  recordingTimerId = SetTimer(kRecordingTimerId, kClockPeriodMs) ? kRecordingTimerId : 0;
  if (auto* label = ui::findControl<ui::Label>(this, L"label_recording_time")) label->SetText(recordingClockText(0));
}

void PadFormQir::pauseMacroRecording() {
  if (auto* icon = FindControl(L"macro_running_play")) icon->SetVisible(true);
  if (auto* icon = FindControl(L"macro_running_stop")) icon->SetVisible(false);
  if (!m_eventRecorder) return;
  if (recordingTimerId) KillTimer(recordingTimerId);
  recordingTimerId = 0;
  if (auto* button = FindControl(L"btn_continue_recording")) button->SetVisible(true);
  if (auto* button = FindControl(L"btn_pause_recording")) button->SetVisible(false);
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
  if (!m_eventRecorder || !m_padInfo || !m_padInfo->macroRecording) return;
  if (recordingTimerId) KillTimer(recordingTimerId);
  recordingTimerId = 0;
  m_padInfo->macroRecording = false;
  m_eventRecorder->stop();
  recording->durationMs = readEvrDuration(std::filesystem::path(utils::wideToUtf8(recording->path)));
  MacroUpload upload;
  upload.record = *recording;
  upload.equipmentId = m_padInfo->equipmentId;
  upload.window = GetWeakFlag();
  upload.windowHandle = GetHWND();
  upload.services = services;
  nbase::PostTask(kUploadThread, [upload] { uploadMacro(upload); });
  Close(1);
}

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
