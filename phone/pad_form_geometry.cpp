// Geometry of the Qiracore phone window: the size, orientation and position it opens with, the
// video area's proportions while the user sizes or zooms it, rotation, maximise and restore, the
// side panels, and the placement remembered in "config.ini".
#include <algorithm>
#include <cwchar>

#include "core/app_environment.h"
#include "core/file_helpers.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "phone/pad_form_qir.h"
#include "phone/pad_view.h"
#include "phone/window_config.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/backend.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/win/key_state.h"
#include "platform/win/virtual_keys.h"
#include "session/pad_control_qir.h"
#include "video/video_box_qir.h"
#include "video/video_renderer_qir.h"

namespace {

constexpr int kQirTitleBar = 40;
constexpr int kQirNavBar = 40;
constexpr int kQirMacroBar = 15;
constexpr int kQirLocalInput = 40;
constexpr int kQirToolColumn = 42;
constexpr int kQirExtraPanel = 240;

}  // namespace

int PadFormQir::scaled(int value) const { return ui::DpiManager::GetInstance()->ScaleInt(value); }

int PadFormQir::unscaled(int value) const {
  const int scale = ui::DpiManager::GetInstance()->GetScale();
  return scale > 0 ? value * 100 / scale : value;
}

int PadFormQir::workAreaHeight() const {
  return unscaled(ui::GetBackend().GetWorkArea(IsWindow() ? GetPos() : ui::UiRect()).GetHeight());
}

int PadFormQir::sideColumnWidth() const {
  if (extraPanelOpen) return kQirExtraPanel;
  return boxTool && boxTool->IsVisible() ? kQirToolColumn : 0;
}

int PadFormQir::chromeHeight() const {
  int chrome = kQirTitleBar;
  if (StorageManager::instance().getInt("setting_guide_pos", 1) != 1) chrome += kQirNavBar;
  if ((vboxMacroRecording && vboxMacroRecording->IsVisible()) || (m_padInfo && m_padInfo->macroRecording)) {
    chrome += kQirMacroBar;
  }
  if (boxLocalInput && boxLocalInput->IsVisible()) chrome += kQirLocalInput;
  return chrome;
}

void PadFormQir::decideOpeningSize() {
  std::tie(videoWidth, videoHeight) = configuredVideoSize({160, 284});
  if (StorageManager::instance().getInt("window_modify_size", 1) == 0 && m_padInfo) {
    const std::string& padCode = m_padInfo->padCode;
    const std::wstring x = readPhoneWindowConfig(padCode, L"x"), y = readPhoneWindowConfig(padCode, L"y");
    const std::wstring w = readPhoneWindowConfig(padCode, L"w"), h = readPhoneWindowConfig(padCode, L"h");
    if (!x.empty() && !y.empty() && !w.empty() && !h.empty()) {
      const int width = parseConfigDecimal(w), height = parseConfigDecimal(h);
      if (width >= 100 && height >= 100) {
        videoWidth = width;
        videoHeight = height;
      }
    }
  }
  if (m_padInfo && m_padInfo->hasResolution && videoWidth > 0) videoHeight = heightForWidth(videoWidth, true);
}

int PadFormQir::decideOpeningOrientation() const {
  const int direction = StorageManager::instance().getInt("screen_direction", 0);
  if (direction == 1) return 0;
  if (direction == 2) return 1;
  if (m_padInfo && m_padInfo->openedBySwitch) return m_padInfo->switchOrientation;
  return portrait;
}

void PadFormQir::decideOpeningPosition(int orientation) {
  hasLoadedPosition = false;
  const int mode = StorageManager::instance().getInt("window_position", 0);
  if (m_padInfo && m_padInfo->openedBySwitch && m_padInfo->hasSwitchWindowPos) {
    m_posX = m_padInfo->switchWindowLeft;
    m_posY = m_padInfo->switchWindowTop;
    hasLoadedPosition = true;
    m_padInfo->switchWindowLeft = -1;
    m_padInfo->switchWindowTop = -1;
    m_padInfo->hasSwitchWindowPos = false;
    m_padInfo->windowPosApplied = true;
  } else if (mode == 2 && m_padInfo) {
    const std::wstring x = readPhoneWindowConfig(m_padInfo->padCode, L"x"), y = readPhoneWindowConfig(m_padInfo->padCode, L"y");
    if (!x.empty() && !y.empty()) {
      const int left = parseConfigDecimal(x), top = parseConfigDecimal(y);
      const bool upright = orientation == 1;
      const ui::UiRect rect(left, top, left + (upright ? videoWidth : videoHeight) + kQirToolColumn,
                            top + (upright ? videoHeight : videoWidth) + chromeHeight());
      if (ui::GetBackend().GetMonitorRect(rect).Intersects(rect)) {
        m_posX = left;
        m_posY = top;
        hasLoadedPosition = true;
      }
    }
  }
  if (mode == 1) cascadePosition(orientation);
}

