// Geometry every phone window shares: DPI scaling, the orientation and position a window opens
// with, the placement remembered in "config.ini", maximise and restore with the title bar's
// buttons, and turning the window about its centre. UI thread.
#include <utility>

#include "core/log.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "phone/pad_form_base.h"
#include "phone/window_config.h"
#include "platform/kit/backend.h"
#include "platform/kit/control.h"
#include "platform/kit/global_manager.h"

// Works out where a phone window opens and how large it is, and turns window messages into size
// and state changes. GetPos gives pixels, while sizes such as column and chrome widths are in
// unscaled units; scaled and unscaled convert between the two. decideOpeningPosition leaves its
// answer in m_posX, m_posY and hasLoadedPosition. writePlacement stores the keys that
// decideOpeningPosition and rememberedVideoSize read back, and placementToSave tells whether to
// store them. handleFrameMessage passes messages on to the window's hooks, with maximizePending
// carrying a maximise command over to the next drag.
int PadFormBase::scaled(int value) { return ui::DpiManager::GetInstance()->ScaleInt(value); }

int PadFormBase::unscaled(int value) {
  const int scale = ui::DpiManager::GetInstance()->GetScale();
  // The scale is a percentage: at 125, 150 pixels become 120. The division drops fractions, and a
  // scale of zero or less returns the value unchanged instead of dividing by it.
  return scale > 0 ? value * 100 / scale : value;
}

int PadFormBase::workAreaHeight() const {
  return unscaled(ui::GetBackend().GetWorkArea(IsWindow() ? GetPos() : ui::UiRect()).GetHeight());
}

// The stored setting wins over a switch, and a switch over the current orientation. Setting 1
// gives 0 (sideways) and 2 gives 1 (upright).
int PadFormBase::openingOrientation(int current) const {
  const int direction = StorageManager::instance().getInt("screen_direction", 0);
  if (direction == 1) return 0;
  if (direction == 2) return 1;
  if (m_padInfo && m_padInfo->openedBySwitch) return m_padInfo->switchOrientation;
  return current;
}

void PadFormBase::decideOpeningPosition(int orientation, ui::UiSize video, int column, int chrome) {
  hasLoadedPosition = false;
  if (!m_padInfo) return;
  const bool upright = orientation == 1;
  // Sideways swaps the video's sides but not the extras: a 360 x 640 video with column 40 and
  // chrome 30 needs 400 x 670 upright and 680 x 390 sideways.
  const int width = (upright ? video.cx : video.cy) + column, height = (upright ? video.cy : video.cx) + chrome;
  const int mode = StorageManager::instance().getInt("window_position", 0);
  if (m_padInfo->openedBySwitch && m_padInfo->hasSwitchWindowPos) {
    m_posX = m_padInfo->switchWindowLeft;
    m_posY = m_padInfo->switchWindowTop;
    hasLoadedPosition = true;
    // The position handed over by a switch is used once and then cleared. windowPosApplied makes
    // the next placementToSave decline, so this position does not replace the remembered one.
    m_padInfo->switchWindowLeft = -1;
    m_padInfo->switchWindowTop = -1;
    m_padInfo->hasSwitchWindowPos = false;
    m_padInfo->windowPosApplied = true;
  } else if (mode == 2) {
    const std::wstring x = readPhoneWindowConfig(m_padInfo->padCode, L"x");
    const std::wstring y = readPhoneWindowConfig(m_padInfo->padCode, L"y");
    if (!x.empty() && !y.empty()) {
      const int left = parseConfigDecimal(x), top = parseConfigDecimal(y);
      const ui::UiRect rect(left, top, left + width, top + height);
      // A remembered spot that no longer touches the monitor, say after a screen was unplugged, is
      // ignored and hasLoadedPosition stays false.
      if (ui::GetBackend().GetMonitorRect(rect).Intersects(rect)) {
        m_posX = left;
        m_posY = top;
        hasLoadedPosition = true;
      }
    }
  }
  // The cascade is tried even after a switch position was taken, and replaces it when a spot is
  // found.
  if (mode != 1) return;
  const CascadeSpot spot = cascadeSpot(width, height);
  if (!spot.found) {
    kavo::info("[WindowPos] cascade: no lastPadWindow (first or all at 0,0). padWindowCount={} skippedRect00={} "
               "hasLoadedPosition=0",
               spot.seen, spot.skipped);
    return;
  }
  m_posX = spot.x;
  m_posY = spot.y;
  hasLoadedPosition = true;
  kavo::info("[WindowPos] cascade: found lastPad rect=({},{},{},{}), final m_posX={} m_posY={} hasLoadedPosition=1",
             spot.after.left, spot.after.top, spot.after.right, spot.after.bottom, m_posX, m_posY);
}

// Needs all four keys, though only w and h are returned; on false, width and height are left
// untouched.
bool PadFormBase::rememberedVideoSize(const std::string& section, int& width, int& height) {
  const std::wstring x = readPhoneWindowConfig(section, L"x"), y = readPhoneWindowConfig(section, L"y");
  const std::wstring w = readPhoneWindowConfig(section, L"w"), h = readPhoneWindowConfig(section, L"h");
  if (x.empty() || y.empty() || w.empty() || h.empty()) return false;
  width = parseConfigDecimal(w);
  height = parseConfigDecimal(h);
  return true;
}

