// Geometry of the Volcano phone window: the size, orientation and position it opens with,
// the layout per orientation, maximise and restore, the tool column, rotation and the
// placement remembered in "config.ini", and the switch to the neighbouring device.
#include <algorithm>

#include "core/device_helpers.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "devices/phone_windows.h"
#include "phone/pad_form_ve.h"
#include "phone/pad_view.h"
#include "phone/window_config.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/backend.h"
#include "platform/kit/box.h"
#include "platform/kit/components/toast.h"
#include "platform/kit/global_manager.h"
#include "session/pad_control_ve.h"
#include "telemetry/launch_state_tracker.h"
#include "video/d3d_renderer.h"
#include "video/video_box.h"

namespace {

constexpr int kTitleBar = 40;
constexpr int kToolColumn = 42;
constexpr int kSidePanel = 300;
constexpr int kSmallestSide = 149;

}  // namespace

std::pair<int, int> PadFormVE::presetVideoSize(int index, int customWidth) {
  if (index == 3) {
    const int width = std::clamp(customWidth, 160, 999);
    return {width, heightForWidth(width, true)};
  }
  static const std::pair<int, int> kPresets[] = {{kSmallestSide, 264}, {320, 568}, {480, 853}};
  // An index outside the table (a hand-edited settings file) falls back to the default size.
  return kPresets[index >= 0 && index <= 2 ? index : 2];
}

int PadFormVE::sideAllowance() const {
  if (m_sidePanelOpen) return kSidePanel;
  return m_toolBarHidden ? 0 : kToolColumn;
}

int PadFormVE::dpiPercent() const {
  const int scale = ui::DpiManager::GetInstance()->GetScale();
  return scale > 0 ? scale : 100;
}

int PadFormVE::scaled(int value) const { return ui::DpiManager::GetInstance()->ScaleInt(value); }

int PadFormVE::unscaled(int value) const { return value * 100 / dpiPercent(); }

int PadFormVE::workAreaHeight() const {
  const int height = ui::GetBackend().GetWorkArea(IsWindow() ? GetPos() : ui::UiRect()).GetHeight();
  const int percent = dpiPercent();
  return percent == 100 ? height : static_cast<int>(static_cast<float>(height) / (static_cast<float>(percent) / 100.0f));
}

void PadFormVE::readOpeningSize() {
  StorageManager& storage = StorageManager::instance();
  const int sizeIndex = storage.getInt("window_size", 2);
  const auto preset = presetVideoSize(sizeIndex, storage.getInt("window_custom_width", 320));
  std::tie(m_videoWidth, m_videoHeight) = preset;
  if (storage.getInt("window_modify_size", 1) != 0 || !m_padInfo) return;
  const std::string section = m_padInfo->openedBySwitch ? m_padInfo->switchSourcePadCode : m_padInfo->padCode;
  const std::wstring x = readPhoneWindowConfig(section, L"x"), y = readPhoneWindowConfig(section, L"y");
  const std::wstring w = readPhoneWindowConfig(section, L"w"), h = readPhoneWindowConfig(section, L"h");
  if (x.empty() || y.empty() || w.empty() || h.empty()) return;
  m_videoWidth = parseConfigDecimal(w);
  m_videoHeight = parseConfigDecimal(h);
  if (sizeIndex == 3 && m_videoWidth >= 160 && m_videoWidth <= 999) storage.setInt("window_custom_width", m_videoWidth);
  if (m_videoWidth < 100 || m_videoHeight < 100) std::tie(m_videoWidth, m_videoHeight) = preset;
}

int PadFormVE::openingOrientation() const {
  const int direction = StorageManager::instance().getInt("screen_direction", 0);
  if (direction == 1) return 0;
  if (direction == 2) return 1;
  if (m_padInfo && m_padInfo->openedBySwitch) return m_padInfo->switchOrientation;
  return m_portrait;
}

