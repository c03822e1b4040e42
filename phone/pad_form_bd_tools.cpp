// Tools of the Baidu phone window: tool actions, the tool column and its popup, uploads, blow
// (the PC's microphone and camera through the window's media sender), the quality menu, the
// delay badge, and the controls the input and tools bind when the window opens. The cloud
// screenshot is pad_form_bd_screenshot.cpp. UI thread, except the media sender's deliveries.
#include "core/app_environment.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/process_helpers.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "net/upload_manager.h"
#include "phone/board_form.h"
#include "phone/pad_form_bd.h"
#include "phone/quality_menu.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/components/file_dialog.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "session/pad_control_bd.h"
#include "telemetry/launch_state_tracker.h"

namespace {

constexpr int kBlowCameraIndex = 0, kBlowCameraWidth = 1280, kBlowCameraHeight = 720;
constexpr int kBlowSampleRate = 44100, kBlowChannels = 2;

}  // namespace

void PadFormBD::initInputAndTools() {
  sideNavigation = StorageManager::instance().getInt("setting_guide_pos", 1) == 1;
  if (auto* check = ui::findControl<ui::CheckBox>(this, L"chk_open_keyboard")) {
    // The stored state is put on the box before its handlers are bound, so restoring it does not
    // run onKeymapSwitch.
    check->Selected(StorageManager::instance().getBool("open_keymap", false), false);
  }
  bindCheck(L"chk_open_keyboard", [this] { onKeymapSwitch(true); }, [this] { onKeymapSwitch(false); });
  bindKeymapEditor();
  bindRecordingIcons();
}

// The recording bar's state icons click the button they stand for, when it can be clicked.
void PadFormBD::bindRecordingIcons() {
  // Gives null for a button that is missing, hidden or disabled, and the icon's click then does
  // nothing.
  auto clickable = [this](const wchar_t* name) -> ui::Control* {
    ui::Control* button = FindControl(name);
    return button && button->IsVisible() && button->IsEnabled() ? button : nullptr;
  };
  // The target is a function and not a control, because it must be looked up at click time: which
  // button is visible changes during a recording.
  auto bindIcon = [this](const wchar_t* icon, std::function<ui::Control*()> target) {
    if (ui::Control* c = FindControl(icon)) {
      c->AttachClick(ToWeakCallback([target](ui::EventArgs*) {
        if (ui::Control* button = target()) button->SendEvent(ui::kEventClick);
        return true;
      }));
    }
  };
  // One icon stands for two buttons: continue while that one is visible, otherwise start.
  bindIcon(L"macro_running_play", [this, clickable]() -> ui::Control* {
    ui::Control* resume = FindControl(L"btn_continue_recording");
    return clickable(resume && resume->IsVisible() ? L"btn_continue_recording" : L"btn_strat_recording");
  });
  bindIcon(L"macro_running_stop", [clickable] { return clickable(L"btn_pause_recording"); });
  bindIcon(L"macro_running_end", [clickable] { return clickable(L"btn_stop_recording"); });
}

// The synchronised devices are adjusted even when this window has no session yet.
void PadFormBD::volumeUp() {
  if (padControl) padControl->volumeUp();
  volumeUpSyncPads();
}

void PadFormBD::volumeDown() {
  if (padControl) padControl->volumeDown();
  volumeDownSyncPads();
}

void PadFormBD::onToolAction(const std::wstring& action) {
  const std::string name = toolActionName(action);
  if (name == "screenshot_local") {
    requestScreenshot();
  } else if (name == "rotation") {
    // portrait is 0 or 1, so 1 - portrait switches to the other orientation.
    turnAroundCentre([this] { setScreenMode(1 - portrait); });
  } else {
    runSharedTool(name);
  }
}

// Tool column and popup.

void PadFormBD::initToolItems() {
  // Runs again on each layout, because the window height and the display scale decide how many
  // tools fit. The rest goes into the toolbar's popup. Without a device record, authorizeType 1 is
  // assumed.
  const std::vector<ToolItem> all = baiduToolItems(m_padInfo ? m_padInfo->authorizeType : 1);
  const ToolSplit split = splitToolItems(all, GetClientRect().GetHeight(), ui::DpiManager::GetInstance()->GetScale(),
                                         sideNavigation);
  toolbar.overflow() = split.overflow;
  ToolLook look;
  look.checkState = [](const ToolItem& item) {
    StorageManager& storage = StorageManager::instance();
    if (item.name == "keyboard") return storage.getBool("open_keymap", false) ? 1 : 0;
    if (item.name == "blow") return storage.getBool("blow_status", false) ? 1 : 0;
    // -1 marks a tool without an on/off state; only "keyboard" and "blow" show 1 or 0, read from
    // storage.
    return -1;
  };
  look.image = &PadFormBase::toolIconPath;
  fillToolColumn(split.visible, L"kavo/tool_item_qv.xml", look);
}

void PadFormBD::placeToolbar() { toolbar.place(); }

void PadFormBD::onLaidOut() {
  // The split has to come first, since it fills the overflow list the toolbar works with when it
  // is placed.
  initToolItems();
  placeToolbar();
}

void PadFormBD::closeToolbar() { toolbar.close(); }

// Blow: the PC's microphone and camera to the phone.

