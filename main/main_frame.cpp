// The main window's frame: whether it opens maximised, the rounded corners with their
// overlays, and the drag strip over the caption while the settings dialog is open. UI thread
// only.
#include "core/log.h"
#include "main/frame_windows.h"
#include "main/main_form.h"
#include "main/settings_rules.h"
#include "platform/kit/backend.h"
#include "platform/kit/global_manager.h"

// Fits the main window to its screen and keeps its companion windows, four corner overlays and a
// drag strip, lined up with it. The monitor's size, raw and scaled, decides whether the window
// opens maximised. applyRoundedRegion builds the corner mask that updateCornerOverlays then reads,
// so with no mask built the overlays stay hidden. The companions are native windows of their own,
// held as raw pointers beside weak flags: a pointer counts only while its flag is alive. They are
// created on first need and hidden, not destroyed, when the window's state does not suit them.
void MainForm::decideWindowSize() {
  ui::Backend& backend = ui::GetBackend();
  const ui::UiRect screen = backend.GetMonitorRect(ui::UiRect());
  const int width = screen.right - screen.left;
  const int height = screen.bottom - screen.top;
  const float scale = static_cast<float>(backend.GetDpiPercent()) / 100.0f;
  // Both sizes go to the check: 2560 pixels at 150 percent make 1706 logical ones, the fraction
  // cut off. A scale of zero would divide by zero, so the raw size stands in.
  const int logicalWidth = scale > 0 ? static_cast<int>(static_cast<float>(width) / scale) : width;
  const int logicalHeight = scale > 0 ? static_cast<int>(static_cast<float>(height) / scale) : height;
  if (isScreenTooSmall(width, height, logicalWidth, logicalHeight)) {
    showFullscreen();
  } else {
    kavo::info("屏幕空间充足，按默认尺寸显示");
  }
}

void MainForm::showFullscreen() {
  fullscreenAtStart_ = true;
  Maximize();
  kavo::info("窗口已设置为全屏模式");
}

// ---- rounded corners ----

void MainForm::applyRoundedRegion() {
  if (!IsWindow()) return;
  // The mask depends on the corner size alone, so a plain move or resize reuses it and only the
  // strips are worked out again.
  if (cornerSize_ != maskBuiltFor_) {
    maskBuiltFor_ = cornerSize_;
    cornerMask_ = buildCornerMask(cornerSize_.cx, cornerSize_.cy);
  }
  const ui::UiRect pos = GetPos();
  if (IsMinimized() || IsMaximized()) {
    // The empty list clears the cutouts, so that strips made for an earlier size do not cut into a
    // maximised window.
    native()->SetShapeCutouts({});
    return;
  }
  native()->SetShapeCutouts(cornerRegionStrips(cornerMask_, pos.GetWidth(), pos.GetHeight()));
}

bool MainForm::createCornerOverlayWindows() {
  for (int corner = 0; corner < 4; ++corner) {
    // A pointer whose flag has expired belongs to a window already gone, so that corner is made
    // anew. The first failure ends the loop, and updateCornerOverlays then hides the corners that
    // do exist.
    if (overlays_[corner] && !overlaysAlive_[corner].expired()) continue;
    overlays_[corner] = main_frame::CornerOverlay::create(GetHWND());
    overlaysAlive_[corner] = overlays_[corner] ? overlays_[corner]->GetWeakFlag() : std::weak_ptr<void>();
    if (!overlays_[corner]) return false;
  }
  return true;
}

main_frame::CornerOverlay* MainForm::cornerOverlay(int corner) const {
  if (corner < 0 || corner > 3 || overlaysAlive_[corner].expired()) return nullptr;
  return overlays_[corner];
}

void MainForm::hideCornerOverlayWindows() {
  for (int corner = 0; corner < 4; ++corner) {
    if (main_frame::CornerOverlay* overlay = cornerOverlay(corner)) overlay->ShowWindow(false, false);
  }
}

void MainForm::destroyCornerOverlayWindows() {
  for (int corner = 0; corner < 4; ++corner) {
    if (main_frame::CornerOverlay* overlay = cornerOverlay(corner)) overlay->DestroyWindow();
    overlays_[corner] = nullptr;
  }
}