void PadFormVE::decideOpeningPosition(int orientation) {
  hasLoadedPosition = false;
  const int mode = StorageManager::instance().getInt("window_position", 0);
  const auto takeSwitchPosition = [this] {
    m_posX = m_padInfo->switchWindowLeft;
    m_posY = m_padInfo->switchWindowTop;
    hasLoadedPosition = true;
    m_padInfo->switchWindowLeft = -1;
    m_padInfo->switchWindowTop = -1;
    m_padInfo->hasSwitchWindowPos = false;
    m_padInfo->windowPosApplied = true;
  };
  const bool switched = m_padInfo->openedBySwitch && m_padInfo->hasSwitchWindowPos;
  if (mode != 2 && switched) takeSwitchPosition();
  if (mode == 2) {
    if (switched) {
      takeSwitchPosition();
    } else {
      const std::wstring x = readPhoneWindowConfig(m_padInfo->padCode, L"x");
      const std::wstring y = readPhoneWindowConfig(m_padInfo->padCode, L"y");
      if (!x.empty() && !y.empty()) {
        const int left = parseConfigDecimal(x), top = parseConfigDecimal(y);
        const bool upright = orientation == 1;
        const ui::UiRect rect(left, top, left + (upright ? m_videoWidth : m_videoHeight) + kToolColumn,
                              top + m_extraHeight + (upright ? m_videoHeight : m_videoWidth));
        if (ui::GetBackend().GetMonitorRect(rect).Intersects(rect)) {
          m_posX = left;
          m_posY = top;
          hasLoadedPosition = true;
        }
      }
    }
  }
  if (mode == 1) cascadePosition(orientation);
}

bool PadFormVE::cascadePosition(int orientation) {
  const bool upright = orientation == 1;
  const CascadeSpot spot = cascadeSpot((upright ? m_videoWidth : m_videoHeight) + kToolColumn,
                                       m_extraHeight + (upright ? m_videoHeight : m_videoWidth));
  if (!spot.found) {
    kavo::info("[WindowPos] cascade: no lastPadWindow (first or all at 0,0). padWindowCount={} skippedRect00={} "
               "hasLoadedPosition=0",
               spot.seen, spot.skipped);
    return false;
  }
  m_posX = spot.x;
  m_posY = spot.y;
  hasLoadedPosition = true;
  kavo::info("[WindowPos] cascade: found lastPad rect=({},{},{},{}), final m_posX={} m_posY={} hasLoadedPosition=1",
             spot.after.left, spot.after.top, spot.after.right, spot.after.bottom, m_posX, m_posY);
  return true;
}

void PadFormVE::setVideoBoxFixed(int width, int height) {
  if (!m_videoBox) return;
  if (width < 0) {
    m_videoBox->SetFixedWidth(ui::DUI_LENGTH_STRETCH, true, false);
    m_videoBox->SetFixedHeight(ui::DUI_LENGTH_STRETCH, false);
    return;
  }
  m_videoBox->SetFixedWidth(width);
  m_videoBox->SetFixedHeight(height);
}

void PadFormVE::applyOrientation(int portrait) {
  m_portrait = portrait;
  const bool upright = portrait == 1;
  const int side = sideAllowance();
  const int workHeight = workAreaHeight();
  if (upright) {
    SetMinInfo(side + kSmallestSide, 264 + m_extraHeight);
  } else {
    SetMinInfo(264 + side, kSmallestSide + m_extraHeight);
  }
  if (IsMaximized()) {
    setVideoBoxFixed(widthForHeight(workHeight - m_extraHeight, upright), workHeight - m_extraHeight);
    showSideBoxes(true);
  } else {
    SetMaxInfo(widthForHeight(workHeight - m_extraHeight, upright) + side, workHeight);
    if (upright) {
      Resize(m_videoWidth + side, m_videoHeight + m_extraHeight);
    } else {
      Resize(m_videoHeight + side, m_videoWidth + m_extraHeight);
    }
    keepInsideWorkArea();
    setVideoBoxFixed(-1, -1);
    showSideBoxes(false);
  }
  if (m_renderer) m_renderer->setRotation(upright ? 0 : 270);
  if (m_videoBox) m_videoBox->setRotation(m_portrait);
  if (m_padControl) m_padControl->setOrientationFlag(m_portrait, true);
  layoutVideo();
}

void PadFormVE::layoutVideo() {
  if (!m_videoBox || !m_padView || !m_padView->IsWindow() || !IsWindow() || IsMinimized()) return;
  const ui::UiRect client = GetClientRect();
  const int percent = dpiPercent();
  const int aw = client.GetWidth() * 100 / percent - sideAllowance();
  const int ah = client.GetHeight() * 100 / percent - m_extraHeight;
  if (aw <= 0 || ah <= 0) return;
  const bool maximized = IsMaximized();
  const int w = maximized ? std::min(aw, widthForHeight(ah, m_portrait == 1)) : aw;
  const int x = (aw - w) / 2;
  if (maximized) setVideoBoxFixed(w, ah);
  else setVideoBoxFixed(-1, -1);
  // The overlay is a window of its own on the screen, laid over the picture: it takes screen
  // coordinates and follows this window wherever it moves.
  const ui::UiRect window = GetPos();
  const int left = window.left + scaled(x), top = window.top + scaled(kTitleBar);
  m_padView->SetPos(ui::UiRect(left, top, left + scaled(w), top + scaled(ah)), false, SWP_NOZORDER | SWP_NOACTIVATE);
  if (m_renderer) m_renderer->setViewSize(w, ah);
}

