// Tools of the Qiracore phone window: tool actions, the tool column and its popup, screenshots,
// uploads, microphone, camera, blow and the ADB panel.
#include <algorithm>

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/process_helpers.h"
#include "core/storage_manager.h"
#include "core/system_info.h"
#include "core/text_encoding.h"
#include "net/http_manager.h"
#include "net/upload_manager.h"
#include "phone/board_form.h"
#include "phone/pad_form_qir.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/components/file_dialog.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/components/toast.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/win/clipboard.h"
#include "session/pad_control_qir.h"
#include "telemetry/launch_state_tracker.h"
#include "telemetry/telemetry_reporter.h"

namespace {

// Runs the phone window's tools. A tool click arrives as an action name and either drives
// padControl or goes on to the shared tool handler. Microphone and camera record their owner in
// the shared capture claim, from which the flags are read back whenever the tool column is filled.
// The ADB switch posts a change, a delayed read follows, and the reply fills adbState, which
// serves the copy buttons while the same values go to the labels. HTTP replies are posted to
// thread 0 before they touch the window.
constexpr int kAdbRereadDelayMs = 500;
constexpr const wchar_t* kAdbNotEnabledTextId = L"STRID_PAD_TOOL_ADB_NOT_ENABLE_TEXT";

// The path is joined to the base URL with no separator added, so both callers begin it with a
// slash. The callbacks get no thread switch here; callers post to thread 0 themselves.
void postToolRequest(const PhoneWindowServices& services, const std::string& path, const Json::Value& body,
                     HttpSuccessCallback success, HttpFailureCallback failure) {
  services.httpManager().http_post(services.apiBaseUrl() + path, jsonToString(body), std::move(success),
                                   std::move(failure), false);
}

std::string withoutAdbConnect(std::string text) {
  static const std::string kPrefix = "adb connect ";
  // The search resumes at the erased position, so a prefix that moves up into it is found too:
  // "adb connect adb connect host:5555" loses 12 characters twice and ends as "host:5555". Each
  // pass shortens the text, so the loop ends.
  for (std::size_t at = text.find(kPrefix); at != std::string::npos; at = text.find(kPrefix, at)) {
    text.erase(at, kPrefix.size());
  }
  return text;
}

}  // namespace

void PadFormQir::volumeUp() { if (padControl) padControl->volumeUp(); }

void PadFormQir::volumeDown() { if (padControl) padControl->volumeDown(); }

// Names without a branch here go to runSharedTool. The event at the end depends on the name alone,
// so a screenshot click without a session is still reported.
void PadFormQir::onToolAction(const std::wstring& action) {
  const std::string name = toolActionName(action);
  if (name == "screenshot") {
    // Nothing is taken without a session, so nothing is claimed either.
    if (padControl) {
      padControl->screenshot(false);
      showToast(L"截图成功，请到云机相册中查看");
    }
  } else if (name == "screenshot_local") {
    if (padControl) {
      padControl->screenshot(true);
      showToast(L"截图成功，请到本地截图目录中查看");
    }
  } else if (name == "rotation") {
    // 1 - portrait swaps 0 and 1, which relies on portrait holding only these two values.
    turnAroundCentre([this] { setScreenMode(1 - portrait); });
  } else if (name == "shake") {
    if (padControl) padControl->shake();
  } else {
    runSharedTool(name);
  }
  // The page event names only some of the tools, some under names of their own.
  static const std::map<std::string, std::string> kEventLabels = {
      {"volume_up", "volUp"}, {"volume_down", "volDown"}, {"clipboard", "clipboard"}, {"screenshot", "screenshot"},
      {"rotation", "rotation"}, {"keyboard", "keyboard"},   {"upload", "upload"},       {"shake", "shake"},
      {"blow", "blow"},       {"adb", "adb"}};
  // volume_up is sent as volUp, while a name absent from the table, such as screenshot_local or
  // microphone, sends nothing.
  const auto label = kEventLabels.find(name);
  if (label != kEventLabels.end()) reportPageEvent("phone_play_action", {{"label", label->second}});
}

