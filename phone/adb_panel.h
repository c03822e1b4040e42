#pragma once
// The ADB page of the Volcano phone window: whether ADB access of the phone is on, its address
// and expiry, the switch through the server with the poll that waits for the port, and the two
// command lines the user copies. The window owns the panel and lays the page out; the panel
// fills and reads the page's controls. UI thread unless a line says otherwise.
#include <cstdint>
#include <filesystem>
#include <string>

#include "phone/pad_form_base.h"
#include "platform/base/callback.h"

namespace Json {
class Value;
}

class AdbPanel {
 public:
  static constexpr int kPollRuns = 20;
  static constexpr int kPollPeriodMs = 1000;

  AdbPanel(PadFormBase* window, PhoneWindowServices services);

  // InitWindow: the check box and the three buttons of the page.
  void bindControls();
  // The page was opened: the poll flag is reset and the detail asked once.
  void onOpened();

  void reqPodDetail();
  void onPodDetailReply(const Json::Value& reply);
  void updatePodAdb(bool enable);
  // The "chk_open_adb" switch: polling follows it.
  void onAdbSwitch(bool on);
  void onPodAdbUpdated();
  void updateAdbPanel();
  void copyAdbConnect();
  void copyAdbVendorKeys();
  void openAdbHelp();

  // "adb connect " with the address while access is on, else with "未开启".
  static std::wstring connectText(int status, const std::string& address);
  // Only names where the key file of the program's "adb" folder lies; no key ships with the
  // program, the user puts theirs there.
  static std::wstring vendorKeysText(const std::filesystem::path& programDir);

  int status() const { return adbStatus_; }
  const std::string& address() const { return adbAddress_; }
  std::int64_t expireTime() const { return adbExpireTime_; }
  bool polling() const { return adbPolling_; }

 private:
  // Any thread: sends the request with copies only; the reply comes back to the UI thread bound
  // to the panel.
  void post(const std::string& path, const std::string& body, bool detail);
  void showFailure(const std::wstring& message);
  void copyText(const std::wstring& text);

  PadFormBase* const window_;
  const PhoneWindowServices services_;
  int adbStatus_ = 0;
  std::string adbAddress_;
  std::int64_t adbExpireTime_ = 0;  // ms since the epoch
  bool adbPolling_ = false;
  nbase::WeakCallbackFlag alive_;
  nbase::WeakCallbackFlag pollOwner_;
};
