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
#include "macro/evr_format.h"
#include "macro/macro_files.h"
#include "net/http_manager.h"
#include "ops/upload_manager.h"
#include "phone/macro_recording.h"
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
      services.apiBaseUrl() + "/macro/add", MacroRecording::addBody(record, link),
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

std::wstring MacroRecording::clockText(int seconds) {
  wchar_t text[32];
  std::swprintf(text, 32, L"%02d:%02d:%02d", seconds / 3600, seconds % 3600 / 60, seconds % 60);
  return text;
}

std::string MacroRecording::addBody(const EvrFileInfo& record, const std::string& link) {
  Json::Value body(Json::objectValue);
  body["name"] = utils::wideToUtf8(record.name);
  body["link"] = link;
  body["timeSeconds"] = Json::UInt(record.durationMs / 1000u);
  return jsonToString(body);
}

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
  recorder_->start(file, pad->supplierType, portrait ? "portrait" : "landscape", pad->equipmentId);
  pad->macroRecording = true;

  show(L"btn_strat_recording", false);
  show(L"btn_pause_recording", true);
  show(L"btn_stop_recording", true);
  seconds_ = 0;
  startClock();
  if (auto* label = ui::findControl<ui::Label>(&window_, L"label_recording_time")) label->SetText(clockText(0));
}

void MacroRecording::pause() {
  show(L"macro_running_play", true);
  show(L"macro_running_stop", false);
  if (!recorder_) return;
  stopClock();
  show(L"btn_continue_recording", true);
  show(L"btn_pause_recording", false);
  recorder_->setPaused(true);
}

void MacroRecording::resume() {
  show(L"macro_running_play", false);
  show(L"macro_running_stop", true);
  if (!recorder_) return;
  startClock();
  show(L"btn_continue_recording", false);
  show(L"btn_pause_recording", true);
  recorder_->setPaused(false);
}

void MacroRecording::stop(const std::shared_ptr<PadInfo>& pad) {
  if (!active(pad)) return;
  stopClock();
  pad->macroRecording = false;
  recorder_->stop();
  record_->durationMs = readEvrDuration(std::filesystem::path(utils::wideToUtf8(record_->path)));
  MacroUpload upload;
  upload.record = *record_;
  upload.equipmentId = pad->equipmentId;
  upload.window = window_.GetWeakFlag();
  upload.windowHandle = window_.GetHWND();
  upload.services = services_;
  nbase::PostTask(kUploadThread, [upload] { uploadMacro(upload); });
  window_.Close(1);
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
  if (auto* label = ui::findControl<ui::Label>(&window_, L"label_recording_time")) label->SetText(clockText(seconds_));
  return true;
}
