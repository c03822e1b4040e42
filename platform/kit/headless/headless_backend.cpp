/*
 * Simulates native windows in memory: state changes update fields and then report to the window's
 * sink with the messages Windows would send. All live windows share one static stack, which
 * creation, activation and destruction keep in z-order. Painting goes through the sink too, either
 * whole into a new surface or only the invalidated parts into a kept one. Fields are set before
 * the sink is called, so a handler that asks the window sees the new state.
 */
#include "platform/kit/headless/headless_backend.h"

#include <cairo.h>

#include <algorithm>

namespace ui {
namespace {
constexpr UiRect kScreen{0, 0, 1920, 1080};
constexpr UiRect kWorkArea{0, 0, 1920, 1040};
constexpr UiSize kDefaultSize{800, 600};
}  // namespace

// The z-order of the live headless windows, top first. UI thread.
static std::vector<HeadlessNativeWindow*>& Stack() {
  static std::vector<HeadlessNativeWindow*> stack;
  return stack;
}

// A window joins the top of the stack on creation, while still hidden. An empty rectangle is
// replaced by 800x600 at the origin.
HeadlessNativeWindow::HeadlessNativeWindow(const NativeWindowParams& params, NativeWindowSink* sink)
    : sink_(sink), bounds_(params.rect), title_(params.title), topmost_((params.ex_style & WS_EX_TOPMOST) != 0) {
  if (bounds_.IsRectEmpty()) bounds_ = {0, 0, kDefaultSize.cx, kDefaultSize.cy};
  Stack().insert(Stack().begin(), this);
}

// Leaving the stack here keeps StackingOrder from handing out a dangling pointer.
HeadlessNativeWindow::~HeadlessNativeWindow() { std::erase(Stack(), this); }

void HeadlessNativeWindow::Raise() {
  std::erase(Stack(), this);
  Stack().insert(Stack().begin(), this);
}

std::vector<NativeWindow*> HeadlessBackend::StackingOrder() const {
  return std::vector<NativeWindow*>(Stack().begin(), Stack().end());
}

void HeadlessNativeWindow::Show(int show_cmd) {
  bool was_visible = visible_;
  switch (show_cmd) {
    case SW_HIDE:
      visible_ = false;
      active_ = false;
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
      visible_ = true;
      minimized_ = true;
      active_ = false;
      break;
    case SW_MAXIMIZE: {
      visible_ = true;
      minimized_ = false;
      // Saved only on the way into the maximized state; a second maximize would otherwise store
      // the work area as the bounds to restore.
      if (!maximized_) restore_bounds_ = bounds_;
      maximized_ = true;
      // maximized_ is already set here, and already cleared in the restore case, because SetBounds
      // picks the WM_SIZE type from it.
      SetBounds(kWorkArea);
      active_ = true;
      break;
    }
    case SW_RESTORE:
    case SW_SHOWNORMAL:
      visible_ = true;
      minimized_ = false;
      if (maximized_) {
        maximized_ = false;
        SetBounds(restore_bounds_);
      }
      active_ = true;
      break;
    // active_ is left as it was, so a window that was active stays active.
    case SW_SHOWNOACTIVATE:
    case SW_SHOWNA:
      visible_ = true;
      break;
    default:
      visible_ = true;
      active_ = true;
      break;
  }
  if (visible_ && active_) Raise();
  // WM_SHOWWINDOW is sent only when visibility changes, but WM_ACTIVATE follows on every call that
  // ends visible and active.
  if (was_visible != visible_) sink_->OnNativeMessage(WM_SHOWWINDOW, visible_ ? 1 : 0, 0);
  if (visible_ && active_) sink_->OnNativeMessage(WM_ACTIVATE, WA_ACTIVE, 0);
}

void HeadlessNativeWindow::Activate() {
  if (!visible_) return;
  active_ = true;
  Raise();
  sink_->OnNativeMessage(WM_ACTIVATE, WA_ACTIVE, 0);
}

void HeadlessNativeWindow::Deactivate() {
  if (!active_) return;
  active_ = false;
  sink_->OnNativeMessage(WM_ACTIVATE, WA_INACTIVE, 0);
}

// Limits change the right and bottom edges only; the top left corner stays as asked. A limit of
// zero is ignored, and the maximum wins if it is below the minimum. Maximizing with a maximum
// width of 1000 and no other limits gives 1000x1040.
void HeadlessNativeWindow::SetBounds(const UiRect& screen_rect) {
  UiRect rc = screen_rect;
  int w = rc.GetWidth();
  int h = rc.GetHeight();
  if (min_size_.cx > 0) w = std::max(w, min_size_.cx);
  if (min_size_.cy > 0) h = std::max(h, min_size_.cy);
  if (max_size_.cx > 0) w = std::min(w, max_size_.cx);
  if (max_size_.cy > 0) h = std::min(h, max_size_.cy);
  rc.right = rc.left + w;
  rc.bottom = rc.top + h;
  UiRect old = bounds_;
  bounds_ = rc;
  // Move and size are reported separately and only when changed, so setting the same bounds again
  // sends nothing.
  if (old.left != rc.left || old.top != rc.top) sink_->OnNativeMessage(WM_MOVE, 0, MAKELPARAM(rc.left, rc.top));
  if (old.GetWidth() != w || old.GetHeight() != h) {
    sink_->OnNativeMessage(WM_SIZE, maximized_ ? SIZE_MAXIMIZED : SIZE_RESTORED, MAKELPARAM(w, h));
  }
}

void HeadlessNativeWindow::SetMinMaxSize(const UiSize& min_size, const UiSize& max_size) {
  min_size_ = min_size;
  max_size_ = max_size;
}

LRESULT HeadlessNativeWindow::DeliverInput(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (!enabled_) return 0;
  return sink_->OnNativeMessage(msg, wparam, lparam);
}

bool HeadlessNativeWindow::TakeKeyMessage(QueuedKeyMessage* message) {
  if (key_queue_.empty()) return false;
  *message = key_queue_.front();
  key_queue_.pop_front();
  return true;
}

bool HeadlessNativeWindow::PeekKeyMessage(QueuedKeyMessage* next) const {
  if (key_queue_.empty()) return false;
  *next = key_queue_.front();
  return true;
}

cairo_surface_t* HeadlessNativeWindow::Render() {
  // Keeps the surface at least one pixel each way, even for a window of no size.
  int w = std::max(1, bounds_.GetWidth());
  int h = std::max(1, bounds_.GetHeight());
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  const UiRect whole{0, 0, w, h};
  sink_->OnNativePaint(cr, {&whole, 1});
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  // The whole area has just been painted, so nothing is left for PaintDirty to do.
  dirty_.clear();
  return surface;
}

void HeadlessNativeWindow::Invalidate(const UiRect& client_rect) {
  // Counted before clipping, so a rectangle wholly outside the client area still adds to the
  // count.
  ++invalidations_;
  UiRect added;
  if (!added.Intersect(client_rect, {0, 0, bounds_.GetWidth(), bounds_.GetHeight()})) return;
  // Rectangles that overlap become one; apart they stay apart.
  for (auto it = dirty_.begin(); it != dirty_.end();) {
    if (!it->Intersects(added)) {
      ++it;
      continue;
    }
    added.Union(*it);
    dirty_.erase(it);
    // The grown rectangle may now reach one that was passed over, so the search starts again. With
    // {0,0,10,10} and {20,0,40,40} dirty, adding {5,20,25,30} misses the first and joins the
    // second into {5,0,40,40}, which then joins the first into {0,0,40,40}.
    it = dirty_.begin();
  }
  dirty_.push_back(added);
}

std::vector<UiRect> HeadlessNativeWindow::PaintDirty() {
  std::vector<UiRect> painted;
  // The list is emptied before painting, so areas invalidated by the paint itself are kept for the
  // next call.
  painted.swap(dirty_);
  cairo_surface_t* screen = screen_.Get(nullptr, {bounds_.GetWidth(), bounds_.GetHeight()});
  if (!screen || painted.empty()) return painted;
  cairo_t* cr = cairo_create(screen);
  sink_->OnNativePaint(cr, painted);
  cairo_destroy(cr);
  return painted;
}

std::unique_ptr<NativeWindow> HeadlessBackend::CreateNativeWindow(const NativeWindowParams& params,
                                                                  NativeWindowSink* sink) {
  // Callers have to handle a null window, which this switch lets them exercise.
  if (create_fails_) return nullptr;
  return std::make_unique<HeadlessNativeWindow>(params, sink);
}

// There is a single virtual monitor, so the rectangle passed in makes no difference.
UiRect HeadlessBackend::GetWorkArea(const UiRect&) const { return kWorkArea; }
UiRect HeadlessBackend::GetMonitorRect(const UiRect&) const { return kScreen; }

}  // namespace ui
