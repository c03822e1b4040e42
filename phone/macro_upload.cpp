#include "phone/macro_upload.h"

#include <memory>

#include "core/event_bus.h"
#include "core/log.h"
#include "core/macro_registration.h"
#include "core/text_encoding.h"
#include "net/http_manager.h"
#include "net/upload_manager.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/components/skinned_msg_box.h"

namespace {

constexpr int kUploadThread = 1;

// What the upload needs, copied out of the window.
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
      services.apiBaseUrl() + "/macro/add", macroAddBody(record.name, link, record.durationMs),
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

void postMacroUpload(ui::Window& window, const EvrFileInfo& record, std::int32_t equipmentId,
                     const PhoneWindowServices& services) {
  MacroUpload upload;
  upload.record = record;
  upload.equipmentId = equipmentId;
  upload.window = window.GetWeakFlag();
  upload.windowHandle = window.GetHWND();
  upload.services = services;
  nbase::PostTask(kUploadThread, [upload] { uploadMacro(upload); });
}
