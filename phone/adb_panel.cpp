/*
 * Runs the ADB page as a chain of requests and replies. Opening the page asks for the phone's
 * detail once; the switch sends an update, and its reply leads either to one detail request or,
 * when switching on, to a repeated one. A detail reply fills the three status fields, from which
 * updateAdbPanel draws the page and the copy buttons build their text. adbPolling_ tells the reply
 * handlers which of the two paths they are on.
 */
#include "phone/adb_panel.h"

#include <utility>

#include "core/app_environment.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/process_helpers.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "net/http_manager.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/components/toast.h"
#include "platform/kit/label.h"
#include "platform/win/clipboard.h"

namespace {

constexpr int kPollThread = 1;
constexpr const wchar_t* kNotEnabled = L"未开启";
constexpr const wchar_t* kHelpUrl = L"https://help.razavarireva.com/docs/cloud-phone/adb-connect-from-pc";

}  // namespace

AdbPanel::AdbPanel(PadFormBase* window, PhoneWindowServices services)
    : window_(window), services_(std::move(services)) {}

void AdbPanel::bindControls() {
  window_->bindCheck(L"chk_open_adb", [this] { onAdbSwitch(true); }, [this] { onAdbSwitch(false); });
  window_->bindClicks(this, {{L"btn_copy_address", &AdbPanel::copyAdbConnect},
                             {L"btn_copy_key", &AdbPanel::copyAdbVendorKeys}, {L"btn_help", &AdbPanel::openAdbHelp}});
}

void AdbPanel::onAdbSwitch(bool on) {
  // Set before the request goes out, because onPodAdbUpdated and onPodDetailReply choose their
  // path by this flag.
  adbPolling_ = on;
  updatePodAdb(on);
}

void AdbPanel::onOpened() {
  adbPolling_ = false;
  reqPodDetail();
}

void AdbPanel::post(const std::string& path, const std::string& body, bool detail) {
  // Both callbacks are bound to alive_, so a reply that arrives after the panel is gone does
  // nothing. They are posted to thread 0 rather than run on the HTTP worker, since they touch
  // controls.
  auto reply = alive_.ToWeakCallback([this, detail](const Json::Value& value) {
    if (detail) onPodDetailReply(value);
    else onPodAdbUpdated();
  });
  auto failed = alive_.ToWeakCallback([this](const std::wstring& message) { showFailure(message); });
  services_.httpManager().http_post(
      services_.apiBaseUrl() + path, body,
      [reply](const Json::Value& value) { nbase::PostTask(0, [reply, value] { reply(value); }); },
      [failed](int, const std::wstring& message) { nbase::PostTask(0, [failed, message] { failed(message); }); });
}

void AdbPanel::reqPodDetail() {
  Json::Value body(Json::objectValue);
  body["padCode"] = window_->getPadCode();
  post("/volcano/detailPod", jsonToString(body), true);
}

void AdbPanel::onPodDetailReply(const Json::Value& reply) {
  const Json::Value& data = jsonMember(reply, "data");
  adbStatus_ = jsonInt(data, "adbStatus");
  adbAddress_ = jsonString(data, "adb");
  adbExpireTime_ = jsonInt64(data, "adbExpireTime");
  // While polling, a reply without status 1 and an address leaves the page as it was and the next
  // run asks again. The first complete reply stops the poll and falls through to the redraw.
  if (adbPolling_) {
    if (adbStatus_ != 1 || adbAddress_.empty()) return;
    pollOwner_.Cancel();
  }
  updateAdbPanel();
}

void AdbPanel::updatePodAdb(bool enable) {
  Json::Value body(Json::objectValue);
  // This request carries the pad code under "podId", whereas the detail request names it
  // "padCode".
  body["podId"] = window_->getPadCode();
  body["enable"] = enable;
  post("/volcano/updatePodAdb", jsonToString(body), false);
}

void AdbPanel::onPodAdbUpdated() {
  // Switching off has nothing to wait for, so a single detail request refreshes the page.
  if (!adbPolling_) {
    reqPodDetail();
    return;
  }
  // Ends a poll left from an earlier switch, so two never run side by side. The new one asks once
  // a second, 20 times at most.
  pollOwner_.Cancel();
  // The poll's runs on thread 1 only ask the UI thread for a detail request, where the panel
  // lives; a cancelled or destroyed owner ends them.
  auto ask = pollOwner_.ToWeakCallback([this] { reqPodDetail(); });
  nbase::PostRepeatedTask(
      kPollThread, pollOwner_.ToWeakCallback([ask] { nbase::PostTask(0, ask); }),
      std::chrono::milliseconds(kPollPeriodMs), kPollRuns);
}

void AdbPanel::updateAdbPanel() {
  // Ticked without raising the select event, so that showing the server's state does not send
  // another switch request.
  if (auto* check = ui::findControl<ui::CheckBox>(window_, L"chk_open_adb")) check->Selected(adbStatus_ == 1, false);
  // The texts follow any nonzero status, while the box above is ticked at 1 alone.
  const bool on = adbStatus_ != 0;
  if (auto* label = ui::findControl<ui::Label>(window_, L"label_adb_address")) {
    label->SetText(on ? utils::utf8ToWide(adbAddress_) : kNotEnabled);
  }
  if (auto* label = ui::findControl<ui::Label>(window_, L"label_adb_expire")) {
    // The field holds milliseconds and the formatter gets seconds: 1700000000000 becomes
    // 1700000000.
    label->SetText(on ? utils::formatDateTime(adbExpireTime_ / 1000) : kNotEnabled);
  }
}

std::wstring AdbPanel::connectText(int status, const std::string& address) {
  return L"adb connect " + (status != 0 ? utils::utf8ToWide(address) : std::wstring(kNotEnabled));
}

std::wstring AdbPanel::vendorKeysText(const std::filesystem::path& programDir) {
  std::string folder = programDir.string();
  // Adds a separator only where none ends the path: "C:/App" and "C:/App/" both give
  // "C:/App/adb\adbkey".
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  return L"set ADB_VENDOR_KEYS=" + utils::utf8ToWide(folder) + L"adb\\adbkey";
}

void AdbPanel::copyAdbConnect() { copyText(connectText(adbStatus_, adbAddress_)); }

void AdbPanel::copyAdbVendorKeys() { copyText(vendorKeysText(AppEnvironment::instance().programDir())); }

void AdbPanel::openAdbHelp() { utils::openWithShell(kHelpUrl); }

void AdbPanel::copyText(const std::wstring& text) {
  win::SetClipboardText(text);
  nim_comp::Toast::ShowToast(L"文本已复制到剪切板", 1000, window_->GetHWND());
}

void AdbPanel::showFailure(const std::wstring& message) {
  kavo::info("AdbPanel request failed padCode={}", window_->getPadCode());
  nim_comp::ShowMsgBox(window_->GetHWND(), nullptr, message, false, L"系统提示", false, L"STRING_OK", true, L"", false);
}