// Asking changes state: after a switch the first call in mode 2 clears the flag and returns false,
// and the next returns true. In other modes the flag stays set.
bool PadFormBase::placementToSave() {
  if (!m_padInfo || StorageManager::instance().getInt("window_position", 0) != 2) return false;
  if (m_padInfo->windowPosApplied) {
    m_padInfo->windowPosApplied = false;
    return false;
  }
  return true;
}

void PadFormBase::writePlacement(const std::string& padCode, int x, int y, int width, int height) {
  writePhoneWindowConfig(padCode, L"x", std::to_wstring(x));
  writePhoneWindowConfig(padCode, L"y", std::to_wstring(y));
  writePhoneWindowConfig(padCode, L"w", std::to_wstring(width));
  writePhoneWindowConfig(padCode, L"h", std::to_wstring(height));
}

void PadFormBase::maximizeBySystem() {
  SetMaxInfo(0, 0);
  if (auto* button = FindControl(L"btn_max")) button->SetVisible(false);
  if (auto* button = FindControl(L"btn_restore")) button->SetVisible(true);
  SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
}

void PadFormBase::restoreBySystem() {
  if (auto* button = FindControl(L"btn_max")) button->SetVisible(true);
  if (auto* button = FindControl(L"btn_restore")) button->SetVisible(false);
  SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
}

// True means the message is dealt with and result is its answer; false leaves it to the caller,
// even where a hook has run.
bool PadFormBase::handleFrameMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  result = 0;
  switch (uMsg) {
    case WM_NCLBUTTONDBLCLK:
      if (IsMaximized()) restoreWindow();
      else maximizeWindow();
      return true;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of the command itself, so they are masked off: 0xF032 still
      // counts as SC_MAXIMIZE, 0xF030.
      if ((wParam & 0xFFF0) == SC_MAXIMIZE) maximizePending = true;
      else if ((wParam & 0xFFF0) == SC_MINIMIZE) maximizePending = false;
      return false;
    case WM_ENTERSIZEMOVE:
      if (maximizePending) {
        maximizePending = false;
        restoreWindow();
      }
      return false;
    case WM_SIZING:
      onSizing(wParam, reinterpret_cast<RECT*>(lParam));
      // WM_SIZING expects TRUE once handled; onSizing gets the drag rectangle itself and can
      // change it in place.
      result = 1;
      return true;
    case WM_MOUSEWHEEL:
      return onCtrlWheel(wParam);
    case WM_SIZE:
      // Minimising reports a size that is of no use for layout, so it is skipped.
      if (wParam != SIZE_MINIMIZED) onResize(LOWORD(lParam), HIWORD(lParam));
      return false;
    case WM_MOVE:
      onMoved();
      return false;
    case WM_SHOWWINDOW:
      if (wParam) onShowing();
      return false;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) onDeactivated();
      return false;
    case WM_TIMER:
      if (wParam != kLoadingTimerId) return macroRecording.onTimer(wParam);
      onLoadingTick();
      return true;
    case WM_DROPFILES:
      for (const std::wstring& path : takeDroppedFiles(wParam)) uploadDroppedFile(1, path);
      return true;
    default:
      return false;
  }
}

// Only the video part is zoomed, since side and chrome keep their size. At scale 125, a 1000 pixel
// window whose side takes 50 gives 950 * 1.1 = 1045 pixels, or 836 unscaled, and side is added
// back for Resize.
bool PadFormBase::zoomVideoByWheel(WPARAM wParam, int side, int chrome, bool heightFromWidth, bool upright,
                                   int& videoWidth, int& videoHeight) {
  const short delta = static_cast<short>(HIWORD(wParam));
  const float factor = delta > 0 ? 1.1f : 0.9f;
  const ui::UiRect rect = GetPos();
  int width = unscaled(static_cast<int>(static_cast<float>(rect.GetWidth() - scaled(side)) * factor));
  int height = heightFromWidth ? heightForWidth(width, upright)
                               : unscaled(static_cast<int>(static_cast<float>(rect.GetHeight() - scaled(chrome)) * factor));
  kavo::debug("delta {} w {} h {}", delta, width, height);
  Resize(side + width, chrome + height);
  // The outputs are in upright order, so a sideways window swaps them back after resizing.
  if (!upright) std::swap(width, height);
  videoWidth = width;
  videoHeight = height;
  return true;
}

void PadFormBase::turnAroundCentre(const std::function<void()>& turn) {
  const ui::UiRect rect = GetPos();
  // Taken before turn() runs, because turning changes the rectangle the centre comes from.
  const int centreX = (rect.left + rect.right) / 2, centreY = (rect.top + rect.bottom) / 2;
  turn();
  moveCenteredOn(centreX, centreY);
}

void PadFormBase::fixVideoBox(ui::Control* box, bool fixed, int width, int height) {
  if (!box) return;
  if (fixed) {
    box->SetFixedWidth(width);
    box->SetFixedHeight(height);
  } else {
    box->SetFixedWidth(ui::DUI_LENGTH_STRETCH, true, false);
    box->SetFixedHeight(ui::DUI_LENGTH_STRETCH, false);
  }
}