bool PadFormQir::cascadePosition(int orientation) {
  const bool upright = orientation == 1;
  const CascadeSpot spot = cascadeSpot((upright ? videoWidth : videoHeight) + kQirToolColumn,
                                       (upright ? videoHeight : videoWidth) + chromeHeight());
  if (!spot.found) return false;
  m_posX = spot.x;
  m_posY = spot.y;
  hasLoadedPosition = true;
  return true;
}

void PadFormQir::setVideoBoxFixed(bool fixed) {
  if (!videoView) return;
  if (fixed) {
    const int height = workAreaHeight() - chromeHeight();
    videoView->SetFixedWidth(widthForHeight(height, portrait == 1));
    videoView->SetFixedHeight(height);
  } else {
    videoView->SetFixedWidth(ui::DUI_LENGTH_STRETCH, true, false);
    videoView->SetFixedHeight(ui::DUI_LENGTH_STRETCH, false);
  }
}

void PadFormQir::setScreenMode(int portraitFlag) {
  const bool changed = portrait != portraitFlag;
  portrait = portraitFlag;
  kavo::debug("PadFormQir::setScreenMode {}", portraitFlag);
  if (changed) loadKeymapConfig();

  const bool upright = portrait == 1;
  const int side = sideColumnWidth(), chrome = chromeHeight();
  const int workHeight = workAreaHeight();
  if (upright) {
    SetMinInfo(160 + side, heightForWidth(160, true) + chrome);
  } else {
    SetMinInfo(widthForHeight(160, false) + side, 160 + chrome);
  }
  if (IsMaximized()) {
    setVideoBoxFixed(true);
    showSideBoxes(true);
  } else {
    SetMaxInfo(widthForHeight(workHeight - chrome, upright) + side, workHeight);
    Resize((upright ? videoWidth : videoHeight) + side, (upright ? videoHeight : videoWidth) + chrome);
    keepInsideWorkArea();
    setVideoBoxFixed(false);
    showSideBoxes(false);
  }
  if (renderer) renderer->setRotation(upright ? 0 : 270);
  if (auto* box = dynamic_cast<ui::VideoBoxQir*>(videoView)) box->setPortrait(portrait);
}

void PadFormQir::onScreenRotation(int degrees) {
  // The session reports from the library's thread.
  nbase::PostTask(0, ToWeakCallback([this, degrees] {
    if (!IsWindow() || StorageManager::instance().getInt("screen_direction", 0) != 0) return;
    const ui::UiRect rect = GetPos();
    const int centreX = (rect.left + rect.right) / 2, centreY = (rect.top + rect.bottom) / 2;
    setScreenMode(degrees == 270 || degrees == 90 ? 0 : 1);
    moveCenteredOn(centreX, centreY);
  }));
}

void PadFormQir::maximizeWindow() {
  portraitAtMaximize = portrait;
  SetMaxInfo(0, 0);
  if (auto* button = FindControl(L"btn_max")) button->SetVisible(false);
  if (auto* button = FindControl(L"btn_restore")) button->SetVisible(true);
  SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  setVideoBoxFixed(true);
  showSideBoxes(true);
}

void PadFormQir::restoreWindow() {
  if (auto* button = FindControl(L"btn_max")) button->SetVisible(true);
  if (auto* button = FindControl(L"btn_restore")) button->SetVisible(false);
  SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
  showSideBoxes(false);
  setVideoBoxFixed(false);
  setScreenMode(portraitAtMaximize);
}

void PadFormQir::placeOverlay() {
  if (!overlay || !overlay->IsWindow()) return;
  const ui::UiRect client = GetPos();
  const int width = std::max(0, client.GetWidth() - scaled(sideColumnWidth()));
  const int height = std::max(0, client.GetHeight() - scaled(chromeHeight()));
  const int top = client.top + scaled(kQirTitleBar);
  overlay->SetPos(ui::UiRect(client.left, top, client.left + width, top + height), false,
                  SWP_NOZORDER | SWP_NOACTIVATE);
}

void PadFormQir::onResize(int clientWidth, int clientHeight) {
  const int width = unscaled(clientWidth) - sideColumnWidth();
  const int height = unscaled(clientHeight) - chromeHeight();
  placeOverlay();
  if (renderer) renderer->setViewSize(std::max(0, width), std::max(0, height));
  if (GetRoot()) initToolItems();
  placeToolbar();
}

void PadFormQir::onSizing(WPARAM edge, RECT* rect) {
  const float ratio = inverseAspectRatioOf(portrait == 1);
  const int side = scaled(sideColumnWidth()), chrome = scaled(chromeHeight());
  const ui::UiSize video = keepVideoRatioWhileSizing(edge, rect, ratio, side, chrome);
  int width = video.cx, height = video.cy;
  const float scale = static_cast<float>(ui::DpiManager::GetInstance()->GetScale()) / 100.0f;
  int shortSide = static_cast<int>(static_cast<float>(width) / scale);
  int longSide = static_cast<int>(static_cast<float>(height) / scale);
  if (portrait != 1) std::swap(shortSide, longSide);
  videoWidth = shortSide;
  videoHeight = longSide;
  kavo::debug("sizing width {} height {}", videoWidth, videoHeight);
}

