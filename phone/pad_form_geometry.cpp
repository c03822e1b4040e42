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

// Sizes, places and re-fits the phone window around its video area. The video size is kept
// unscaled as videoWidth for the short side and videoHeight for the long side, whichever way the
// phone is turned, and the window is that size plus sideColumnWidth() and chromeHeight(). Opening,
// rotation, restoring and toggling the tool column all end in setScreenMode, which applies these
// sums. The size that results comes back through onResize, which moves the overlay and tells the
// renderer. Dragging an edge writes a new video size back, and saveWindowPosition stores the
// placement for the next opening.
constexpr int kQirNavBar = 40;
constexpr int kQirMacroBar = 15;
constexpr int kQirLocalInput = 40;
constexpr int kQirExtraPanel = 240;

}  // namespace

int PadFormQir::sideColumnWidth() const {
  // An open side panel counts instead of the tool column, not on top of it: the result is 240 even
  // while boxTool is visible.
  if (extraPanelOpen) return kQirExtraPanel;
  return boxTool && boxTool->IsVisible() ? kToolColumnWidth : 0;
}

int PadFormQir::chromeHeight() const {
  int chrome = kTitleBarHeight;
  if (StorageManager::instance().getInt("setting_guide_pos", 1) != 1) chrome += kQirNavBar;
  // The record's flag counts as well as the box, because InitWindow asks for this height before it
  // has looked the box up.
  if ((vboxMacroRecording && vboxMacroRecording->IsVisible()) || (m_padInfo && m_padInfo->macroRecording)) {
    chrome += kQirMacroBar;
  }
  if (boxLocalInput && boxLocalInput->IsVisible()) chrome += kQirLocalInput;
  return chrome;
}

void PadFormQir::decideOpeningSize() {
  std::tie(videoWidth, videoHeight) = configuredVideoSize({160, 284});
  // A remembered size is taken only when the setting is 0 and both sides are at least 100;
  // otherwise the configured size stands.
  if (StorageManager::instance().getInt("window_modify_size", 1) == 0 && m_padInfo) {
    int width = 0, height = 0;
    if (rememberedVideoSize(m_padInfo->padCode, width, height) && width >= 100 && height >= 100) {
      videoWidth = width;
      videoHeight = height;
    }
  }
  // With a known resolution the height is derived from the width again, so of a remembered size
  // only the width survives.
  if (m_padInfo && m_padInfo->hasResolution && videoWidth > 0) videoHeight = heightForWidth(videoWidth, true);
}

void PadFormQir::decideOpeningPlace(int orientation) {
  // The column width is passed as a constant because boxTool is still null at this point of
  // InitWindow and sideColumnWidth() would leave the column out.
  decideOpeningPosition(orientation, {videoWidth, videoHeight}, kToolColumnWidth, chromeHeight());
}

void PadFormQir::setVideoBoxFixed(bool fixed) {
  // While maximised, the video box gets the work area's height less the chrome, and its width
  // follows from the phone's ratio. Releasing it passes zeros.
  const int height = fixed ? workAreaHeight() - chromeHeight() : 0;
  fixVideoBox(videoView, fixed, fixed ? widthForHeight(height, portrait == 1) : 0, height);
}

void PadFormQir::setScreenMode(int portraitFlag) {
  const bool changed = portrait != portraitFlag;
  portrait = portraitFlag;
  kavo::debug("PadFormQir::setScreenMode {}", portraitFlag);
  // The key map belongs to an orientation, so it is reloaded only on a turn. portrait is already
  // updated here, since loadKeymap takes no argument to tell it the new one.
  if (changed) loadKeymap();

  const bool upright = portrait == 1;
  const int side = sideColumnWidth(), chrome = chromeHeight();
  const int workHeight = workAreaHeight();
  // The video's short side may not go below 160: that is the width when upright and the height
  // when turned.
  if (upright) {
    SetMinInfo(160 + side, heightForWidth(160, true) + chrome);
  } else {
    SetMinInfo(widthForHeight(160, false) + side, 160 + chrome);
  }
  if (IsMaximized()) {
    setVideoBoxFixed(true);
    showSideBoxes(true);
  } else {
    // The widest window is the one whose video fills the work area's height at the right ratio, so
    // both limits are reached together.
    SetMaxInfo(widthForHeight(workHeight - chrome, upright) + side, workHeight);
    // The stored sides swap when turned: 160 x 284 gives a video area 160 wide and 284 high
    // upright, and 284 wide and 160 high in landscape.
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
    // The task runs later, so the window is tested again here. Any screen_direction other than 0
    // makes the window ignore the phone's turns.
    if (!IsWindow() || StorageManager::instance().getInt("screen_direction", 0) != 0) return;
    // 90 and 270 degrees mean landscape; every other angle, 180 included, counts as upright.
    turnAroundCentre([this, degrees] { setScreenMode(degrees == 270 || degrees == 90 ? 0 : 1); });
  }));
}

