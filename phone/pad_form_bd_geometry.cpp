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

// Width of the side area while the extra panel is open, in unscaled units like the other sizes
// here.
constexpr int kExtraPanel = 300;

}  // namespace

// The open panel wins over a hidden tool column, so the result is 300 in that case and not 0. The
// value is unscaled; code working on window rectangles has to scale it.
int PadFormBD::sideColumnWidth() const {
  if (extraPanelOpen) return kExtraPanel;
  return toolColumnHidden ? 0 : kToolColumnWidth;
}

// Settles the video size before the position, because the position depends on it. videoWidth and
// videoHeight hold the portrait short and long side throughout, whichever way the window is
// turned.
void PadFormBD::decideOpeningGeometry() {
  StorageManager& storage = StorageManager::instance();
  std::tie(videoWidth, videoHeight) = configuredVideoSize({kSmallestVideoSide, 264});
  if (storage.getInt("window_modify_size", 1) == 0) {
    // After a switch the new window keeps the size of the window it was switched from.
    const std::string& section =
        m_padInfo->openedBySwitch && !m_padInfo->switchSourcePadCode.empty() ? m_padInfo->switchSourcePadCode
                                                                              : m_padInfo->padCode;
    int width = 0, height = 0;
    if (rememberedVideoSize(section, width, height)) {
      // A remembered size with either side under 100 is ignored and the configured one stays.
      if (width >= 100 && height >= 100) {
        videoWidth = width;
        videoHeight = height;
      }
      // In this size mode the remembered width also becomes the custom width if it lies in 160 to
      // 999. A remembered 120 by 213 is used for this window but not stored.
      if (storage.getInt("window_size", 2) == 3 && width >= 160 && width <= 999) {
        storage.setInt("window_custom_width", width);
      }
    }
  }
  // With a known resolution the width is kept and the height follows from it, overriding a
  // remembered height of other proportions.
  if (m_padInfo->hasResolution && videoWidth > 0) videoHeight = heightForWidth(videoWidth, true);

  // Height of everything around the video. While recording a macro it is 95, or 55 when the guide
  // setting below is 1; otherwise it is 80 or 40.
  chromeHeight = m_padInfo->macroRecording ? 95 : 80;
  if (storage.getInt("setting_guide_pos", 1) == 1) chromeHeight -= 40;

  const int mode = storage.getInt("window_position", 0);
  kavo::debug("[WindowPos] padCode={} window_position={} (0=居中 1=层叠 2=记住位置)", m_padInfo->padCode, mode);
  decideOpeningPosition(openingOrientation(portrait), {videoWidth, videoHeight}, kToolColumnWidth, chromeHeight);
}

// Applies an orientation, where 1 is upright and anything else is landscape. Limits, size and
// rotation are applied even when the value is unchanged, which onShownWithResolution relies on;
// only the key map reload needs a real change.
void PadFormBD::setScreenMode(int portraitFlag) {
  const bool changed = portrait != portraitFlag;
  portrait = portraitFlag;
  if (changed) loadKeymap();
  const bool upright = portrait == 1;
  const int side = sideColumnWidth();
  // The smallest side is the video's width when upright and its height in landscape; the other
  // side follows from the proportions.
  if (upright) {
    SetMinInfo(kSmallestVideoSide + side, heightForWidth(kSmallestVideoSide, true) + chromeHeight);
  } else {
    SetMinInfo(widthForHeight(kSmallestVideoSide, false) + side, kSmallestVideoSide + chromeHeight);
  }
  // A maximised window keeps its size here; restoreWindow sets the maximum and the size
  // afterwards.
  if (IsMaximized()) {
    showSideBoxes(true);
  } else {
    const int workHeight = workAreaHeight();
    // The work area limits the height, and the width limit is derived from it so that the largest
    // window still has the video's proportions.
    SetMaxInfo(widthForHeight(workHeight - chromeHeight, upright) + side, workHeight);
    // The stored sides swap for landscape. With a 300 by 533 video, no side column and a chrome of
    // 80, the window is 300 by 613 upright and 533 by 380 turned.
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
    // The window, session or pad info may have gone between the report and this task.
    if (!IsWindow() || !padControl || !m_padInfo) return;
    // Accepts a quarter turn given as 1 or in degrees; other values such as 0 or 180 count as
    // upright.
    const bool landscape = rotation == 1 || rotation == 90 || rotation == 270;
    // Where touches land follows the phone's screen even while the window keeps its own layout.
    phoneLandscape = landscape;
    padControl->setPortrait(landscape ? 0 : 1);
    // Any value but 0 keeps the window's layout, yet the session has already been told the new
    // orientation above.
    if (StorageManager::instance().getInt("screen_direction", 0) != 0) return;
    kavo::debug("PadFormBD::onScreenRotation padCode={} rotation={}", m_padInfo->padCode, rotation);
    turnAroundCentre([this, landscape] { setScreenMode(landscape ? 0 : 1); });
  }));
}