bool PadFormQir::onCtrlWheel(WPARAM wParam) {
  if (IsMaximized() || !(win::GetKeyState(win::VK_CONTROL) & 0x8000)) return false;
  const short delta = static_cast<short>(HIWORD(wParam));
  const float factor = delta > 0 ? 1.1f : 0.9f;
  const ui::UiRect rect = GetPos();
  const int side = scaled(sideColumnWidth()), chrome = scaled(chromeHeight());
  int width = unscaled(static_cast<int>(static_cast<float>(rect.GetWidth() - side) * factor));
  int height = unscaled(static_cast<int>(static_cast<float>(rect.GetHeight() - chrome) * factor));
  kavo::debug("delta {} w {} h {}", delta, width, height);
  Resize(sideColumnWidth() + width, chromeHeight() + height);
  if (portrait != 1) std::swap(width, height);
  videoWidth = width;
  videoHeight = height;
  return true;
}

bool PadFormQir::handleGeometryMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  result = 0;
  switch (uMsg) {
    case WM_SIZE:
      if (wParam != SIZE_MINIMIZED) onResize(LOWORD(lParam), HIWORD(lParam));
      return false;
    case WM_MOVE:
      placeToolbar();
      placeOverlay();
      return false;
    case WM_SHOWWINDOW:
      // A hand-over applies to the opening it was made for, not to later openings of the device.
      if (wParam && m_padInfo) m_padInfo->openedBySwitch = false;
      return false;
    case WM_SIZING:
      onSizing(wParam, reinterpret_cast<RECT*>(lParam));
      result = 1;
      return true;
    case WM_MOUSEWHEEL:
      return onCtrlWheel(wParam);
    case WM_NCLBUTTONDBLCLK:
      if (IsMaximized()) restoreWindow();
      else maximizeWindow();
      return true;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_MAXIMIZE) {
        maximizedBySystem = true;
        kavo::debug("maximize");
      } else if ((wParam & 0xFFF0) == SC_MINIMIZE) {
        maximizedBySystem = false;
        kavo::debug("minimize");
      } else if ((wParam & 0xFFF0) == SC_MOVE && IsMaximized()) {
        kavo::debug("exit maximize");
      }
      return false;
    case WM_ENTERSIZEMOVE:
      kavo::debug("wm_entersizemove");
      if (maximizedBySystem) {
        maximizedBySystem = false;
        restoreWindow();
      }
      return false;
    default:
      return false;
  }
}

void PadFormQir::setToolColumnShown(bool shown) {
  if (auto* button = FindControl(L"btn_pad_show")) button->SetVisible(!shown);
  if (boxTool) boxTool->SetVisible(shown);
  setScreenMode(portrait);
}

void PadFormQir::closeExtraPanel() {
  if (boxTool) boxTool->SetVisible(true);
  if (auto* mask = FindControl(L"box_mask1")) mask->SetVisible(false);
  if (boxExtra) boxExtra->SetVisible(false);
  extraPanelOpen = false;
  setScreenMode(portrait);
  if (padControl) {
    padControl->setVideoSink(renderer.get());
    if (overlay && overlay->IsWindow()) overlay->ShowWindow(true, false);
  }
}

void PadFormQir::saveWindowPosition() {
  if (!m_padInfo || !IsWindow() || StorageManager::instance().getInt("window_position", 0) != 2) return;
  if (m_padInfo->windowPosApplied) {
    m_padInfo->windowPosApplied = false;
    return;
  }
  int x = 0, y = 0, shortSide = 0, longSide = 0;
  if (IsMaximized()) {
    if (videoView) {
      shortSide = unscaled(portrait == 1 ? videoView->GetFixedWidth() : videoView->GetFixedHeight());
      longSide = unscaled(portrait == 1 ? videoView->GetFixedHeight() : videoView->GetFixedWidth());
    }
  } else {
    const ui::UiRect rect = GetPos();
    x = rect.left;
    y = rect.top;
    if (overlay && overlay->IsWindow()) {
      const ui::UiRect area = overlay->GetPos();
      shortSide = unscaled(std::min(area.GetWidth(), area.GetHeight()));
      longSide = unscaled(std::max(area.GetWidth(), area.GetHeight()));
    }
  }
  const std::string& padCode = m_padInfo->padCode;
  writePhoneWindowConfig(padCode, L"x", std::to_wstring(x));
  writePhoneWindowConfig(padCode, L"y", std::to_wstring(y));
  writePhoneWindowConfig(padCode, L"w", std::to_wstring(shortSide));
  writePhoneWindowConfig(padCode, L"h", std::to_wstring(longSide));
}

void PadFormQir::onShownWithResolution() {
  if (!m_padInfo || !m_padInfo->hasResolution || !IsWindow()) return;
  if (videoWidth > 0) videoHeight = heightForWidth(videoWidth, true);
  setScreenMode(portrait);
  if (renderer) renderer->resizeIfReady();
}
