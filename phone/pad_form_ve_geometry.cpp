// Geometry of the Volcano phone window: the size, orientation and position it opens with,
// the layout per orientation, maximise and restore, the tool column, rotation and the
// placement remembered in "config.ini", and the steps to the neighbouring device (the base's
// switch, which leaves this window its own record to the end, so its sync-master note stays its own).
#include <algorithm>

#include "core/log.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "phone/pad_form_ve.h"
#include "phone/pad_view.h"
#include "phone/window_config.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/backend.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "session/pad_control_ve.h"
#include "video/d3d_renderer.h"
#include "video/video_box.h"

namespace {

// Works out the window's size from the video's and the video's from the window's. The video size
// is held as for an upright phone, in units without display scaling, and its sides are swapped for
// landscape; the tool column or side panel is added to the width and the bars to the height.
// setScreenMode applies limits, size and rotation and ends in layoutVideo, which puts the overlay
// over the picture. noteGeometry reverses the sum while the native window exists, so that
// saveWindowPosition can write the result after it is gone.
constexpr int kSidePanel = 300;

}  // namespace

std::pair<int, int> PadFormVE::presetVideoSize(int index, int customWidth) {
  if (index == 3) {
    // The custom width is held to 160..999, so 80 becomes 160 and 1200 becomes 999; the height
    // then follows from the upright ratio.
    const int width = std::clamp(customWidth, 160, 999);
    return {width, heightForWidth(width, true)};
  }
  static const std::pair<int, int> kPresets[] = {{kSmallestVideoSide, 264}, {320, 568}, {480, 853}};
  // An index outside the table (a hand-edited settings file) falls back to the default size.
  return kPresets[index >= 0 && index <= 2 ? index : 2];
}

int PadFormVE::sideAllowance() const {
  // An open panel is tested first because its 300 stands in place of the column's width and is not
  // added to it, even with the column hidden.
  if (extraPanelOpen) return kSidePanel;
  return m_toolBarHidden ? 0 : kToolColumnWidth;
}

int PadFormVE::dpiPercent() const {
  const int scale = ui::DpiManager::GetInstance()->GetScale();
  // The result is used as a divisor, so a scale of zero or less is read as 100.
  return scale > 0 ? scale : 100;
}

// Before the native window exists an empty rectangle is passed instead of its position. At 150% a
// work area 1560 pixels high counts as 1040; fractions are cut off.
int PadFormVE::workAreaHeight() const {
  const int height = ui::GetBackend().GetWorkArea(IsWindow() ? GetPos() : ui::UiRect()).GetHeight();
  const int percent = dpiPercent();
  return percent == 100 ? height : static_cast<int>(static_cast<float>(height) / (static_cast<float>(percent) / 100.0f));
}

void PadFormVE::readOpeningSize() {
  StorageManager& storage = StorageManager::instance();
  const int sizeIndex = storage.getInt("window_size", 2);
  const auto preset = presetVideoSize(sizeIndex, storage.getInt("window_custom_width", 320));
  std::tie(videoWidth, videoHeight) = preset;
  // A remembered size is used only with "window_modify_size" at 0; any other value keeps the
  // preset.
  if (storage.getInt("window_modify_size", 1) != 0 || !m_padInfo) return;
  // A window opened by a switch takes the size remembered for the device it came from, so stepping
  // along the devices keeps the window's size.
  const std::string section = m_padInfo->openedBySwitch ? m_padInfo->switchSourcePadCode : m_padInfo->padCode;
  if (!rememberedVideoSize(section, videoWidth, videoHeight)) return;
  // With the custom preset chosen, the setting follows the remembered width, but only within the
  // range presetVideoSize accepts.
  if (sizeIndex == 3 && videoWidth >= 160 && videoWidth <= 999) storage.setInt("window_custom_width", videoWidth);
  // One side under 100 discards both: a remembered 90 by 160 falls back to the whole preset,
  // keeping its proportions.
  if (videoWidth < 100 || videoHeight < 100) std::tie(videoWidth, videoHeight) = preset;
}

void PadFormVE::decideOpeningPlace(int orientation) {
  decideOpeningPosition(orientation, {videoWidth, videoHeight}, kToolColumnWidth, m_extraHeight);
}

void PadFormVE::setVideoBoxFixed(int width, int height) { fixVideoBox(m_videoBox, width >= 0, width, height); }

