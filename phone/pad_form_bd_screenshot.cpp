// The Baidu phone window's cloud screenshot: the server takes the picture as a task, the window
// asks for the task's state once a second until it is done or 100 s have passed, then downloads
// the picture into the screenshot folder with the program's logo. Every step runs on the UI
// thread and is bound to screenshotCallbacks, so one cancel drops whatever is still under way.
#include <chrono>

#include "core/app_environment.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "net/http_manager.h"
#include "phone/pad_form_bd.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/components/toast.h"

namespace {

constexpr auto kScreenshotTimeout = std::chrono::seconds(100);
constexpr auto kPollInterval = std::chrono::seconds(1);
constexpr int kBusyToastMs = 1500;
constexpr int kResultToastMs = 2500;
// Only this taskStatus ends the polling. With another value the window keeps asking until
// kScreenshotTimeout runs out.
constexpr int kStatusDone = 7;

// The integer "taskId" of a reply entry; 0 when it is missing or not an integer.
std::int64_t screenshotTaskIdOf(const Json::Value& entry) {
  const Json::Value& id = jsonMember(entry, "taskId");
  return id.isIntegral() ? id.asInt64() : 0;
}

// The result points into the reply, which must outlive it, or at a static empty array when "data"
// is missing or no array, so callers simply loop over nothing.
const Json::Value& screenshotReplyEntries(const Json::Value& reply) {
  static const Json::Value kNone(Json::arrayValue);
  const Json::Value& data = jsonMember(reply, "data");
  return data.isArray() ? data : kNone;
}

}  // namespace

// One screenshot at a time: the flag stays set until finishScreenshot, and a second request in
// between only shows the notice.
void PadFormBD::requestScreenshot() {
  if (screenshotInProgress) {
    nim_comp::Toast::ShowToast(L"正在截图，请稍候", kBusyToastMs, GetHWND());
    return;
  }
  // Has to come before the timeout is bound, or the new timeout would be dropped with the old
  // callbacks.
  screenshotCallbacks.Cancel();
  screenshotInProgress = true;
  screenshotTaskId = 0;
  // Armed before the first request and never renewed, so the 100 s cover the request, the polling
  // and the download together.
  nbase::PostDelayedTask(0, screenshotCallbacks.ToWeakCallback([this] { finishScreenshot(L"截图超时，请稍后重试"); }),
                         kScreenshotTimeout);
  Json::Value body;
  body["instanceCodeList"].append(getPadCode());
  body["fullQuality"] = 100;
  body["quality"] = 1;
  body["scale"] = 720;
  postScreenshotRequest("/pcPadManage/screen", body, &PadFormBD::onScreenshotTask, L"截图请求失败，请稍后重试");
}

// The HTTP callbacks only post to the UI thread, and the weak callbacks run there, so the window
// is not touched from another thread. After a Cancel, a late reply or error does nothing.
void PadFormBD::postScreenshotRequest(const std::string& path, const Json::Value& body,
                                      void (PadFormBD::*onReply)(const Json::Value&), const wchar_t* failure) {
  auto reply = screenshotCallbacks.ToWeakCallback([this, onReply](const Json::Value& value) { (this->*onReply)(value); });
  // Only the pointer to the fallback text is captured, so failure must be a string that outlives
  // the request, such as a literal. It is shown when the error brings no message of its own.
  auto failed = screenshotCallbacks.ToWeakCallback([this, failure](const std::wstring& message) {
    finishScreenshot(message.empty() ? std::wstring(failure) : message);
  });
  services.httpManager().http_post(
      services.apiBaseUrl() + path, jsonToString(body),
      [reply](const Json::Value& value) { nbase::PostTask(0, [reply, value] { reply(value); }); },
      [failed](int, const std::wstring& message) { nbase::PostTask(0, [failed, message] { failed(message); }); });
}

void PadFormBD::onScreenshotTask(const Json::Value& reply) {
  const std::string padCode = getPadCode();
  for (const Json::Value& entry : screenshotReplyEntries(reply)) {
    // The first entry with this device's padCode and an integral taskId is taken. If none fits,
    // screenshotTaskId keeps the 0 set by requestScreenshot and the screenshot ends as failed.
    if (jsonString(entry, "padCode") != padCode || !jsonMember(entry, "taskId").isIntegral()) continue;
    screenshotTaskId = screenshotTaskIdOf(entry);
    break;
  }
  if (screenshotTaskId > 0) {
    pollScreenshot();
  } else {
    finishScreenshot(L"截图失败，未取得有效任务编号");
  }
}

// Asks once; onScreenshotResult plans the next round. An HTTP error in a round is not retried but
// ends the screenshot through postScreenshotRequest's error path.
void PadFormBD::pollScreenshot() {
  if (!screenshotInProgress || screenshotTaskId <= 0) return;
  Json::Value body;
  body["taskIds"].append(Json::Int64(screenshotTaskId));
  postScreenshotRequest("/pcPadManage/screenInfo", body, &PadFormBD::onScreenshotResult, L"截图结果查询失败，请稍后重试");
}

void PadFormBD::onScreenshotResult(const Json::Value& reply) {
  const std::string padCode = getPadCode();
  for (const Json::Value& entry : screenshotReplyEntries(reply)) {
    if (jsonString(entry, "padCode") != padCode || screenshotTaskIdOf(entry) != screenshotTaskId ||
        !jsonMember(entry, "taskId").isIntegral()) {
      continue;
    }
    const Json::Value& status = jsonMember(entry, "taskStatus");
    // An unfinished task is skipped like a foreign entry, so the loop runs out and the next poll
    // is planned at the end.
    if (!status.isInt() || status.asInt() != kStatusDone) continue;
    const std::string url = jsonString(entry, "url");
    if (url.empty()) {
      finishScreenshot(L"截图失败，未取得有效图片链接");
      return;
    }
    downloadScreenshot(url);
    return;
  }
  // The second is counted from the reply, not from the request, so two polls are never under way
  // together, however slow the server is.
  nbase::PostDelayedTask(0, screenshotCallbacks.ToWeakCallback([this] { pollScreenshot(); }), kPollInterval);
}

void PadFormBD::downloadScreenshot(const std::string& url) {
  const std::filesystem::path target =
      AppEnvironment::instance().screenshotDir() / (utils::wideToUtf8(utils::formatTimestampCompact()) + ".png");
  // The download reports back the same way as the requests: weak callbacks posted to the UI
  // thread. If the timeout fires first, the late result shows no second notice.
  auto saved = screenshotCallbacks.ToWeakCallback([this] { finishScreenshot(L"截图保存成功，请到截图目录查看"); });
  auto failed = screenshotCallbacks.ToWeakCallback([this](const std::wstring& message) { finishScreenshot(message); });
  // Landscape pictures are turned upright for a window that shows the phone upright, and back.
  const int orientation = portrait == 0 ? 1 : 0;
  services.httpManager().http_download_image(
      url, target, [saved](const std::filesystem::path&) { nbase::PostTask(0, saved); },
      [failed](int, const std::wstring& message) { nbase::PostTask(0, [failed, message] { failed(message); }); }, true,
      orientation);
}

// Success, failure and timeout all end here. Cancel also drops the pending timeout or poll, which
// could otherwise show a second result or hit the next screenshot.
void PadFormBD::finishScreenshot(const std::wstring& message) {
  screenshotCallbacks.Cancel();
  screenshotInProgress = false;
  screenshotTaskId = 0;
  nim_comp::Toast::ShowToast(message, kResultToastMs, GetHWND());
}
