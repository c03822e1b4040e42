// Geometry of the Baidu phone window: the size, orientation and position it opens with, the
// video area's proportions while the user sizes or zooms it, rotation, maximise and restore,
// the tool column, and the placement remembered in "config.ini".
#include <algorithm>

#include "core/log.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "phone/pad_form_bd.h"
#include "phone/pad_view.h"
#include "phone/window_config.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/backend.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "session/pad_control_bd.h"
#include "video/d3d_renderer.h"
#include "video/video_box_bd.h"

namespace {

constexpr int kTitleBar = 40;
constexpr int kToolColumn = 42;
constexpr int kExtraPanel = 300;
constexpr int kSmallestSide = 149;

int scaled(int value) { return ui::DpiManager::GetInstance()->ScaleInt(value); }

int unscaled(int value) {
  const int scale = ui::DpiManager::GetInstance()->GetScale();
  return scale > 0 ? value * 100 / scale : value;
}

}  // namespace

int PadFormBD::sideColumnWidth() const {
  if (extraPanelOpen) return kExtraPanel;
  return toolColumnHidden ? 0 : kToolColumn;
}

int PadFormBD::workAreaHeight() const {
  return unscaled(ui::GetBackend().GetWorkArea(IsWindow() ? GetPos() : ui::UiRect()).GetHeight());
}

void PadFormBD::decideOpeningGeometry() {
  StorageManager& storage = StorageManager::instance();
  std::tie(videoWidth, videoHeight) = configuredVideoSize({kSmallestSide, 264});
  if (storage.getInt("window_modify_size", 1) == 0) {
    // After a switch the new window keeps the size of the window it was switched from.
    const std::string& section =
        m_padInfo->openedBySwitch && !m_padInfo->switchSourcePadCode.empty() ? m_padInfo->switchSourcePadCode
                                                                              : m_padInfo->padCode;
    const std::wstring x = readPhoneWindowConfig(section, L"x"), y = readPhoneWindowConfig(section, L"y");
    const std::wstring w = readPhoneWindowConfig(section, L"w"), h = readPhoneWindowConfig(section, L"h");
    if (!x.empty() && !y.empty() && !w.empty() && !h.empty()) {
      const int width = parseConfigDecimal(w), height = parseConfigDecimal(h);
      if (width >= 100 && height >= 100) {
        videoWidth = width;
        videoHeight = height;
      }
      if (storage.getInt("window_size", 2) == 3 && width >= 160 && width <= 999) {
        storage.setInt("window_custom_width", width);
      }
    }
  }
  if (m_padInfo->hasResolution && videoWidth > 0) videoHeight = heightForWidth(videoWidth, true);

  chromeHeight = m_padInfo->macroRecording ? 95 : 80;
  if (storage.getInt("setting_guide_pos", 1) == 1) chromeHeight -= 40;

  const int mode = storage.getInt("window_position", 0);
  kavo::debug("[WindowPos] padCode={} window_position={} (0=居中 1=层叠 2=记住位置)", m_padInfo->padCode, mode);
  const int orientation = decideOpeningOrientation();
  hasLoadedPosition = false;
  if (m_padInfo->openedBySwitch && m_padInfo->hasSwitchWindowPos) {
    m_posX = m_padInfo->switchWindowLeft;
    m_posY = m_padInfo->switchWindowTop;
    hasLoadedPosition = true;
    m_padInfo->switchWindowLeft = -1;
    m_padInfo->switchWindowTop = -1;
    m_padInfo->hasSwitchWindowPos = false;
    m_padInfo->windowPosApplied = true;
  } else if (mode == 2) {
    const std::wstring x = readPhoneWindowConfig(m_padInfo->padCode, L"x");
    const std::wstring y = readPhoneWindowConfig(m_padInfo->padCode, L"y");
    if (!x.empty() && !y.empty()) {
      const int left = parseConfigDecimal(x), top = parseConfigDecimal(y);
      const bool upright = orientation == 1;
      const ui::UiRect rect(left, top, left + (upright ? videoWidth : videoHeight) + kToolColumn,
                            top + (upright ? videoHeight : videoWidth) + chromeHeight);
      if (ui::GetBackend().GetMonitorRect(rect).Intersects(rect)) {
        m_posX = left;
        m_posY = top;
        hasLoadedPosition = true;
      }
    }
  }
  if (mode == 1) cascadePosition(orientation);
}