// With a 480 by 853 video, a column of 42 and 80 of bars, the window becomes 522 by 933 upright
// and 895 by 560 in landscape. The size limits are replaced before the resize, so that it is not
// held to those of the previous orientation.
void PadFormVE::setScreenMode(int portraitFlag) {
  portrait = portraitFlag;
  const bool upright = portraitFlag == 1;
  const int side = sideAllowance();
  const int workHeight = workAreaHeight();
  if (upright) {
    SetMinInfo(side + kSmallestVideoSide, 264 + m_extraHeight);
  } else {
    SetMinInfo(264 + side, kSmallestVideoSide + m_extraHeight);
  }
  // A maximised window keeps its outer size. The video box is fixed to the height left under the
  // bars, and the side boxes take up the spare width.
  if (IsMaximized()) {
    setVideoBoxFixed(widthForHeight(workHeight - m_extraHeight, upright), workHeight - m_extraHeight);
    showSideBoxes(true);
  } else {
    SetMaxInfo(widthForHeight(workHeight - m_extraHeight, upright) + side, workHeight);
    if (upright) {
      Resize(videoWidth + side, videoHeight + m_extraHeight);
    } else {
      Resize(videoHeight + side, videoWidth + m_extraHeight);
    }
    // Turning to landscape widens the window, which could push it past the edge of the screen.
    keepInsideWorkArea();
    setVideoBoxFixed(-1, -1);
    showSideBoxes(false);
  }
  if (m_renderer) m_renderer->setRotation(upright ? 0 : 270);
  if (m_videoBox) m_videoBox->setRotation(portrait);
  if (m_padControl) m_padControl->setOrientationFlag(portrait, true);
  // The layout comes last because it reads the orientation and client size set above.
  layoutVideo();
}

void PadFormVE::layoutVideo() {
  if (!m_videoBox || !overlay || !overlay->IsWindow() || !IsWindow() || IsMinimized()) return;
  const ui::UiRect client = GetClientRect();
  const int percent = dpiPercent();
  // The client area is in pixels and the allowances are not, so it is unscaled first: 1044 pixels
  // at 200% are 522, less 42 for the column leaves 480.
  const int aw = client.GetWidth() * 100 / percent - sideAllowance();
  const int ah = client.GetHeight() * 100 / percent - m_extraHeight;
  if (aw <= 0 || ah <= 0) return;
  const bool maximized = IsMaximized();
  // Only a maximised window can be wider than the picture needs. The width is then cut to the
  // ratio and the rest split evenly on both sides; otherwise x is 0.
  const int w = maximized ? std::min(aw, widthForHeight(ah, portrait == 1)) : aw;
  const int x = (aw - w) / 2;
  if (maximized) setVideoBoxFixed(w, ah);
  else setVideoBoxFixed(-1, -1);
  // The overlay is a window of its own on the screen, laid over the picture: it takes screen
  // coordinates and follows this window wherever it moves.
  const ui::UiRect window = GetPos();
  const int left = window.left + scaled(x), top = window.top + scaled(kTitleBarHeight);
  overlay->SetPos(ui::UiRect(left, top, left + scaled(w), top + scaled(ah)), false, SWP_NOZORDER | SWP_NOACTIVATE);
  if (m_renderer) m_renderer->setViewSize(w, ah);
}

void PadFormVE::turnPhoneToWindow() {
  if (!m_padControl) return;
  const bool phoneUpright = m_padControl->isPortrait() == 1;
  const bool windowUpright = portrait == 1;
  int degrees = 0;
  // Matching orientations ask for 0. A landscape phone in an upright window is turned by 90, an
  // upright phone in a landscape window by 270.
  if (phoneUpright != windowUpright) degrees = windowUpright ? 90 : 270;
  m_padControl->setRotation(degrees);
}

void PadFormVE::maximizeWindow() {
  // Kept for restoreWindow, as the phone may turn while the window is maximised.
  portraitAtMaximize = portrait;
  maximizeBySystem();
  const int workHeight = workAreaHeight();
  setVideoBoxFixed(widthForHeight(workHeight - m_extraHeight, portrait == 1), workHeight - m_extraHeight);
  showSideBoxes(true);
  layoutVideo();
}