void PadFormVE::turnPhoneToWindow() {
  if (!m_padControl) return;
  const bool phoneUpright = m_padControl->isPortrait() == 1;
  const bool windowUpright = m_portrait == 1;
  int degrees = 0;
  if (phoneUpright != windowUpright) degrees = windowUpright ? 90 : 270;
  m_padControl->setRotation(degrees);
}

void PadFormVE::maximizeWindow() {
  m_orientationAtMaximize = m_portrait;
  SetMaxInfo(0, 0);
  if (auto* button = FindControl(L"btn_max")) button->SetVisible(false);
  if (auto* button = FindControl(L"btn_restore")) button->SetVisible(true);
  SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  const int workHeight = workAreaHeight();
  setVideoBoxFixed(widthForHeight(workHeight - m_extraHeight, m_portrait == 1), workHeight - m_extraHeight);
  showSideBoxes(true);
  layoutVideo();
}

void PadFormVE::restoreWindow() {
  if (m_portrait != m_orientationAtMaximize) {
    applyOrientation(m_orientationAtMaximize);
    turnPhoneToWindow();
  }
  const int workHeight = workAreaHeight();
  SetMaxInfo(widthForHeight(workHeight - m_extraHeight, m_portrait == 1) + sideAllowance(), workHeight);
  if (auto* button = FindControl(L"btn_max")) button->SetVisible(true);
  if (auto* button = FindControl(L"btn_restore")) button->SetVisible(false);
  SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
  if (m_portrait == 1) {
    Resize(m_videoWidth + sideAllowance(), m_videoHeight + m_extraHeight);
  } else {
    Resize(m_videoHeight + sideAllowance(), m_videoWidth + m_extraHeight);
  }
  keepInsideWorkArea();
  showSideBoxes(false);
  setVideoBoxFixed(-1, -1);
  layoutVideo();
}

void PadFormVE::hideToolBar() {
  if (auto* button = FindControl(L"btn_pad_show")) button->SetVisible(true);
  if (auto* button = FindControl(L"btn_pad_hide")) button->SetVisible(false);
  if (auto* box = FindControl(L"box_tool")) box->SetVisible(false);
  m_toolBarHidden = true;
  resizeForToolBar(-kToolColumn);
}

void PadFormVE::showToolBar() {
  if (auto* button = FindControl(L"btn_pad_show")) button->SetVisible(false);
  if (auto* button = FindControl(L"btn_pad_hide")) button->SetVisible(true);
  if (auto* box = FindControl(L"box_tool")) box->SetVisible(true);
  m_toolBarHidden = false;
  resizeForToolBar(kToolColumn);
}

void PadFormVE::resizeForToolBar(int delta) {
  if (!IsWindow()) return;
  if (!IsMaximized() && !IsMinimized()) {
    const int d = delta * dpiPercent() / 100;
    const ui::UiSize minSize = GetMinInfo(), maxSize = GetMaxInfo();
    if (minSize.cx > 0) SetMinInfo(std::max(1, static_cast<int>(minSize.cx) + d), minSize.cy);
    if (maxSize.cx > 0) SetMaxInfo(std::max(1, static_cast<int>(maxSize.cx) + d), maxSize.cy);
    const ui::UiRect rect = GetPos();
    Resize(rect.GetWidth() + d, rect.GetHeight(), false);
    keepInsideWorkArea();
  }
  const ui::UiRect client = GetClientRect();
  SendMessage(WM_SIZE, IsMaximized() ? SIZE_MAXIMIZED : SIZE_RESTORED,
              MAKELPARAM(client.GetWidth(), client.GetHeight()));
}

void PadFormVE::onScreenRotation(int degrees) {
  // The session reports on the engine's thread.
  nbase::PostTask(0, ToWeakCallback([this, degrees] {
    if (!IsWindow() || StorageManager::instance().getInt("screen_direction", 0) != 0) return;
    int portrait = -1;
    if (degrees == 0 || degrees == 180) portrait = 1;
    else if (degrees == 90 || degrees == 270) portrait = 0;
    if (portrait < 0) return;
    const ui::UiRect rect = GetPos();
    const int centreX = (rect.left + rect.right) / 2, centreY = (rect.top + rect.bottom) / 2;
    applyOrientation(portrait);
    moveCenteredOn(centreX, centreY);
  }));
}

