// Tools of the Volcano phone window: the tool column and its "more" popup, the tool actions,
// its side of the side panels, the quality menu, the delay badge, the phone's screenshots, the
// upload of files. UI thread.
#include <filesystem>

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/process_helpers.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "net/http_manager.h"
#include "net/upload_manager.h"
#include "phone/board_form.h"
#include "phone/pad_form_ve.h"
#include "phone/pad_view.h"
#include "phone/quality_menu.h"
#include "phone/ve_tool_items.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/components/file_dialog.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "session/pad_control_ve.h"
#include "telemetry/launch_state_tracker.h"
#include "video/d3d_renderer.h"
#include "video/video_box.h"

namespace {

constexpr int kAdbPage = 0;
constexpr int kShakeMs = 1800;

}  // namespace

// The column and the popup.

void PadFormVE::initToolItems() {
  VolcanoToolState state;
  state.openKeymap = StorageManager::instance().getBool("open_keymap", false);
  state.voiceActive = voiceActive;
  state.cameraOn = m_cameraOn;
  state.blowActive = blowActive;
  state.authorizeType = m_padInfo ? m_padInfo->authorizeType : 0;
  const ToolSplit split = volcanoToolSplit(volcanoToolItems(state), GetClientRect().GetHeight(),
                                           ui::DpiManager::GetInstance()->GetScale(), m_sideNavOffset > 0);
  m_morePopup.overflow() = split.overflow;
  ToolLook look;
  look.checkState = [](const ToolItem& item) { return item.checked ? 1 : 0; };
  look.image = &PadFormBase::toolIconPath;
  fillToolBox(ui::findControl<ui::Box>(this, L"box_tool1"), split.visible, L"kavo/tool_item_qv.xml", look,
              [this](ui::ButtonBox* sender) {
                const std::wstring name = sender->GetName();
                // The microphone and blow buttons show only the state the rebuilt list gives them.
                if (name != L"blow" && name != L"microphone") {
                  if (auto* logo = dynamic_cast<ui::CheckBox*>(sender->FindSubControl(L"img_logo"))) {
                    logo->Selected(!logo->IsSelected(), false);
                  }
                }
                onToolAction(name);
                return true;
              });
}

void PadFormVE::refreshToolBar() {
  nbase::PostTask(0, ToWeakCallback([this] {
                    initToolItems();
                    placeToolbar();
                  }));
}

void PadFormVE::placeToolbar() { m_morePopup.place(); }

void PadFormVE::setToolButtonChecked(const std::wstring& name, bool checked) {
  setToolItemChecked(ui::findControl<ui::Box>(this, L"box_tool1"), name, checked);
}

void PadFormVE::releaseToolsOnClose() {
  m_morePopup.close();
  // The window goes either way: a session that cannot stop the capture leaves no claim behind.
  CaptureClaim& claim = GlobalData::instance().captureClaim();
  if (voiceActive && !setMicrophoneSending(false)) {
    voiceActive = false;
    claim.dropDevice(getPadCode(), false);
  }
  if (m_cameraOn) {
    if (m_padControl) m_padControl->stopCamera();
    m_cameraOn = false;
    claim.dropDevice(getPadCode(), true);
  }
}

// Actions.

void PadFormVE::volumeUp() { if (m_padControl) m_padControl->volumeUp(); }

void PadFormVE::volumeDown() { if (m_padControl) m_padControl->volumeDown(); }

void PadFormVE::onToolAction(const std::wstring& action) {
  const std::string name = toolActionName(action);
  if (name == "screenshot_local" || name == "screenshot") {
    if (!m_padControl || m_padControl->screenshot(name == "screenshot" ? 1 : 0) < 0) {
      showToast(L"截图请求失败，请稍后重试");
    }
  } else if (name == "rotation") {
    turnAroundCentre([this] {
      portrait = 1 - portrait;
      if (m_padControl) {
        turnPhoneToWindow();
        m_padControl->setOrientationFlag(portrait, true);
      }
      setScreenMode(portrait);
    });
  } else if (name == "shake") {
    if (m_padControl) m_padControl->shake(kShakeMs);
  } else {
    runSharedTool(name);
  }
}

// Side panels: the key-map editor (page 1) and the ADB page (page 0).

void PadFormVE::onKeymapEditorOpening() {
  if (IsMaximized()) restoreWindow();
  cancelTouches();
}

// While the key map is edited, the renderer mirrors the picture into the panel's video box.
void PadFormVE::showPictureInPanel(bool inPanel) {
  if (!m_renderer) return;
  m_renderer->setFrameMirrorSink(inPanel ? ui::findControl<ui::VideoBoxEx>(this, L"videobox") : nullptr);
}

void PadFormVE::openAdbPanel() {
  openSidePanel(kAdbPage);
  if (m_adbPanel) m_adbPanel->onOpened();
}

// Quality menu.

void PadFormVE::showQualityMenu() {
  ::showQualityMenu(this, L"kavo/video_quality_menu_qv.xml", ToWeakCallback([this](int level) {
                      if (m_padControl) m_padControl->setVideoQuality(GetVolcanoLargeStreamProfileId(level));
                      showQualityLevel(level);
                    }));
}

// Delay badge, screenshots and uploads.

void PadFormVE::updateDelayBadge(int milliseconds) {
  // A delay measured before the cut says nothing about a stream that is down.
  if (m_streamInterrupted) return;
  ui::Control* image = FindControl(L"image_pad_delay");
  auto* label = ui::findControl<ui::Label>(this, L"label_pad_delay");
  if (!image || !label) return;
  const DelayBadge badge = delayBadgeOf(milliseconds);
  image->SetBkImage(badge.image);
  label->SetStateTextColor(ui::kControlStateNormal, badge.colour);
  label->SetText(std::to_wstring(milliseconds) + L"ms");
}

void PadFormVE::onScreenShotOnUi(const std::string& address) {
  if (address.empty()) {
    showToast(L"截图失败，未取得有效图片链接");
    return;
  }
  const std::filesystem::path folder = AppEnvironment::instance().screenshotDir();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::filesystem::path target = folder / (utils::wideToUtf8(utils::formatTimestampCompact()) + ".png");
  auto saved = ToWeakCallback([this](bool ok, const std::wstring& failure) { onCloudScreenshotSaved(ok, failure); });
  services.httpManager().http_download_image(
      address, target,
      [saved](const std::filesystem::path&) { nbase::PostTask(0, [saved] { saved(true, std::wstring()); }); },
      [saved](int, const std::wstring& message) { nbase::PostTask(0, [saved, message] { saved(false, message); }); },
      true, portrait == 0 ? 1 : 0);
}

void PadFormVE::onCloudScreenshotSaved(bool ok, const std::wstring& failure) {
  if (ok) showToast(L"截图保存成功，请到截图目录查看");
  else showToast(failure, 2500);
}