void PadFormQir::maximizeWindow() {
  portraitAtMaximize = portrait;
  maximizeBySystem();
  setVideoBoxFixed(true);
  showSideBoxes(true);
}

void PadFormQir::restoreWindow() {
  restoreBySystem();
  showSideBoxes(false);
  setVideoBoxFixed(false);
  // Comes after restoreBySystem because setScreenMode resizes the window only when IsMaximized()
  // is false.
  setScreenMode(portraitAtMaximize);
}

void PadFormQir::placeOverlay() {
  if (!overlay || !overlay->IsWindow()) return;
  const ui::UiRect client = GetPos();
  const int width = std::max(0, client.GetWidth() - scaled(sideColumnWidth()));
  // The whole chrome is taken off the height, but the top moves down by the title bar alone, so
  // the other bars are left room below the video. Everything here is in device pixels, hence the
  // scaling.
  const int height = std::max(0, client.GetHeight() - scaled(chromeHeight()));
  const int top = client.top + scaled(kTitleBarHeight);
  overlay->SetPos(ui::UiRect(client.left, top, client.left + width, top + height), false,
                  SWP_NOZORDER | SWP_NOACTIVATE);
}

void PadFormQir::onResize(int clientWidth, int clientHeight) {
  const int width = unscaled(clientWidth) - sideColumnWidth();
  const int height = unscaled(clientHeight) - chromeHeight();
  placeOverlay();
  // The renderer is given unscaled sizes, held at 0 when the client area is smaller than the
  // column and chrome.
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
  // In landscape the dragged width is the long side. At 150 % a video of 852 x 480 pixels becomes
  // 568 x 320, and the swap stores videoWidth 320 and videoHeight 568.
  if (portrait != 1) std::swap(shortSide, longSide);
  videoWidth = shortSide;
  videoHeight = longSide;
  kavo::debug("sizing width {} height {}", videoWidth, videoHeight);
}

bool PadFormQir::onCtrlWheel(WPARAM wParam) {
  // Any Ctrl counts here, and the height scales with the width rather than following the ratio.
  if (IsMaximized() || !(win::GetKeyState(win::VK_CONTROL) & 0x8000)) return false;
  return zoomVideoByWheel(wParam, sideColumnWidth(), chromeHeight(), false, portrait == 1, videoWidth, videoHeight);
}

void PadFormQir::onMoved() {
  placeToolbar();
  placeOverlay();
}

void PadFormQir::onShowing() {
  // A hand-over applies to the opening it was made for, not to later openings of the device.
  if (m_padInfo) m_padInfo->openedBySwitch = false;
}

void PadFormQir::setToolColumnShown(bool shown) {
  if (auto* button = FindControl(L"btn_pad_show")) button->SetVisible(!shown);
  if (boxTool) boxTool->SetVisible(shown);
  // The orientation stays the same, so the key map is not reloaded; the call re-fits the window to
  // the changed column width while the stored video size is kept.
  setScreenMode(portrait);
}

void PadFormQir::saveWindowPosition() {
  if (!IsWindow() || !placementToSave()) return;
  int x = 0, y = 0, shortSide = 0, longSide = 0;
  if (IsMaximized()) {
    if (videoView) {
      // When maximised, the sides come from the fixed size setVideoBoxFixed gave the box, and x
      // and y stay 0.
      shortSide = unscaled(portrait == 1 ? videoView->GetFixedWidth() : videoView->GetFixedHeight());
      longSide = unscaled(portrait == 1 ? videoView->GetFixedHeight() : videoView->GetFixedWidth());
    }
  } else {
    const ui::UiRect rect = GetPos();
    x = rect.left;
    y = rect.top;
    if (overlay && overlay->IsWindow()) {
      const ui::UiRect area = overlay->GetPos();
      // The overlay covers exactly the video area, so its smaller and larger sides are the short
      // and long ones without asking for the orientation.
      shortSide = unscaled(std::min(area.GetWidth(), area.GetHeight()));
      longSide = unscaled(std::max(area.GetWidth(), area.GetHeight()));
    }
  }
  writePlacement(m_padInfo->padCode, x, y, shortSide, longSide);
}

void PadFormQir::onShownWithResolution() {
  if (!m_padInfo || !m_padInfo->hasResolution || !IsWindow()) return;
  // A window that was already open may have been sized before the resolution was known, so its
  // height is worked out again from its width.
  if (videoWidth > 0) videoHeight = heightForWidth(videoWidth, true);
  setScreenMode(portrait);
  if (renderer) renderer->resizeIfReady();
}