void PadFormVE::updateVideoHeight() {
  if (m_padInfo && m_padInfo->hasResolution && m_videoWidth > 0) m_videoHeight = heightForWidth(m_videoWidth, true);
}

void PadFormVE::refitAfterResolution() {
  if (!m_padInfo || !m_padInfo->hasResolution || !IsWindow()) return;
  updateVideoHeight();
  applyOrientation(m_portrait);
  if (m_renderer) m_renderer->onWindowResized();
}

void PadFormVE::saveWindowPosition() {
  if (!m_padInfo || StorageManager::instance().getInt("window_position", 0) != 2) return;
  if (m_padInfo->windowPosApplied) {
    m_padInfo->windowPosApplied = false;
    return;
  }
  if (!m_lastRect.valid) return;
  const std::string& section = m_padInfo->padCode;
  writePhoneWindowConfig(section, L"x", std::to_wstring(m_lastRect.x));
  writePhoneWindowConfig(section, L"y", std::to_wstring(m_lastRect.y));
  writePhoneWindowConfig(section, L"w", std::to_wstring(m_lastRect.w));
  writePhoneWindowConfig(section, L"h", std::to_wstring(m_lastRect.h));
}

void PadFormVE::noteGeometry() {
  if (!IsWindow() || IsMinimized()) return;
  const bool upright = m_portrait == 1;
  if (IsMaximized()) {
    const int fw = m_videoBox ? unscaled(m_videoBox->GetFixedWidth()) : 0;
    const int fh = m_videoBox ? unscaled(m_videoBox->GetFixedHeight()) : 0;
    m_lastRect = {true, 0, 0, upright ? fw : fh, upright ? fh : fw};
    return;
  }
  const ui::UiRect rect = GetPos();
  const int vw = rect.GetWidth() * 100 / dpiPercent() - sideAllowance();
  const int vh = rect.GetHeight() * 100 / dpiPercent() - m_extraHeight;
  m_lastRect = {true, rect.left, rect.top, upright ? vw : vh, upright ? vh : vw};
}

void PadFormVE::below() { switchTo(false); }

void PadFormVE::upper() { switchTo(true); }

void PadFormVE::switchTo(bool previous) {
  LaunchStateTracker::instance().setFunctionPoint(previous ? "PC_CLICK_CLOUD_MACHINE_PREV_DEVICE"
                                                           : "PC_CLICK_CLOUD_MACHINE_NEXT_DEVICE");
  auto& view = GlobalData::instance().viewState();
  if (view && view->syncRunning == 1) {
    showToast(L"同步操作过程中，不支持该功能");
    return;
  }
  if (!previous) kavo::info("############ below input");
  if (!m_padInfo) return;
  const int equipmentId = m_padInfo->equipmentId;
  const auto notify = [equipmentId](const std::wstring& text) {
    EventBus<int, std::wstring, int>::instance().post("EVENT_UPLOAD_UPDATE", equipmentId, text, 2000);
  };
  const auto control = utils::findAdjacentPadControl(m_padInfo, previous);
  const auto target = utils::findAdjacentPadInfo(m_padInfo, previous);
  if (!control || !target) {
    notify(L"切换异常，未找到当前设备");
    return;
  }
  if (target->padCode == m_padInfo->padCode) {
    notify(previous ? L"已是第一台" : L"已是最后一台");
    return;
  }
  target->switchSourcePadCode = m_padInfo->padCode;
  target->openedBySwitch = true;
  target->pinnedOnTop = m_padInfo->pinnedOnTop;
  target->qualityLevel = m_padInfo->qualityLevel;
  target->switchOrientation = m_portrait;
  if (IsWindow()) {
    const ui::UiRect rect = GetPos();
    target->switchWindowLeft = rect.left;
    target->switchWindowTop = rect.top;
    target->hasSwitchWindowPos = true;
  } else {
    target->switchWindowLeft = -1;
    target->switchWindowTop = -1;
    target->hasSwitchWindowPos = false;
  }
  Close(1);
  // The target's window opens once this one is gone; this window keeps its own record to the end,
  // so its sync-master note stays its own.
  m_switchContinuation = [target] {
    target->largeWindowOpen = true;
    openPhoneWindowBySupplier(target);
  };
}