// The path only tells whether a file was saved. What opens is the screenshot folder, not the
// picture, and an empty path opens nothing.
void PadFormQir::onScreenShotCb(const std::string& path) {
  if (path.empty()) return;
  utils::openWithShell(utils::utf8ToWide(AppEnvironment::instance().screenshotDir().string()));
}

// Both flags start as off, so missing pad info or a claim held by another phone leaves them off.
// The claim has one owner for both devices, and its busy flags count here only when that owner is
// this phone.
void PadFormQir::refreshMediaFlags() {
  microphoneOn = false;
  cameraOn = false;
  if (!m_padInfo) return;
  const CaptureClaim::State claim = GlobalData::instance().captureClaim().state();
  const bool owner = claim.captureOwnerPadCode == m_padInfo->padCode;
  microphoneOn = owner && claim.microphoneBusy;
  cameraOn = owner && claim.cameraBusy;
}

void PadFormQir::initToolItems() {
  refreshMediaFlags();
  const CommonConfigInfo* config = GlobalData::instance().commonConfig().get();
  const std::vector<ToolItem> all = qiracoreToolItems(config && config->adbButtonSwitch == 1);
  const bool sideNavigation = StorageManager::instance().getInt("setting_guide_pos", 1) == 1;
  // The height, the display scale and the navigation setting decide how many tools fit. The
  // visible part fills the column below, the rest goes to the toolbar's popup.
  const ToolSplit split = splitToolItems(all, GetClientRect().GetHeight(), ui::DpiManager::GetInstance()->GetScale(),
                                         sideNavigation);
  toolbar.overflow() = split.overflow;
  ToolLook look;
  // Returns 1 or 0 for the four tools that act as switches and -1 for the others. Keyboard and
  // blow come from the stored settings, microphone and camera from the flags, so refreshMediaFlags
  // has to run before the column is filled.
  look.checkState = [this](const ToolItem& item) {
    StorageManager& storage = StorageManager::instance();
    if (item.name == "keyboard") return storage.getBool("open_keymap", false) ? 1 : 0;
    if (item.name == "blow") return storage.getBool("blow_status", false) ? 1 : 0;
    if (item.name == "microphone") return microphoneOn ? 1 : 0;
    if (item.name == "camera") return cameraOn ? 1 : 0;
    return -1;
  };
  look.image = plainToolImage;
  fillToolColumn(split.visible, L"kavo/tool_item.xml", look);
}

void PadFormQir::placeToolbar() { toolbar.place(); }

void PadFormQir::closeToolbar() { toolbar.close(); }

void PadFormQir::setToolChecked(const std::string& name, bool checked) {
  setToolItemChecked(ui::findControl<ui::Box>(this, L"box_tool1"), utils::utf8ToWide(name), checked);
}

// The new state is stored before the session hears of it, and also when there is no session. The
// tool column reads the stored blow_status, not blowOn, so a switch that skipped the storage would
// show the old state when the column is filled again.
void PadFormQir::toggleBlow() {
  blowOn = !blowOn;
  StorageManager::instance().setBool("blow_status", blowOn);
  if (padControl) padControl->setBlow(blowOn);
  placeToolbar();
}

void PadFormQir::toggleMicrophone() { toggleMedia(false); }

void PadFormQir::toggleCamera() { toggleMedia(true); }