int PadFormBD::decideOpeningOrientation() const {
  const int direction = StorageManager::instance().getInt("screen_direction", 0);
  if (direction == 1) return 0;
  if (direction == 2) return 1;
  if (m_padInfo && m_padInfo->openedBySwitch) return m_padInfo->switchOrientation;
  return portrait;
}

void PadFormBD::cascadePosition(int orientation) {
  const bool upright = orientation == 1;
  const CascadeSpot spot = cascadeSpot((upright ? videoWidth : videoHeight) + kToolColumn,
                                       (upright ? videoHeight : videoWidth) + chromeHeight);
  if (!spot.found) {
    kavo::debug("[WindowPos] cascade: no lastPadWindow (first or all at 0,0). padWindowCount={} skippedRect00={} "
                "hasLoadedPosition=0",
                spot.seen, spot.skipped);
    return;
  }
  m_posX = spot.x;
  m_posY = spot.y;
  hasLoadedPosition = true;
  kavo::debug("[WindowPos] cascade: found lastPad rect=({},{},{},{}), final m_posX={} m_posY={} hasLoadedPosition=1",
              spot.after.left, spot.after.top, spot.after.right, spot.after.bottom, m_posX, m_posY);
}

void PadFormBD::setVideoBoxFixed(bool fixed, int width, int height) {
  if (!videoBox) return;
  if (fixed) {
    videoBox->SetFixedWidth(width);
    videoBox->SetFixedHeight(height);
  } else {
    videoBox->SetFixedWidth(ui::DUI_LENGTH_STRETCH, true, false);
    videoBox->SetFixedHeight(ui::DUI_LENGTH_STRETCH, false);
  }
}

void PadFormBD::setScreenMode(int portraitFlag) {
  const bool changed = portrait != portraitFlag;
  portrait = portraitFlag;
  if (changed) loadKeymap();
  const bool upright = portrait == 1;
  const int side = sideColumnWidth();
  if (upright) {
    SetMinInfo(kSmallestSide + side, heightForWidth(kSmallestSide, true) + chromeHeight);
  } else {
    SetMinInfo(widthForHeight(kSmallestSide, false) + side, kSmallestSide + chromeHeight);
  }
  if (IsMaximized()) {
    showSideBoxes(true);
  } else {
    const int workHeight = workAreaHeight();
    SetMaxInfo(widthForHeight(workHeight - chromeHeight, upright) + side, workHeight);
    Resize((upright ? videoWidth : videoHeight) + side, (upright ? videoHeight : videoWidth) + chromeHeight);
    keepInsideWorkArea();
    showSideBoxes(false);
  }
  if (renderer) renderer->setRotation(upright ? 0 : 270);
  if (videoBox) videoBox->setRotation(portrait);
  layoutVideo();
}

void PadFormBD::onScreenRotation(int rotation) {
  // The renderer reports from the player's thread.
  nbase::PostTask(0, ToWeakCallback([this, rotation] {
    if (!IsWindow() || !padControl || !m_padInfo) return;
    const bool landscape = rotation == 1 || rotation == 90 || rotation == 270;
    // Where touches land follows the phone's screen even while the window keeps its own layout.
    phoneLandscape = landscape;
    padControl->setPortrait(landscape ? 0 : 1);
    if (StorageManager::instance().getInt("screen_direction", 0) != 0) return;
    kavo::debug("PadFormBD::onScreenRotation padCode={} rotation={}", m_padInfo->padCode, rotation);
    const ui::UiRect rect = GetPos();
    const int centreX = (rect.left + rect.right) / 2, centreY = (rect.top + rect.bottom) / 2;
    setScreenMode(landscape ? 0 : 1);
    moveCenteredOn(centreX, centreY);
  }));
}