void PadFormBD::toggleBlow() {
  StorageManager& storage = StorageManager::instance();
  if (blowOn) {
    blowOn = false;
    storage.setBool("blow_status", false);
    if (mediaSender) mediaSender->stop();
  } else if (startMediaSender()) {
    blowOn = true;
    storage.setBool("blow_status", true);
  } else {
    // A sender that did not start sends nothing: the switch shows that, and the notice why.
    storage.setBool("blow_status", false);
    const std::string why = mediaSender ? mediaSender->getLastError() : std::string();
    showToast(why.empty() ? L"吹一吹无法开启：麦克风或摄像头无法启动" : L"吹一吹无法开启：" + utils::utf8ToWide(why), 3000);
  }
  placeToolbar();
  // The column is not refilled here, so the mark on an existing button is set by hand. If the box
  // holds no blow button, nothing changes.
  if (auto* box = ui::findControl<ui::Box>(this, L"box_tool1")) {
    for (ui::Control* child : box->items()) {
      auto* button = dynamic_cast<ui::Box*>(child);
      if (!button || button->GetName() != L"blow") continue;
      if (auto* logo = dynamic_cast<ui::CheckBox*>(button->FindSubControl(L"img_logo"))) logo->Selected(blowOn, false);
    }
  }
}

bool PadFormBD::startMediaSender() {
  if (!mediaSender) return false;
  if (!mediaSender->init(kBlowCameraIndex, kBlowCameraWidth, kBlowCameraHeight, kBlowSampleRate, kBlowChannels)) {
    kavo::info("音视频设备初始化失败");
    return false;
  }
  // Session and receiver are set before start(), since the capture threads may deliver as soon as
  // the sender runs.
  syncMediaSession();
  mediaSender->setExternalSender(this);
  if (!mediaSender->start()) {
    kavo::info("发送音频失败");
    return false;
  }
  return true;
}

void PadFormBD::setMediaSenderForTesting(std::unique_ptr<CloudPhoneSender> sender) {
  if (mediaSender) mediaSender->stop();
  mediaSender = std::move(sender);
}

// Publishes the UI thread's padControl for the capture threads. It has to run again after
// padControl is replaced, or deliveries keep going to the old session, which this pointer also
// keeps alive.
void PadFormBD::syncMediaSession() {
  std::lock_guard<std::mutex> hold(mediaSessionLock);
  mediaSession = padControl;
}

// Returns a shared pointer of its own, so the session lives through a send even if the UI thread
// replaces it meanwhile, and the lock is not held while sending.
std::shared_ptr<PadControlBD> PadFormBD::currentMediaSession() const {
  std::lock_guard<std::mutex> hold(mediaSessionLock);
  return mediaSession;
}

// Capture threads: the session is read through its own lock, since the UI thread may replace it.
int PadFormBD::sendAudioData(int kind, const char* data, int length) {
  return sendMediaData(false, kind, data, length);
}

int PadFormBD::sendVideoData(int kind, const char* data, int length) {
  return sendMediaData(true, kind, data, length);
}

// -1 is returned only for a null or empty block. A block arriving without a session is dropped and
// still answers 0, and the result of the send itself is not passed on.
int PadFormBD::sendMediaData(bool video, int kind, const char* data, int length) {
  if (!data || length <= 0) {
    kavo::error(video ? "无效的视频数据" : "无效的音频数据");
    return -1;
  }
  auto session = currentMediaSession();
  if (session && video) session->sendVideo(kind, data, length);
  else if (session) session->sendAudio(kind, data, length);
  return 0;
}

// Quality menu and delay badge.

void PadFormBD::showQualityMenu() {
  ::showQualityMenu(this, L"kavo/video_quality_menu_qv.xml", ToWeakCallback([this](int level) {
                      // Bound weakly, so a choice made after the window has gone does nothing.
                      // Without a session the level is still noted in the device's record.
                      if (padControl) padControl->setVideoLevel(level);
                      updateQualityButton(level);
                    }));
}

void PadFormBD::updateQualityButton(int level) {
  if (auto* button = ui::findControl<ui::Label>(this, L"btn_quality")) button->SetText(baiduQualityName(level));
  // start() reads this level back when the device is opened by switching. The stored default
  // "quality_level" is not changed here.
  if (m_padInfo) m_padInfo->qualityLevel = level;
}

void PadFormBD::onDelayTimeCb(int milliseconds) {
  // The badge is changed in a UI-thread task, and streamDown is tested only when that task runs,
  // so an error in between still counts.
  nbase::PostTask(0, ToWeakCallback([this, milliseconds] { updateDelayBadge(milliseconds); }));
}

void PadFormBD::updateDelayBadge(int milliseconds) {
  // A delay measured before the error says nothing about a stream that is down.
  if (streamDown) return;
  auto* image = FindControl(L"image_pad_delay");
  auto* label = ui::findControl<ui::Label>(this, L"label_pad_delay");
  if (!image || !label) return;
  const wchar_t* colour = L"delay_yellow";
  const wchar_t* icon = L"qv_icons/stream_signal_yellow.svg";
  // Below 90 ms is green, 90 to 149 stays yellow, and 150 and above is red: 89 is green, 90
  // yellow, 150 red.
  if (milliseconds < 90) {
    colour = L"delay_green";
    icon = L"qv_icons/stream_signal_green.svg";
  } else if (milliseconds >= 150) {
    colour = L"delay_red";
    icon = L"qv_icons/stream_signal_red.svg";
  }
  image->SetBkImage(icon);
  label->SetStateTextColor(ui::kControlStateNormal, colour);
  label->SetText(std::to_wstring(milliseconds) + L"ms");
}

void PadFormBD::clearDelayBadge() {
  auto* image = FindControl(L"image_pad_delay");
  auto* label = ui::findControl<ui::Label>(this, L"label_pad_delay");
  if (!image || !label) return;
  image->SetBkImage(L"");
  label->SetText(L"");
}