// One path serves both devices; the camera argument selects the device list, the capture calls,
// the stream number (0 for camera, 1 for microphone) and the settings key.
void PadFormQir::toggleMedia(bool camera) {
  const std::string itemName = camera ? "camera" : "microphone";
  const std::vector<qiracore::DeviceInfo> devices =
      padControl ? (camera ? padControl->getVideoDevices() : padControl->getAudioDevices())
                 : std::vector<qiracore::DeviceInfo>();
  // The list is also empty when there is no session. The toast says that the device is still
  // initialising if the system has one, and otherwise that none was found; the item is then
  // unchecked.
  if (devices.empty()) {
    const bool present = camera ? utils::hasVideoCaptureDevice() : utils::hasAudioCaptureDevice();
    if (camera) showToast(present ? L"摄像头初始化中，请稍后重试" : L"未检测到摄像头");
    else showToast(present ? L"麦克风初始化中，请稍后重试" : L"未检测到麦克风");
    setToolChecked(itemName, false);
    return;
  }
  bool& on = camera ? cameraOn : microphoneOn;
  CaptureClaim& claim = GlobalData::instance().captureClaim();
  const std::string padCode = getPadCode();
  if (on) {
    if (padControl) {
      // The stream is withdrawn before its capture stops, the mirror of the start below, where
      // capture runs before the stream is published.
      padControl->unPublishStream(camera ? 0 : 1);
      if (camera) padControl->stopVideoCapture();
      else padControl->stopAudioCapture();
    }
    on = false;
    claim.dropDevice(padCode, camera);
  } else {
    const char* key = camera ? "camera_level" : "microphone_level";
    StorageManager& storage = StorageManager::instance();
    int index = storage.getInt(key, 0);
    // A stored index can outlast the device it pointed to. With 2 stored and two devices left, 2
    // is out of range, so the first device is used and 0 is stored for the next time.
    if (index < 0 || index >= static_cast<int>(devices.size())) {
      index = 0;
      storage.setInt(key, 0);
    }
    if (padControl) {
      if (camera) {
        // A refused microphone start returns before the publish, the flag and the claim, so
        // microphoneOn stays false and no other window sees the device as taken.
        padControl->startVideoCapture(index);
      } else if (!padControl->startAudioCapture(index)) {
        showToast(L"麦克风启动失败");
        setToolChecked(itemName, false);
        return;
      }
      padControl->publishStream(camera ? 0 : 1);
    }
    on = true;
    // The claim has to follow the flag: refreshMediaFlags rebuilds the flags from it, and an
    // unclaimed device would show as off after the next refill of the column.
    claim.claimDevice(padCode, camera);
  }
  setToolChecked(itemName, on);
}

void PadFormQir::openAdbPanel() {
  openSidePanel(0);
  reqPadAdb();
}

void PadFormQir::initAdbPanel() {
  bindCheck(L"chk_open_adb", [this] { reqOpenOnlineAdb(true); }, [this] { reqOpenOnlineAdb(false); });
  for (const wchar_t* name : {L"btn_copy_ip", L"btn_copy_passwd", L"btn_copy_address"}) {
    const std::wstring field = name;
    // The field name is captured by value because the handler runs long after the loop variable is
    // gone.
    bindClick(field, [this, field] { copyAdbField(field); });
  }
  // Until the first reply arrives the panel shows the text for a disabled ADB in each field.
  updateAdbPanel(false, "", "", "", "");
}

void PadFormQir::reqPadAdb() {
  Json::Value body;
  body["padCode"] = getPadCode();
  body["enabled"] = true;
  // The weak callbacks make a reply that comes after the window has closed do nothing. They are
  // called inside the posted task, so the window is touched on thread 0 and not on the HTTP
  // thread.
  auto reply = ToWeakCallback([this](Json::Value value) { onPadAdbReply(value); });
  auto failed = ToWeakCallback([this](int code, std::wstring message) { showRequestFailure(code, message); });
  postToolRequest(services, "/userEquipment/padAdb", body,
           [reply](const Json::Value& value) { nbase::PostTask(0, [reply, value] { reply(value); }); },
           [failed](int code, const std::wstring& message) {
             nbase::PostTask(0, [failed, code, message] { failed(code, message); });
           });
}