void MainForm::updateCornerOverlays() {
  const ui::UiRect pos = GetPos();
  // Two corners side by side must not meet: with a mask 12 wide, the window needs a width of at
  // least 25.
  const bool fits = !cornerMask_.empty() && pos.GetWidth() > 2 * cornerMask_.width &&
                    pos.GetHeight() > 2 * cornerMask_.height;
  // The creating call stands last, so no overlay is made while an earlier condition already rules
  // them out.
  if (!IsWindow() || !IsWindowVisible() || IsMinimized() || IsMaximized() || !fits ||
      !ui::GetBackend().IsCompositing() || !createCornerOverlayWindows()) {
    hideCornerOverlayWindows();
    return;
  }
  static const wchar_t* kShellColours[] = {L"qv_shell_header_left_bg", L"qv_shell_header_bg", L"qv_shell_nav_bottom_bg",
                                           L"qv_shell_window_bg"};
  static const ui::UiColor kFallbacks[] = {0xffe2e5e5, 0xffe9e7dd, 0xfff0f1ef, 0xfffafaf7};
  const int w = cornerMask_.width;
  const int h = cornerMask_.height;
  for (int corner = 0; corner < 4; ++corner) {
    ui::UiColor colour = 0;
    // The window's own colour comes first, then the global one. A result with zero alpha counts as
    // not found and takes the fallback.
    if (!GetWindowColor(kShellColours[corner], &colour)) colour = ui::GlobalManager::GetTextColor(kShellColours[corner]);
    if ((colour >> 24) == 0) colour = kFallbacks[corner];
    std::vector<std::uint8_t> pixels = cornerBitmap(cornerMask_, corner, colour & 0xFFFFFF);
    main_frame::CornerOverlay* overlay = overlays_[corner];
    if (pixels.empty()) {
      overlay->ShowWindow(false, false);
      continue;
    }
    overlay->setPixels(std::move(pixels), w, h);
    // Corners 0 and 2 are on the left, 0 and 1 at the top. Corner 3 thus starts at right minus w
    // and bottom minus h.
    const int left = corner == 0 || corner == 2 ? pos.left : pos.right - w;
    const int top = corner == 0 || corner == 1 ? pos.top : pos.bottom - h;
    overlay->SetPos({left, top, left + w, top + h}, false, SWP_NOACTIVATE);
    overlay->ShowWindow(true, false);
  }
}

// ---- drag strip over the caption ----

bool MainForm::createSettingsDragProxy() {
  if (settingsDragProxy()) return true;
  dragProxy_ = main_frame::SettingsDragProxy::create(this);
  dragProxyAlive_ = dragProxy_ ? dragProxy_->GetWeakFlag() : std::weak_ptr<void>();
  return dragProxy_ != nullptr;
}

main_frame::SettingsDragProxy* MainForm::settingsDragProxy() const {
  return dragProxyAlive_.expired() ? nullptr : dragProxy_;
}

void MainForm::destroySettingsDragProxy() {
  if (main_frame::SettingsDragProxy* proxy = settingsDragProxy()) {
    if (proxy->IsCaptured()) proxy->ReleaseCapture();
    proxy->DestroyWindow();
  }
  dragProxy_ = nullptr;
}

void MainForm::placeSettingsDragProxy() {
  const bool settingsOpen = settingsDialog_ && settingsDialog_->IsWindow();
  // A strip being dragged stays where the drag began; it is placed again when the drag ends.
  if (settingsDragProxy() && dragProxy_->dragging()) return;
  if (settingsOpen && IsWindow() && IsWindowVisible() && !IsMinimized()) {
    const ui::UiRect caption = GetCaptionRect();
    if (caption.bottom - caption.top <= 0) return;
    if (!createSettingsDragProxy()) return;
    const ui::UiRect pos = GetPos();
    // The caption rectangle is relative to the window, so the window's top is added: a caption
    // from 0 to 40 in a window at 300 gives a strip from 300 to 340.
    dragProxy_->SetPos({pos.left, pos.top + caption.top, pos.right, pos.top + caption.bottom}, false,
                       SWP_NOACTIVATE | SWP_NOZORDER);
    dragProxy_->ShowWindow(true, false);
    return;
  }
  if (main_frame::SettingsDragProxy* proxy = settingsDragProxy()) proxy->ShowWindow(false, false);
}

void MainForm::bringToForeground() {
  if (!IsWindow()) return;
  if (settingsDialog_ && settingsDialog_->IsWindow() && settingsDialog_->IsWindowVisible()) {
    settingsDialog_->ActiveWindow();
  } else {
    ActiveWindow();
  }
}