void PadFormBD::layoutVideo() {
  if (!videoBox || !overlay || !overlay->IsWindow() || IsMinimized()) return;
  const ui::UiRect client = GetPos();
  const int availableWidth = unscaled(client.GetWidth()) - sideColumnWidth();
  const int availableHeight = unscaled(client.GetHeight()) - chromeHeight;
  if (availableWidth <= 0 || availableHeight <= 0) return;
  const bool maximized = IsMaximized();
  const int width =
      maximized ? std::min(availableWidth, widthForHeight(availableHeight, portrait == 1)) : availableWidth;
  const int left = (availableWidth - width) / 2;
  setVideoBoxFixed(maximized, width, availableHeight);
  const int top = client.top + scaled(kTitleBar);
  overlay->SetPos(ui::UiRect(client.left + scaled(left), top, client.left + scaled(left + width),
                             top + scaled(availableHeight)),
                  false, SWP_NOZORDER | SWP_NOACTIVATE);
  if (renderer) renderer->setViewSize(width, availableHeight);
}

void PadFormBD::maximizeWindow() {
  portraitAtMaximize = portrait;
  SetMaxInfo(0, 0);
  if (auto* button = FindControl(L"btn_max")) button->SetVisible(false);
  if (auto* button = FindControl(L"btn_restore")) button->SetVisible(true);
  SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  showSideBoxes(true);
  layoutVideo();
}

void PadFormBD::restoreWindow() {
  if (portrait != portraitAtMaximize) setScreenMode(portraitAtMaximize);
  const bool upright = portrait == 1;
  const int side = sideColumnWidth();
  const int workHeight = workAreaHeight();
  SetMaxInfo(widthForHeight(workHeight - chromeHeight, upright) + side, workHeight);
  if (auto* button = FindControl(L"btn_max")) button->SetVisible(true);
  if (auto* button = FindControl(L"btn_restore")) button->SetVisible(false);
  SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
  Resize((upright ? videoWidth : videoHeight) + side, (upright ? videoHeight : videoWidth) + chromeHeight);
  keepInsideWorkArea();
  showSideBoxes(false);
  setVideoBoxFixed(false, 0, 0);
  layoutVideo();
}

void PadFormBD::onResize(int clientWidth, int clientHeight) {
  layoutLoadingMask(unscaled(clientWidth), unscaled(clientHeight));
  layoutVideo();
  onLaidOut();
}

void PadFormBD::onSizing(WPARAM edge, RECT* rect) {
  const float ratio = inverseAspectRatioOf(portrait == 1);
  const int side = scaled(sideColumnWidth()), chrome = scaled(chromeHeight);
  const ui::UiSize video = keepVideoRatioWhileSizing(edge, rect, ratio, side, chrome);
  int width = video.cx, height = video.cy;
  int shortSide = unscaled(width), longSide = unscaled(height);
  if (portrait != 1) std::swap(shortSide, longSide);
  videoWidth = shortSide;
  videoHeight = longSide;
}

bool PadFormBD::onCtrlWheel(WPARAM wParam) {
  if (IsMaximized() || !isCtrlFree()) return false;
  const short delta = static_cast<short>(HIWORD(wParam));
  const float factor = delta > 0 ? 1.1f : 0.9f;
  const ui::UiRect rect = GetPos();
  const int side = scaled(sideColumnWidth());
  int width = unscaled(static_cast<int>(static_cast<float>(rect.GetWidth() - side) * factor));
  int height = heightForWidth(width, portrait == 1);
  Resize(sideColumnWidth() + width, chromeHeight + height);
  if (portrait != 1) std::swap(width, height);
  videoWidth = width;
  videoHeight = height;
  return true;
}