void PadFormQir::onPadAdbReply(const Json::Value& reply) {
  const Json::Value& data = jsonMember(reply, "data");
  // Only a real JSON true counts as enabled; a number such as 1 fails the isBool test and leaves
  // the panel disabled.
  adbState.enable = jsonBool(data, "enable") && jsonMember(data, "enable").isBool();
  adbState.command = jsonString(data, "command");
  adbState.key = jsonString(data, "key");
  adbState.adb = jsonString(data, "adb");
  updateAdbPanel(adbState.enable, adbState.command, adbState.key, adbState.adb, jsonString(data, "expireTime"));
}

void PadFormQir::reqOpenOnlineAdb(bool enabled) {
  Json::Value body;
  body["padCode"] = getPadCode();
  body["enabled"] = enabled;
  auto done = ToWeakCallback([this] { onOpenOnlineAdbReply(); });
  auto failed = ToWeakCallback([this](int code, std::wstring message) { showRequestFailure(code, message); });
  postToolRequest(services, "/userEquipment/openOnlineAdb", body, [done](const Json::Value&) { nbase::PostTask(0, done); },
           [failed](int code, const std::wstring& message) {
             nbase::PostTask(0, [failed, code, message] { failed(code, message); });
           });
}

// The reply to the switch is not used for display. After 500 ms the state is read again, so the
// panel shows what the server reports and not what was asked for.
void PadFormQir::onOpenOnlineAdbReply() {
  nbase::PostDelayedTask(1, ToWeakCallback([this] { reqPadAdb(); }), std::chrono::milliseconds(kAdbRereadDelayMs));
}

void PadFormQir::updateAdbPanel(bool enable, const std::string& command, const std::string& key, const std::string& adb,
                                const std::string& expireTime) {
  // The second argument keeps Selected from raising its event. With the event, showing a reply
  // would run the checkbox handler and send another switch request.
  if (auto* check = ui::findControl<ui::CheckBox>(this, L"chk_open_adb")) check->Selected(enable, false);
  const std::wstring notEnabled = ui::MutiLanguage::GetInstance()->GetStringViaID(kAdbNotEnabledTextId);
  auto show = [this](const wchar_t* name, const std::wstring& text) {
    if (auto* label = ui::findControl<ui::Label>(this, name)) label->SetText(text);
  };
  show(L"label_tunnel_ip", enable ? utils::utf8ToWide(command) : notEnabled);
  show(L"label_tunnel_passwd", enable ? utils::utf8ToWide(key) : notEnabled);
  // Only the label drops the "adb connect " prefix; copyAdbField copies the text as it was
  // received, ready to paste as a command.
  show(L"label_adb_address", enable ? utils::utf8ToWide(withoutAdbConnect(adb)) : notEnabled);
  show(L"label_adb_expire", enable ? utils::utf8ToWide(expireTime) : notEnabled);
}

// While ADB is disabled each button copies the same notice that the labels show. Any field other
// than the IP and password buttons takes the address.
void PadFormQir::copyAdbField(const std::wstring& field) {
  std::wstring text;
  if (!adbState.enable) {
    text = ui::MutiLanguage::GetInstance()->GetStringViaID(kAdbNotEnabledTextId);
  } else if (field == L"btn_copy_ip") {
    text = utils::utf8ToWide(adbState.command);
  } else if (field == L"btn_copy_passwd") {
    text = utils::utf8ToWide(adbState.key);
  } else {
    text = utils::utf8ToWide(adbState.adb);
  }
  win::SetClipboardText(text);
  showToast(L"已复制到剪切板");
}

void PadFormQir::showRequestFailure(int code, const std::wstring& message) {
  kavo::debug("PadFormQir::showRequestFailure code={}", code);
  nim_comp::ShowMsgBox(GetHWND(), nullptr, message, false, L"STRING_SYSTEM_TIPS", true, L"STRING_OK", true, L"", false);
}