// Fits the video box and the overlay window to the current client area. The sums are done in
// unscaled units and scaled once for the overlay's screen rectangle.
void PadFormBD::layoutVideo() {
  if (!videoBox || !overlay || !overlay->IsWindow() || IsMinimized()) return;
  const ui::UiRect client = GetPos();
  const int availableWidth = unscaled(client.GetWidth()) - sideColumnWidth();
  const int availableHeight = unscaled(client.GetHeight()) - chromeHeight;
  if (availableWidth <= 0 || availableHeight <= 0) return;
  const bool maximized = IsMaximized();
  // A maximised window is usually wider than the video, so the width comes from the height and the
  // rest is split: 1000 available and 450 needed leaves 275 on the left. Otherwise the video takes
  // the full width.
  const int width =
      maximized ? std::min(availableWidth, widthForHeight(availableHeight, portrait == 1)) : availableWidth;
  const int left = (availableWidth - width) / 2;
  fixVideoBox(videoBox, maximized, width, availableHeight);
  const int top = client.top + scaled(kTitleBarHeight);
  // The overlay is a window of its own, so it is placed in screen coordinates, without taking
  // activation or changing the stacking order.
  overlay->SetPos(ui::UiRect(client.left + scaled(left), top, client.left + scaled(left + width),
                             top + scaled(availableHeight)),
                  false, SWP_NOZORDER | SWP_NOACTIVATE);
  if (renderer) renderer->setViewSize(width, availableHeight);
}

void PadFormBD::maximizeWindow() {
  // Kept so that restoreWindow can return to this orientation if the phone turns while maximised.
  portraitAtMaximize = portrait;
  maximizeBySystem();
  showSideBoxes(true);
  layoutVideo();
}

void PadFormBD::restoreWindow() {
  // Runs while the window is still maximised, so setScreenMode changes the orientation and the
  // minimum but leaves the size to the lines below.
  if (portrait != portraitAtMaximize) setScreenMode(portraitAtMaximize);
  const bool upright = portrait == 1;
  const int side = sideColumnWidth();
  const int workHeight = workAreaHeight();
  // Has to be set again before restoring, since a turn while maximised skips the maximum.
  SetMaxInfo(widthForHeight(workHeight - chromeHeight, upright) + side, workHeight);
  restoreBySystem();
  // The size comes from the stored video sides, not from the rectangle the system restored.
  Resize((upright ? videoWidth : videoHeight) + side, (upright ? videoHeight : videoWidth) + chromeHeight);
  keepInsideWorkArea();
  showSideBoxes(false);
  // Lifts the fixed size that layoutVideo gave the box while maximised.
  fixVideoBox(videoBox, false, 0, 0);
  layoutVideo();
}

void PadFormBD::onResize(int clientWidth, int clientHeight) {
  layoutLoadingMask(unscaled(clientWidth), unscaled(clientHeight));
  layoutVideo();
  onLaidOut();
}

void PadFormBD::onSizing(WPARAM edge, RECT* rect) {
  const float ratio = inverseAspectRatioOf(portrait == 1);
  // The rectangle being dragged is in screen pixels, so the margins are scaled to match it.
  const int side = scaled(sideColumnWidth()), chrome = scaled(chromeHeight);
  const ui::UiSize video = keepVideoRatioWhileSizing(edge, rect, ratio, side, chrome);
  int width = video.cx, height = video.cy;
  int shortSide = unscaled(width), longSide = unscaled(height);
  // In landscape the width is the long side, so a 533 by 300 video is stored as 300 by 533, as the
  // other methods expect.
  if (portrait != 1) std::swap(shortSide, longSide);
  videoWidth = shortSide;
  videoHeight = longSide;
}

