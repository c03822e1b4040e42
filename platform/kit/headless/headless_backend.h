#pragma once
// The backend without a display: windows are rectangles on a virtual 1920x1080 screen
// (work area 1920x1040), input comes from tests, and pixels are painted on request.
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "platform/kit/backend.h"
#include "platform/kit/key_messages.h"
#include "platform/kit/paint_surface.h"

typedef struct _cairo_surface cairo_surface_t;

namespace ui {

class HeadlessNativeWindow : public NativeWindow {
 public:
  HeadlessNativeWindow(const NativeWindowParams& params, NativeWindowSink* sink);
  ~HeadlessNativeWindow() override;

  void Show(int show_cmd) override;
  bool IsVisible() const override { return visible_; }
  bool IsMinimized() const override { return minimized_; }
  bool IsMaximized() const override { return maximized_; }
  void Activate() override;
  bool IsActive() const override { return active_; }
  // The user turned to another window: an active window becomes inactive.
  void Deactivate();
  void SetBounds(const UiRect& screen_rect) override;
  UiRect GetBounds() const override { return bounds_; }
  void SetMinMaxSize(const UiSize& min_size, const UiSize& max_size) override;
  void SetTitle(const std::wstring& title) override { title_ = title; }
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  void SetModal(bool modal) override { modal_ = modal; }
  void SetTopmost(bool topmost) override { topmost_ = topmost; }
  void SetRoundCorner(int cx, int cy) override { round_ = {cx, cy}; }
  void SetShapeCutouts(const std::vector<UiRect>& cutouts) override { cutouts_ = cutouts; }
  const std::vector<UiRect>& GetShapeCutouts() const { return cutouts_; }
  // Kept as separate rectangles, as a display's window system keeps its invalid region.
  void Invalidate(const UiRect& client_rect) override;
  // How many rectangles the window has passed on to be invalidated, each one counted.
  std::size_t InvalidationsReceived() const { return invalidations_; }
  void SetCapture(bool capture) override { captured_ = capture; }
  void SetCursor(CursorType cursor) override { cursor_ = cursor; }
  void SetToolTip(const std::wstring& text) override { tooltip_ = text; }
  void SetTextInput(bool enabled, const UiRect& caret) override {
    text_input_ = enabled;
    caret_ = caret;
  }

  // Input as a person gives it: dropped while the window is disabled (under a modal window).
  LRESULT DeliverInput(UINT msg, WPARAM wparam, LPARAM lparam);
  // Key messages waiting for delivery, where PeekKeyMessage sees them (driver.h delivers them).
  void QueueKeyMessage(const QueuedKeyMessage& message) { key_queue_.push_back(message); }
  bool TakeKeyMessage(QueuedKeyMessage* message);
  bool PeekKeyMessage(QueuedKeyMessage* next) const override;
  // Paints the whole client area into a new ARGB32 cairo surface (caller destroys it).
  cairo_surface_t* Render();
  // Paints what was invalidated since the last paint into the window's kept picture, as a
  // display paints a frame; returns the rectangles painted.
  std::vector<UiRect> PaintDirty();

  bool IsEnabled() const { return enabled_; }
  bool IsModal() const { return modal_; }
  bool IsTopmost() const { return topmost_; }
  bool HasCapture() const { return captured_; }
  CursorType GetCursor() const { return cursor_; }
  const std::wstring& GetToolTip() const { return tooltip_; }
  bool IsTextInputOn() const { return text_input_; }
  const std::wstring& GetTitle() const { return title_; }
  const std::vector<UiRect>& GetDirty() const { return dirty_; }
  void ClearDirty() { dirty_ = {}; }

 private:
  // Brings the window to the top of the z-order.
  void Raise() override;

  NativeWindowSink* sink_;
  UiRect bounds_;
  UiRect restore_bounds_;
  UiSize min_size_;
  UiSize max_size_;
  std::wstring title_;
  bool visible_ = false;
  bool minimized_ = false;
  bool maximized_ = false;
  bool active_ = false;
  bool enabled_ = true;
  bool modal_ = false;
  bool topmost_ = false;
  bool captured_ = false;
  bool text_input_ = false;
  UiRect caret_;
  UiSize round_;
  std::vector<UiRect> cutouts_;
  CursorType cursor_ = CursorType::kArrow;
  std::wstring tooltip_;
  std::vector<UiRect> dirty_;
  std::size_t invalidations_ = 0;
  // The picture PaintDirty paints into.
  KeptSurface screen_;
  std::deque<QueuedKeyMessage> key_queue_;
};

class HeadlessBackend : public Backend {
 public:
  std::unique_ptr<NativeWindow> CreateNativeWindow(const NativeWindowParams& params, NativeWindowSink* sink) override;
  UiRect GetWorkArea(const UiRect& near) const override;
  UiRect GetMonitorRect(const UiRect& near) const override;
  UiPoint GetCursorPos() const override { return cursor_; }
  int GetDpiPercent() const override { return dpi_; }
  // Newest and last activated windows first.
  std::vector<NativeWindow*> StackingOrder() const override;
  void SetCursorPos(const UiPoint& pt) { cursor_ = pt; }
  void SetDpiPercent(int dpi) { dpi_ = dpi; }
  // While set, every native window creation fails, as it can when the system runs out.
  void SetCreateFails(bool fails) { create_fails_ = fails; }

 private:
  bool create_fails_ = false;
  UiPoint cursor_;
  int dpi_ = 100;
};

}  // namespace ui