void PadFormVE::restoreWindow() {
  // The window is still maximised here, so setScreenMode fixes the video box and leaves the
  // maximum size alone. That is why the limit is set separately below, before the system restore.
  if (portrait != portraitAtMaximize) {
    setScreenMode(portraitAtMaximize);
    turnPhoneToWindow();
  }
  const int workHeight = workAreaHeight();
  SetMaxInfo(widthForHeight(workHeight - m_extraHeight, portrait == 1) + sideAllowance(), workHeight);
  restoreBySystem();
  if (portrait == 1) {
    Resize(videoWidth + sideAllowance(), videoHeight + m_extraHeight);
  } else {
    Resize(videoHeight + sideAllowance(), videoWidth + m_extraHeight);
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
  // The flag must change before the resize, because the layout it triggers reads sideAllowance.
  m_toolBarHidden = true;
  resizeForToolBar(-kToolColumnWidth);
}

void PadFormVE::showToolBar() {
  if (auto* button = FindControl(L"btn_pad_show")) button->SetVisible(false);
  if (auto* button = FindControl(L"btn_pad_hide")) button->SetVisible(true);
  if (auto* box = FindControl(L"box_tool")) box->SetVisible(true);
  m_toolBarHidden = false;
  resizeForToolBar(kToolColumnWidth);
}

void PadFormVE::resizeForToolBar(int delta) {
  if (!IsWindow()) return;
  if (!IsMaximized() && !IsMinimized()) {
    // The change is turned into pixels, as the rectangle and limits below are. Division truncates
    // towards zero, so at 125% hiding takes 52 and showing gives 52 back, without drift.
    const int d = delta * dpiPercent() / 100;
    const ui::UiSize minSize = GetMinInfo(), maxSize = GetMaxInfo();
    // The limits move before the window does, so the new width is not stopped by the old ones. A
    // limit of zero is left as it is.
    if (minSize.cx > 0) SetMinInfo(std::max(1, static_cast<int>(minSize.cx) + d), minSize.cy);
    if (maxSize.cx > 0) SetMaxInfo(std::max(1, static_cast<int>(maxSize.cx) + d), maxSize.cy);
    const ui::UiRect rect = GetPos();
    Resize(rect.GetWidth() + d, rect.GetHeight(), false);
    keepInsideWorkArea();
  }
  const ui::UiRect client = GetClientRect();
  // A maximised window keeps its size here, so the system would send no size message of its own;
  // this one makes the layout account for the changed column.
  SendMessage(WM_SIZE, IsMaximized() ? SIZE_MAXIMIZED : SIZE_RESTORED,
              MAKELPARAM(client.GetWidth(), client.GetHeight()));
}

void PadFormVE::onScreenRotation(int degrees) {
  // The session reports on the engine's thread.
  nbase::PostTask(0, ToWeakCallback([this, degrees] {
    // The setting is read when the task runs, so a change made meanwhile counts. Any value but 0
    // makes the window ignore the phone's turns.
    if (!IsWindow() || StorageManager::instance().getInt("screen_direction", 0) != 0) return;
    int turned = -1;
    // 0 and 180 mean upright, 90 and 270 landscape; another angle leaves the window as it is.
    if (degrees == 0 || degrees == 180) turned = 1;
    else if (degrees == 90 || degrees == 270) turned = 0;
    if (turned < 0) return;
    turnAroundCentre([this, turned] { setScreenMode(turned); });
  }));
}

void PadFormVE::updateVideoHeight() {
  // The width is kept and only the height follows the phone's ratio. Until the resolution is known
  // the preset or remembered height stands.
  if (m_padInfo && m_padInfo->hasResolution && videoWidth > 0) videoHeight = heightForWidth(videoWidth, true);
}

// The height has to be updated first, since setScreenMode sizes the window from it; the renderer
// is told once the new size is in place.
void PadFormVE::refitAfterResolution() {
  if (!m_padInfo || !m_padInfo->hasResolution || !IsWindow()) return;
  updateVideoHeight();
  setScreenMode(portrait);
  if (m_renderer) m_renderer->onWindowResized();
}

void PadFormVE::saveWindowPosition() {
  // This runs when the native window is already destroyed, so it relies on the last noted
  // rectangle and writes nothing if none was taken.
  if (!placementToSave() || !m_lastRect.valid) return;
  writePlacement(m_padInfo->padCode, m_lastRect.x, m_lastRect.y, m_lastRect.w, m_lastRect.h);
}

void PadFormVE::noteGeometry() {
  // A minimised window has no useful rectangle, so the earlier note is kept.
  if (!IsWindow() || IsMinimized()) return;
  const bool upright = portrait == 1;
  if (IsMaximized()) {
    const int fw = m_videoBox ? unscaled(m_videoBox->GetFixedWidth()) : 0;
    const int fh = m_videoBox ? unscaled(m_videoBox->GetFixedHeight()) : 0;
    // A maximised window is stored at 0,0 with the size of its video box. If that box is missing
    // the size is 0 by 0, which readOpeningSize rejects as under 100.
    m_lastRect = {true, 0, 0, upright ? fw : fh, upright ? fh : fw};
    return;
  }
  const ui::UiRect rect = GetPos();
  const int vw = rect.GetWidth() * 100 / dpiPercent() - sideAllowance();
  const int vh = rect.GetHeight() * 100 / dpiPercent() - m_extraHeight;
  // The position stays in pixels while the size is unscaled and stored upright: an 895 by 560
  // landscape window, less 42 and 80, gives 853 by 480 and is kept as 480 by 853.
  m_lastRect = {true, rect.left, rect.top, upright ? vw : vh, upright ? vh : vw};
}

void PadFormVE::below() {
  kavo::info("############ below input");
  switchTo(false, portrait, false);
}

// The last argument keeps switchTo from clearing largeWindowOpen in this window's record, which it
// would otherwise do when stepping back.
void PadFormVE::upper() { switchTo(true, portrait, false); }