// Returns false without zooming when maximised, where the video size follows from the work area.
bool PadFormBD::onCtrlWheel(WPARAM wParam) {
  if (IsMaximized() || !isCtrlFree()) return false;
  return zoomVideoByWheel(wParam, sideColumnWidth(), chromeHeight, true, portrait == 1, videoWidth, videoHeight);
}

// The overlay does not move with the window by itself, so it is laid out again after each move.
void PadFormBD::onMoved() {
  onLaidOut();
  layoutVideo();
}

// Runs once for a window opened by a switch: clearing the flag makes later calls return at once.
// decideOpeningGeometry reads the same flag, so it has to run earlier.
void PadFormBD::onShowing() {
  if (!m_padInfo || !m_padInfo->openedBySwitch) return;
  if (hasLoadedPosition) moveInsideWorkArea(m_posX, m_posY);
  m_padInfo->openedBySwitch = false;
  if (m_padInfo->pinnedOnTop) SetTopMost(true);
}

void PadFormBD::setToolColumnShown(bool shown) {
  // Without this check a repeated call would add or remove the column's width a second time.
  if (shown == !toolColumnHidden) return;
  if (auto* button = FindControl(L"btn_pad_show")) button->SetVisible(!shown);
  if (auto* button = FindControl(L"btn_pad_hide")) button->SetVisible(shown);
  if (auto* box = FindControl(L"box_tool")) box->SetVisible(shown);
  toolColumnHidden = !shown;
  // The flag is already changed, so restoreWindow takes the new column width into account when a
  // maximised window returns to normal.
  if (IsMaximized() || IsMinimized()) return;
  const int delta = shown ? scaled(kToolColumnWidth) : -scaled(kToolColumnWidth);
  const ui::UiSize minSize = GetMinInfo(), maxSize = GetMaxInfo();
  // The limits are read in scaled pixels and set unscaled. They move along with the column before
  // the window is resized, so an old limit does not cut the new width; a limit of 0 is left unset.
  if (minSize.cx > 0) SetMinInfo(std::max(1, unscaled(minSize.cx + delta)), unscaled(minSize.cy));
  if (maxSize.cx > 0) SetMaxInfo(std::max(1, unscaled(maxSize.cx + delta)), unscaled(maxSize.cy));
  const ui::UiRect rect = GetPos();
  // The left edge stays and the right one moves by the column's width, so the video keeps its
  // size.
  SetPos(ui::UiRect(rect.left, rect.top, rect.right + delta, rect.bottom), false,
         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  keepInsideWorkArea();
  const ui::UiRect client = GetPos();
  onResize(client.GetWidth(), client.GetHeight());
}

void PadFormBD::saveWindowPosition() {
  if (!IsWindow() || !placementToSave()) return;
  int x = 0, y = 0;
  const ui::UiRect rect = GetPos();
  // A maximised window has no position worth returning to, so 0, 0 is saved for it.
  if (!IsMaximized()) {
    x = rect.left;
    y = rect.top;
  }
  const int width = unscaled(rect.GetWidth()) - sideColumnWidth();
  const int height = unscaled(rect.GetHeight()) - chromeHeight;
  // The short side is written first whatever the orientation, the order decideOpeningGeometry
  // reads: 533 by 300 is saved as 300 and 533. Negative results become 0.
  writePlacement(m_padInfo->padCode, x, y, std::max(0, std::min(width, height)), std::max(0, std::max(width, height)));
}

void PadFormBD::onShownWithResolution() {
  if (!m_padInfo || !m_padInfo->hasResolution || !IsWindow()) return;
  // The proportions may differ from those the window opened with, so the height is derived again
  // before setScreenMode applies limits and size.
  if (videoWidth > 0) videoHeight = heightForWidth(videoWidth, true);
  setScreenMode(portrait);
  if (renderer) renderer->onWindowResized();
}