bool PadFormBD::handleGeometryMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  result = 0;
  switch (uMsg) {
    case WM_SIZE:
      if (wParam != SIZE_MINIMIZED) onResize(LOWORD(lParam), HIWORD(lParam));
      return false;
    case WM_MOVE:
      onLaidOut();
      layoutVideo();
      return false;
    case WM_SHOWWINDOW:
      if (wParam && m_padInfo && m_padInfo->openedBySwitch) {
        if (hasLoadedPosition) moveInsideWorkArea(m_posX, m_posY);
        m_padInfo->openedBySwitch = false;
        if (m_padInfo->pinnedOnTop) SetTopMost(true);
      }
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
      if ((wParam & 0xFFF0) == SC_MAXIMIZE) maximizedBySystem = true;
      else if ((wParam & 0xFFF0) == SC_MINIMIZE) maximizedBySystem = false;
      return false;
    case WM_ENTERSIZEMOVE:
      if (maximizedBySystem) {
        maximizedBySystem = false;
        restoreWindow();
      }
      return false;
    default:
      return false;
  }
}

void PadFormBD::setToolColumnShown(bool shown) {
  if (shown == !toolColumnHidden) return;
  if (auto* button = FindControl(L"btn_pad_show")) button->SetVisible(!shown);
  if (auto* button = FindControl(L"btn_pad_hide")) button->SetVisible(shown);
  if (auto* box = FindControl(L"box_tool")) box->SetVisible(shown);
  toolColumnHidden = !shown;
  if (IsMaximized() || IsMinimized()) return;
  const int delta = shown ? scaled(kToolColumn) : -scaled(kToolColumn);
  const ui::UiSize minSize = GetMinInfo(), maxSize = GetMaxInfo();
  if (minSize.cx > 0) SetMinInfo(std::max(1, unscaled(minSize.cx + delta)), unscaled(minSize.cy));
  if (maxSize.cx > 0) SetMaxInfo(std::max(1, unscaled(maxSize.cx + delta)), unscaled(maxSize.cy));
  const ui::UiRect rect = GetPos();
  SetPos(ui::UiRect(rect.left, rect.top, rect.right + delta, rect.bottom), false,
         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  keepInsideWorkArea();
  const ui::UiRect client = GetPos();
  onResize(client.GetWidth(), client.GetHeight());
}

void PadFormBD::closeExtraPanel() {
  if (auto* box = FindControl(L"box_tool")) box->SetVisible(true);
  if (auto* mask = FindControl(L"box_mask")) mask->SetVisible(false);
  if (auto* panel = FindControl(L"tabbox_extra")) panel->SetVisible(false);
  extraPanelOpen = false;
  setScreenMode(portrait);
  if (padControl) {
    padControl->changeDisplay(renderer.get());
    if (overlay && overlay->IsWindow()) overlay->ShowWindow(true, false);
  }
}

void PadFormBD::saveWindowPosition() {
  if (!m_padInfo || !IsWindow() || StorageManager::instance().getInt("window_position", 0) != 2) return;
  if (m_padInfo->windowPosApplied) {
    m_padInfo->windowPosApplied = false;
    return;
  }
  int x = 0, y = 0;
  const ui::UiRect rect = GetPos();
  if (!IsMaximized()) {
    x = rect.left;
    y = rect.top;
  }
  const int width = unscaled(rect.GetWidth()) - sideColumnWidth();
  const int height = unscaled(rect.GetHeight()) - chromeHeight;
  const std::string& padCode = m_padInfo->padCode;
  writePhoneWindowConfig(padCode, L"x", std::to_wstring(x));
  writePhoneWindowConfig(padCode, L"y", std::to_wstring(y));
  writePhoneWindowConfig(padCode, L"w", std::to_wstring(std::max(0, std::min(width, height))));
  writePhoneWindowConfig(padCode, L"h", std::to_wstring(std::max(0, std::max(width, height))));
}

void PadFormBD::onShownWithResolution() {
  if (!m_padInfo || !m_padInfo->hasResolution || !IsWindow()) return;
  if (videoWidth > 0) videoHeight = heightForWidth(videoWidth, true);
  setScreenMode(portrait);
  if (renderer) renderer->onWindowResized();
}
