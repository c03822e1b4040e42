/*
 * Carries a kit window on GTK widgets: GTK signals become Windows-style messages or paint calls to
 * the sink, and the kit's calls become GTK and X requests. A window either has a GTK window of its
 * own in window_, or is a child in its owner's overlay with window_ null, and many methods branch
 * on that. SetBounds and OnConfigure both store the rectangle in bounds_ before SendMoveSize
 * reports it. A message may destroy the window, so Show and SendMoveSize hold a weak copy of
 * alive_ across Send and stop once it has expired.
 */
#include "platform/kit/gtk/gtk_native_window.h"

#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "platform/kit/global_manager.h"
#include "platform/kit/gtk/move_size.h"
#include "platform/kit/window.h"
#include "platform/win/gtk_env.h"
#include "platform/win/monitor.h"

namespace ui::gtk {
namespace {

// These are CSS cursor names, which GDK looks up in the cursor theme. A value without a case gets
// the plain arrow.
const char* CursorName(CursorType cursor) {
  switch (cursor) {
    case CursorType::kHand:
      return "pointer";
    case CursorType::kIBeam:
      return "text";
    case CursorType::kSizeWE:
      return "ew-resize";
    case CursorType::kSizeNS:
      return "ns-resize";
    case CursorType::kSizeNWSE:
      return "nwse-resize";
    case CursorType::kSizeNESW:
      return "nesw-resize";
    case CursorType::kSizeAll:
      return "move";
    case CursorType::kWait:
      return "wait";
    case CursorType::kNo:
      return "not-allowed";
    case CursorType::kCross:
      return "crosshair";
    case CursorType::kArrow:
    default:
      return "default";
  }
}


// The size of a window created without a rectangle, until the kit sizes it.
constexpr UiSize kDefaultSize{800, 600};

}  // namespace


namespace {

// A static inside the function exists from its first use, whatever order globals are initialised
// in. Constructor and destructor keep the list in creation order.
std::vector<GtkNativeWindow*>& LiveGtkWindows() {
  static std::vector<GtkNativeWindow*> windows;
  return windows;
}

}  // namespace

const std::vector<GtkNativeWindow*>& GtkNativeWindow::LiveWindows() { return LiveGtkWindows(); }

// A WS_CHILD window with a GTK owner is built by CreateChild inside that owner. Otherwise the
// window gets an undecorated GTK window; for WS_CHILD without such an owner that is a popup, which
// window managers leave alone. Hints and visual come before realizing, the first position and size
// after it.
GtkNativeWindow::GtkNativeWindow(const NativeWindowParams& params, NativeWindowSink* sink)
    : sink_(sink) {
  LiveGtkWindows().push_back(this);
  Window* ownerWindow = Window::FromHWND(params.owner);
  auto* owner = ownerWindow ? dynamic_cast<GtkNativeWindow*>(ownerWindow->native()) : nullptr;
  if ((params.style & WS_CHILD) && owner) {
    CreateChild(params, owner);
    return;
  }
  window_ = gtk_window_new(params.style & WS_CHILD ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_decorated(w, FALSE);
  SetTitle(params.title);
  if (params.ex_style & WS_EX_TOOLWINDOW) {
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_skip_pager_hint(w, TRUE);
    gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
  }
  if (params.ex_style & WS_EX_NOACTIVATE) {
    gtk_window_set_accept_focus(w, FALSE);
    gtk_window_set_focus_on_map(w, FALSE);
  }
  if (params.ex_style & WS_EX_TOPMOST) gtk_window_set_keep_above(w, TRUE);
  if (params.ex_style & WS_EX_LAYERED) {
    // Per-pixel alpha needs a compositor; without one a layered window stays opaque and its
    // round corners come from the window shape.
    GdkScreen* screen = gtk_widget_get_screen(window_);
    // The visual must be chosen before the widget is realized, since the X window is created with
    // it. App-paintable leaves the background to OnDraw, which clears it to transparent.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba && gdk_screen_is_composited(screen)) {
      gtk_widget_set_visual(window_, rgba);
      gtk_widget_set_app_paintable(window_, TRUE);
    }
  }
  // Toplevel is used because an owner that is itself a child has no GTK window. RaiseTransients
  // later finds owned windows through this link.
  if (owner) gtk_window_set_transient_for(w, owner->Toplevel());

  BuildContent();
  // X gives the window pointer input as soon as it is on the screen, but GTK lays the drawing
  // area over the whole of it only in the frame after that, once the UI loop has come to its
  // frames: a press before then (a box clicked as it shows, the UI thread busy ahead of the
  // frame) lands on the window itself. The window's own pointer input goes where the area's goes.
  gtk_widget_add_events(window_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_SCROLL_MASK);
  for (const char* signal : {"button-press-event", "button-release-event", "motion-notify-event", "scroll-event"}) {
    g_signal_connect(window_, signal, G_CALLBACK(OnWindowPointer), this);
  }
  gtk_widget_set_can_focus(area_, TRUE);
  gtk_container_add(GTK_CONTAINER(window_), overlay_);
  gtk_widget_show(overlay_);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKey), this);
  g_signal_connect(window_, "key-release-event", G_CALLBACK(OnKey), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(OnFocus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(OnFocus), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(OnConfigure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(OnWindowState), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(OnScaleChanged), this);

  // Realizing the area realizes its parents too, so the GDK windows exist for the input shape and
  // the input method below.
  gtk_widget_realize(area_);
  if (params.ex_style & WS_EX_TRANSPARENT) {
    // Click-through: an empty input shape hands every pointer event to what lies below.
    cairo_region_t* none = cairo_region_create();
    gtk_widget_input_shape_combine_region(window_, none);
    cairo_region_destroy(none);
    GdkWindow* gw = gtk_widget_get_window(window_);
    if (gw && GDK_IS_X11_WINDOW(gw)) {
      XShapeCombineRectangles(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw), ShapeInput, 0, 0, nullptr, 0, ShapeSet,
                              Unsorted);
    }
  }
  StartInputMethod();
  scale_ = gtk_widget_get_scale_factor(window_);

  // Without a rectangle the window starts at 0,0 with 800 by 600. No WM_MOVE or WM_SIZE is sent
  // for this first rectangle.
  UiRect rect = params.rect;
  if (rect.IsRectEmpty()) rect = {0, 0, kDefaultSize.cx, kDefaultSize.cy};
  bounds_ = rect;
  gtk_window_move(w, rect.left, rect.top);
  gtk_window_set_default_size(w, rect.GetWidth(), rect.GetHeight());
  AskSize(rect);
}

// Builds the widgets both kinds of window share: the drawing area fills the overlay, and native
// children lie above it. The caller still has to put the overlay into a parent and realize the
// area before StartInputMethod.
void GtkNativeWindow::BuildContent() {
  area_ = gtk_drawing_area_new();
  // A drawing area gets no pointer events unless it asks for them.
  gtk_widget_add_events(area_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                   GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK |
                                   GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  overlay_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay_), area_);
  gtk_widget_show(area_);
  g_signal_connect(overlay_, "get-child-position", G_CALLBACK(OnChildPosition), this);

  g_signal_connect(area_, "draw", G_CALLBACK(OnDraw), this);
  g_signal_connect(area_, "button-press-event", G_CALLBACK(OnButton), this);
  g_signal_connect(area_, "button-release-event", G_CALLBACK(OnButton), this);
  g_signal_connect(area_, "motion-notify-event", G_CALLBACK(OnMotion), this);
  g_signal_connect(area_, "scroll-event", G_CALLBACK(OnScroll), this);
  g_signal_connect(area_, "enter-notify-event", G_CALLBACK(OnCrossing), this);
  g_signal_connect(area_, "leave-notify-event", G_CALLBACK(OnCrossing), this);
  g_signal_connect(area_, "grab-broken-event", G_CALLBACK(OnGrabBroken), this);

  static const GtkTargetEntry kUriList = {const_cast<gchar*>("text/uri-list"), 0, 0};
  // With the default behaviours GTK answers drag motion and the drop itself, so only the arriving
  // data needs a handler.
  gtk_drag_dest_set(area_, GTK_DEST_DEFAULT_ALL, &kUriList, 1, GDK_ACTION_COPY);
  g_signal_connect(area_, "drag-data-received", G_CALLBACK(OnDragData), this);
}

// Needs a realized area, whose GDK window becomes the client window. Finished text arrives through
// the commit signal.
void GtkNativeWindow::StartInputMethod() {
  im_ = gtk_im_multicontext_new();
  gtk_im_context_set_client_window(im_, gtk_widget_get_window(area_));
  // The kit draws no composition text, so the input method shows it in its own window.
  gtk_im_context_set_use_preedit(im_, FALSE);
  g_signal_connect(im_, "commit", G_CALLBACK(OnImCommit), this);
}

// The window leaves the live list and drops alive_ first, so that code holding a weak copy sees it
// as gone. Handlers are disconnected before the widgets are destroyed, or signals sent during the
// destruction would reach a dying object.
GtkNativeWindow::~GtkNativeWindow() {
  std::erase(LiveGtkWindows(), this);
  alive_.reset();
  if (grabbed_) gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(area_)));
  g_signal_handlers_disconnect_by_data(im_, this);
  g_signal_handlers_disconnect_by_data(area_, this);
  g_signal_handlers_disconnect_by_data(overlay_, this);
  gtk_im_context_set_client_window(im_, nullptr);
  g_object_unref(im_);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    // Overlay and area sit inside the window and go with it.
    gtk_widget_destroy(window_);
    return;
  }
  // A child first leaves a living owner's overlay, then destroys its widgets and gives back the
  // two references CreateChild took.
  if (GtkNativeWindow* owner = LiveOwner()) owner->RemoveNativeChild(overlay_);
  gtk_widget_destroy(overlay_);
  g_object_unref(area_);
  g_object_unref(overlay_);
}

GdkWindow* GtkNativeWindow::gdk_window() const { return gtk_widget_get_window(window_ ? window_ : area_); }

// Null before the area is realized or for an empty size. At scale 2, a size of 100 by 50 gives 200
// by 100 pixels, while drawing coordinates stay 100 by 50.
cairo_surface_t* GtkNativeWindow::CreatePaintSurface(const UiSize& size) {
  GdkWindow* gw = gtk_widget_get_window(area_);
  if (!gw || size.cx <= 0 || size.cy <= 0) return nullptr;
  // What the draw handler's target makes (cairo_surface_create_similar_image), at the scale
  // GTK paints the window with.
  const int scale = gdk_window_get_scale_factor(gw);
  return gdk_window_create_similar_image_surface(gw, CAIRO_FORMAT_ARGB32, size.cx * scale, size.cy * scale, scale);
}

unsigned long GtkNativeWindow::NativeId() const {
  GdkWindow* gw = gdk_window();
  return gw && GDK_IS_X11_WINDOW(gw) ? GDK_WINDOW_XID(gw) : 0;
}

LRESULT GtkNativeWindow::Send(UINT msg, WPARAM wparam, LPARAM lparam) {
  return sink_->OnNativeMessage(msg, wparam, lparam);
}

WPARAM GtkNativeWindow::MouseKeyState(guint state) const {
  WPARAM mk = 0;
  // GDK counts the middle button as 2 and the right one as 3.
  if (state & GDK_BUTTON1_MASK) mk |= MK_LBUTTON;
  if (state & GDK_BUTTON3_MASK) mk |= MK_RBUTTON;
  if (state & GDK_BUTTON2_MASK) mk |= MK_MBUTTON;
  if (state & GDK_SHIFT_MASK) mk |= MK_SHIFT;
  if (state & GDK_CONTROL_MASK) mk |= MK_CONTROL;
  return mk;
}

// Maps the Windows show commands onto GTK. WM_SHOWWINDOW goes out before the visibility changes,
// and only when it does change. If its handler destroys the window, the show lambda returns false
// and the command must stop without touching a member.
void GtkNativeWindow::Show(int show_cmd) {
  if (!window_) return ShowChild(show_cmd);
  GtkWindow* w = gtk_window();
  auto show = [&](bool activate) {
    if (!gtk_widget_get_visible(window_)) {
      std::weak_ptr<bool> alive = alive_;
      Send(WM_SHOWWINDOW, TRUE, 0);
      if (alive.expired()) return false;
      // Focus on map is switched off for this one showing and then put back, so the window's own
      // setting survives being shown without activation.
      const gboolean focus_on_map = gtk_window_get_focus_on_map(w);
      if (!activate) gtk_window_set_focus_on_map(w, FALSE);
      gtk_widget_show(window_);
      gtk_window_set_focus_on_map(w, focus_on_map);
      // GTK drops moves of a hidden window once it has been laid out; now it is mapped it takes them.
      gtk_window_move(w, bounds_.left, bounds_.top);
    }
    if (activate) Activate();
    return true;
  };
  switch (show_cmd) {
    case SW_HIDE:
      if (gtk_widget_get_visible(window_)) {
        std::weak_ptr<bool> alive = alive_;
        Send(WM_SHOWWINDOW, FALSE, 0);
        if (!alive.expired()) gtk_widget_hide(window_);
      }
      break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      if (!show(false)) return;
      // The flag is set before iconifying, so OnWindowState finds the state already known and
      // sends no second SIZE_MINIMIZED.
      if (!minimized_) {
        minimized_ = true;
        gtk_window_iconify(w);
        Send(WM_SIZE, SIZE_MINIMIZED, 0);
      }
      break;
    case SW_SHOWMAXIMIZED:
      if (!show(true)) return;
      // Maximizing is a resize to the monitor's work area, not a window manager state, and
      // restore_bounds_ keeps the way back. The flag comes before SetBounds so that its WM_SIZE
      // says SIZE_MAXIMIZED.
      if (!maximized_) {
        restore_bounds_ = bounds_;
        maximized_ = true;
        auto monitor = win::MonitorFromRect({bounds_.left, bounds_.top, bounds_.right, bounds_.bottom});
        UiRect work = monitor ? UiRect(monitor->work.left, monitor->work.top, monitor->work.right,
                                       monitor->work.bottom)
                              : bounds_;
        UiRect old = bounds_;
        SetBounds(work);
        // SetBounds reports no change when the window already fills the work area, so the new
        // state is reported here.
        if (old == work) Send(WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(work.GetWidth(), work.GetHeight()));
      }
      break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
      if (!show(true)) return;
      // A window minimized while maximized comes back maximized; a second restore then returns it
      // to restore_bounds_.
      if (minimized_) {
        minimized_ = false;
        gtk_window_deiconify(w);
        Send(WM_SIZE, maximized_ ? SIZE_MAXIMIZED : SIZE_RESTORED,
             MAKELPARAM(bounds_.GetWidth(), bounds_.GetHeight()));
      } else if (maximized_) {
        maximized_ = false;
        SetBounds(restore_bounds_);
      }
      break;
    case SW_SHOWNOACTIVATE:
    case SW_SHOWNA:
      show(false);
      break;
    default:
      show(true);
      break;
  }
}

bool GtkNativeWindow::IsVisible() const { return window_ ? gtk_widget_get_visible(window_) : child_shown_; }

void GtkNativeWindow::Activate() {
  // A child window takes no activation of its own: its owner holds the keyboard for it.
  if (!window_) return;
  // A window that accepts no focus is presented and its owned windows raised, but it does not ask
  // for the keyboard.
  if (!gtk_window_get_accept_focus(gtk_window())) {
    gtk_window_present(gtk_window());
    RaiseTransients();
    return;
  }
  gtk_window_present_with_time(gtk_window(), GDK_CURRENT_TIME);
  // The direct request also works where no window manager acts on the present.
  if (GdkWindow* gw = gtk_widget_get_window(window_)) gdk_window_focus(gw, GDK_CURRENT_TIME);
  gtk_widget_grab_focus(area_);
  RaiseTransients();
}

void GtkNativeWindow::Raise() {
  if (!window_ || !gtk_widget_get_realized(window_)) return;
  gdk_window_raise(gtk_widget_get_window(window_));
  RaiseTransients();
}

void GtkNativeWindow::RaiseTransients() {
  if (!window_) return;
  // Without a window manager X keeps no transient above its owner: whatever raised the owner
  // (a click, a present, a focus request) is followed by its windows, boxes last.
  std::vector<GtkNativeWindow*> owned;
  for (GtkNativeWindow* w : LiveGtkWindows()) {
    if (w != this && w->window_ && gtk_widget_get_realized(w->window_) && gtk_widget_get_visible(w->window_) &&
        gtk_window_get_transient_for(w->gtk_window()) == gtk_window()) {
      owned.push_back(w);
    }
  }
  // Windows with the dialog hint, which SetModal sets, move to the end and so are raised last,
  // above the others. The partition is stable, so each group keeps its creation order.
  std::stable_partition(owned.begin(), owned.end(), [](GtkNativeWindow* w) {
    return gtk_window_get_type_hint(w->gtk_window()) != GDK_WINDOW_TYPE_HINT_DIALOG;
  });
  for (GtkNativeWindow* w : owned) {
    gdk_window_raise(gtk_widget_get_window(w->window_));
    // The windows owned by this one follow it before the next sibling is raised.
    w->RaiseTransients();
  }
}

// A child counts as active with its top-level window, and as inactive once its owner is gone.
bool GtkNativeWindow::IsActive() const {
  GtkWindow* top = Toplevel();
  return top && gtk_window_is_active(top);
}

// A child stores its rectangle relative to the owner: with the owner at 100,100, a screen position
// of 150,120 is kept as 50,20. A window of its own clamps the size, asks GTK for it and tells the
// kit at once, without waiting for X.
void GtkNativeWindow::SetBounds(const UiRect& screen_rect) {
  if (!window_) {
    const UiRect old = GetBounds();
    const UiRect origin = owner_ && LiveOwner() ? owner_->GetBounds() : UiRect();
    child_rect_ = screen_rect;
    child_rect_.Offset(-origin.left, -origin.top);
    PlaceInOwner();
    SendMoveSize(old, GetBounds());
    return;
  }
  UiRect r = screen_rect;
  int w = r.GetWidth();
  int h = r.GetHeight();
  // A limit of 0 means none. The maximum is applied after the minimum and wins when they conflict,
  // and the result is at least 1 by 1. With a minimum width of 200, asking for 50 gives 200.
  if (min_size_.cx > 0) w = std::max(w, min_size_.cx);
  if (min_size_.cy > 0) h = std::max(h, min_size_.cy);
  if (max_size_.cx > 0) w = std::min(w, max_size_.cx);
  if (max_size_.cy > 0) h = std::min(h, max_size_.cy);
  r.right = r.left + std::max(w, 1);
  r.bottom = r.top + std::max(h, 1);
  UiRect old = bounds_;
  bounds_ = r;
  gtk_window_move(gtk_window(), r.left, r.top);
  AskSize(r);
  // The shape depends on the size alone, so a mere move keeps it. bounds_ must already hold the
  // new size, as ApplyShape reads it.
  if (old.GetWidth() != r.GetWidth() || old.GetHeight() != r.GetHeight()) ApplyShape();
  SendMoveSize(old, bounds_);
}

// Notes each requested size in order before asking for it, so that OnConfigure can tell a late
// answer to an older request from the answer to the newest. Repeating the last size adds no entry.
void GtkNativeWindow::AskSize(const UiRect& r) {
  const UiSize size{r.GetWidth(), r.GetHeight()};
  if (asked_sizes_.empty() || asked_sizes_.back() != size) asked_sizes_.push_back(size);
  // A window X never reports on (one never shown) must not hold on to every size it was given.
  constexpr std::size_t kMaxAsked = 16;
  if (asked_sizes_.size() > kMaxAsked) asked_sizes_.pop_front();
  gtk_window_resize(gtk_window(), r.GetWidth(), r.GetHeight());
}

// Sends the move first, then the size, each only if it changed: going from 0,0,800,600 to
// 10,0,810,600 sends WM_MOVE alone.
void GtkNativeWindow::SendMoveSize(const UiRect& old, const UiRect& now) {
  std::weak_ptr<bool> alive = alive_;
  if (old.left != now.left || old.top != now.top) {
    Send(WM_MOVE, 0, MAKELPARAM(now.left, now.top));
    if (alive.expired()) return;
  }
  if (old.GetWidth() != now.GetWidth() || old.GetHeight() != now.GetHeight()) {
    // Minimized goes first because maximized_ stays set while a maximized window is iconified.
    WPARAM kind = minimized_ ? SIZE_MINIMIZED : (maximized_ ? SIZE_MAXIMIZED : SIZE_RESTORED);
    Send(WM_SIZE, kind, MAKELPARAM(now.GetWidth(), now.GetHeight()));
  }
}

// The stored limits bind SetBounds, and the geometry hints pass them to the window manager for
// resizing by the user. A child only stores them.
void GtkNativeWindow::SetMinMaxSize(const UiSize& min_size, const UiSize& max_size) {
  min_size_ = min_size;
  max_size_ = max_size;
  if (!window_) return;
  GdkGeometry geometry{};
  int hints = 0;
  if (min_size.cx > 0 || min_size.cy > 0) {
    geometry.min_width = std::max(min_size.cx, 1);
    geometry.min_height = std::max(min_size.cy, 1);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (max_size.cx > 0 || max_size.cy > 0) {
    // GTK takes limits in pairs, so an axis without one gets the largest short: 500 by 0 becomes
    // 500 by 32767. With no limit at all hints stays 0, which lifts earlier ones.
    geometry.max_width = max_size.cx > 0 ? max_size.cx : G_MAXSHORT;
    geometry.max_height = max_size.cy > 0 ? max_size.cy : G_MAXSHORT;
    hints |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(gtk_window(), nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

void GtkNativeWindow::SetTitle(const std::wstring& title) {
  if (window_) gtk_window_set_title(gtk_window(), WideToUtf8(title).c_str());
}

void GtkNativeWindow::SetModal(bool modal) {
  if (!window_) return;
  // Only the hint: the kit disables the owner itself, and a GTK grab would also lock out the
  // modal window's own menus and toasts.
  gtk_window_set_type_hint(gtk_window(), modal ? GDK_WINDOW_TYPE_HINT_DIALOG : GDK_WINDOW_TYPE_HINT_NORMAL);
}

void GtkNativeWindow::SetTopmost(bool topmost) {
  if (!window_) return;
  gtk_window_set_keep_above(gtk_window(), topmost);
  // Keeping above is a request to the window manager; the raise brings the window up at once.
  if (topmost && gtk_widget_get_realized(window_)) gdk_window_raise(gtk_widget_get_window(window_));
}

void GtkNativeWindow::SetRoundCorner(int cx, int cy) {
  corner_ = {cx, cy};
  ApplyShape();
}

// While there are cutouts they replace the round corners; an empty list brings the corners back.
void GtkNativeWindow::SetShapeCutouts(const std::vector<UiRect>& cutouts) {
  cutouts_ = cutouts;
  ApplyShape();
}

namespace {

// A rounded rectangle with elliptical corners of radii rx and ry, as a region made with rounded
// corners: the pixels its outline covers filled without antialiasing. Only the rows across the
// corners are filled and scanned, as the rows between them are whole: a large window's mask
// scanned whole cost milliseconds at each size the window took.
cairo_region_t* RoundedRegion(int w, int h, double rx, double ry) {
  // Radii stop at half a side, or opposite corners would overlap: a width of 20 with rx 16 gives
  // 10.
  rx = std::min(rx, w / 2.0);
  ry = std::min(ry, h / 2.0);
  // count rows from top on, as filling the whole outline covers them: a shift by whole pixels
  // samples the same pixel centres.
  auto rows = [&](int top, int count) {
    // One bit per pixel, and a new surface starts clear, so the region made from it holds just the
    // filled pixels.
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, w, count);
    cairo_t* cr = cairo_create(mask);
    cairo_translate(cr, 0, -top);
    auto corner = [&](double cx, double cy, double a0) {
      cairo_save(cr);
      cairo_translate(cr, cx, cy);
      // Scaling a unit circle makes the elliptical arc. Cairo keeps the path across the restore,
      // so only the transformation is undone.
      cairo_scale(cr, rx, ry);
      cairo_arc(cr, 0, 0, 1, a0, a0 + G_PI / 2);
      cairo_restore(cr);
    };
    // The arcs run clockwise from the top right; cairo joins each to the one before with a
    // straight line, which makes the edges.
    corner(w - rx, ry, -G_PI / 2);
    corner(w - rx, h - ry, 0);
    corner(rx, h - ry, G_PI / 2);
    corner(rx, ry, G_PI);
    cairo_close_path(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
    cairo_surface_destroy(mask);
    // The mask's first row is row 0, so the region is moved back to the rows it stands for.
    cairo_region_translate(region, 0, top);
    return region;
  };
  // Each band holds a corner's rows and one more, so the rows left between them lie wholly
  // within the straight edges.
  const int band = static_cast<int>(std::ceil(ry)) + 1;
  // Bands that meet or overlap leave no middle, so the whole height is scanned. With h 100 and ry
  // 8 a band is 9 rows: rows 0 to 8 and 91 to 99 are scanned, and the 82 between are added as one
  // rectangle.
  if (2 * band >= h) return rows(0, h);
  cairo_region_t* region = rows(0, band);
  cairo_region_t* bottom = rows(h - band, band);
  cairo_region_union(region, bottom);
  cairo_region_destroy(bottom);
  const cairo_rectangle_int_t middle{0, band, w, h - 2 * band};
  cairo_region_union_rectangle(region, &middle);
  return region;
}

}  // namespace

// Builds the shape anew from cutouts_, corner_ and the size in bounds_, so it has to run after a
// change to one of them. A region left null means the plain rectangle and removes an earlier
// shape.
void GtkNativeWindow::ApplyShape() {
  if (!window_) return;
  cairo_region_t* region = nullptr;
  if (!cutouts_.empty()) {
    const cairo_rectangle_int_t whole{0, 0, bounds_.GetWidth(), bounds_.GetHeight()};
    region = cairo_region_create_rectangle(&whole);
    for (const UiRect& cut : cutouts_) {
      const cairo_rectangle_int_t r{cut.left, cut.top, cut.GetWidth(), cut.GetHeight()};
      cairo_region_subtract_rectangle(region, &r);
    }
  } else if (corner_.cx > 0 && corner_.cy > 0) {
    // corner_ holds the full width and height of the corner ellipse, halved here to radii: 10 by
    // 10 rounds with radius 5.
    region = RoundedRegion(bounds_.GetWidth(), bounds_.GetHeight(), corner_.cx / 2.0, corner_.cy / 2.0);
  }
  // GTK applies the shape when the window maps; a window already on the screen gets it from
  // Xlib, since GDK 3 leaves the shape of a mapped top-level window unchanged.
  gtk_widget_shape_combine_region(window_, region);
  GdkWindow* gw = gtk_widget_get_window(window_);
  if (gw && GDK_IS_X11_WINDOW(gw)) {
    Display* display = GDK_WINDOW_XDISPLAY(gw);
    if (region) {
      std::vector<XRectangle> rects(cairo_region_num_rectangles(region));
      for (size_t i = 0; i < rects.size(); ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(region, static_cast<int>(i), &r);
        rects[i] = {static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.width),
                    static_cast<unsigned short>(r.height)};
      }
      // YXBanded promises X that the rectangles are sorted in horizontal bands, the order in which
      // a cairo region keeps them.
      XShapeCombineRectangles(display, GDK_WINDOW_XID(gw), ShapeBounding, 0, 0, rects.data(),
                              static_cast<int>(rects.size()), ShapeSet, YXBanded);
    } else {
      // Setting a mask of None takes the shape off the window.
      XShapeCombineMask(display, GDK_WINDOW_XID(gw), ShapeBounding, 0, 0, None, ShapeSet);
    }
  }
  if (region) cairo_region_destroy(region);
}

// Only queues the area; GTK joins it with others waiting and has OnDraw paint them in a later
// frame.
void GtkNativeWindow::Invalidate(const UiRect& r) {
  if (r.IsRectEmpty()) return;
  gtk_widget_queue_draw_area(area_, r.left, r.top, r.GetWidth(), r.GetHeight());
}

// Pointer capture is a seat grab on the drawing area. X refuses a grab on a window that is not
// viewable, hence the test for mapped.
void GtkNativeWindow::SetCapture(bool capture) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(area_));
  if (capture && !grabbed_ && gtk_widget_get_mapped(area_)) {
    // grabbed_ records only a grab that succeeded, so a refused one is not released later and can
    // be tried again. FALSE for owner events sends the pointer's events to this area even over the
    // program's other windows.
    grabbed_ = gdk_seat_grab(seat, gtk_widget_get_window(area_), GDK_SEAT_CAPABILITY_ALL_POINTING,
                             FALSE, nullptr, nullptr, nullptr, nullptr) == GDK_GRAB_SUCCESS;
  } else if (!capture && grabbed_) {
    grabbed_ = false;
    gdk_seat_ungrab(seat);
  }
}

void GtkNativeWindow::SetCursor(CursorType cursor) {
  GdkWindow* gw = gtk_widget_get_window(area_);
  if (!gw) return;
  GdkCursor* c = gdk_cursor_new_from_name(gtk_widget_get_display(area_), CursorName(cursor));
  gdk_window_set_cursor(gw, c);
  // The GDK window holds its own reference. If the theme lacks the name the cursor is null, and
  // the parent's cursor shows instead.
  if (c) g_object_unref(c);
}

void GtkNativeWindow::SetToolTip(const std::wstring& text) {
  const std::string utf8 = WideToUtf8(text);
  // Null turns the tooltip off. The query after it makes a tip already showing follow the new
  // text.
  gtk_widget_set_tooltip_text(area_, utf8.empty() ? nullptr : utf8.c_str());
  gtk_widget_trigger_tooltip_query(area_);
}

// Calls while input is already on only move the caret rectangle, which the input method uses to
// place its window; focus-in is sent on the change alone. Switching off also resets the context,
// dropping a half-typed composition.
void GtkNativeWindow::SetTextInput(bool enabled, const UiRect& caret) {
  if (enabled) {
    GdkRectangle where{caret.left, caret.top, std::max(caret.GetWidth(), 1), std::max(caret.GetHeight(), 1)};
    gtk_im_context_set_cursor_location(im_, &where);
    if (!text_input_) gtk_im_context_focus_in(im_);
  } else if (text_input_) {
    gtk_im_context_focus_out(im_);
    gtk_im_context_reset(im_);
  }
  text_input_ = enabled;
}

// Gathers the dirty rectangles, clears them if the window has per-pixel alpha, and hands them to
// the sink. paint_rects_ is a member, so its memory serves again for the next frame.
gboolean GtkNativeWindow::OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
  auto* me = static_cast<GtkNativeWindow*>(self);
  // GTK gathers the rectangles asked for since the last frame as a region and clips to it: the
  // kit paints that region's rectangles, not the box around them.
  cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(cr);
  auto& rects = me->paint_rects_;
  rects.clear();
  if (clip->status == CAIRO_STATUS_SUCCESS) {
    for (int i = 0; i < clip->num_rectangles; ++i) {
      const cairo_rectangle_t& r = clip->rectangles[i];
      // Rounds outwards so that no partly covered pixel is missed: from 10.5 to 20.2 becomes 10 to
      // 21.
      rects.emplace_back(static_cast<int>(std::floor(r.x)), static_cast<int>(std::floor(r.y)),
                         static_cast<int>(std::ceil(r.x + r.width)), static_cast<int>(std::ceil(r.y + r.height)));
    }
  } else if (GdkRectangle box; gdk_cairo_get_clip_rectangle(cr, &box)) {
    // Cairo gives no list for a clip it cannot express as rectangles, so the box around it is
    // painted.
    rects.emplace_back(box.x, box.y, box.x + box.width, box.y + box.height);
  }
  cairo_rectangle_list_destroy(clip);
  if (rects.empty()) return TRUE;
  if (me->window_ && gtk_widget_get_app_paintable(me->window_)) {
    cairo_save(cr);
    // The source operator replaces pixels instead of blending, so what was there turns transparent
    // before the kit paints over it.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  me->sink_->OnNativePaint(cr, rects);
  win::EnsureThemeWhenIdle();
  return FALSE;
}

// Takes over positions and sizes the window manager or X settled on, and reports those that differ
// from bounds_.
gboolean GtkNativeWindow::OnConfigure(GtkWidget*, GdkEventConfigure* e, gpointer self) {
  auto* me = static_cast<GtkNativeWindow*>(self);
  int x = e->x;
  int y = e->y;
  // The event's position may be relative to a window manager's frame; the origin is in screen
  // coordinates.
  if (GdkWindow* gw = gtk_widget_get_window(me->window_)) gdk_window_get_origin(gw, &x, &y);
  const UiSize size{e->width, e->height};
  auto& asked = me->asked_sizes_;
  // Say widths 300, 400 and 500 were asked for at one height. A report of 400 drops 300, sees 500
  // still to come and is ignored, or the window would jump back; the report of 500 is the newest
  // and is taken.
  if (auto it = std::find(asked.begin(), asked.end(), size); it != asked.end()) {
    // X may report one size twice, so the size reported stays noted.
    const bool stale = std::next(it) != asked.end();
    asked.erase(asked.begin(), it);
    if (stale) return FALSE;
  } else {
    // A size nobody here asked for (the window manager's, the screen edge's) stands.
    asked.clear();
  }
  UiRect now(x, y, x + e->width, y + e->height);
  // The echo of a rectangle SetBounds has already reported ends here, so the kit is not told
  // twice.
  if (now == me->bounds_) return FALSE;
  UiRect old = me->bounds_;
  me->bounds_ = now;
  if (old.GetWidth() != now.GetWidth() || old.GetHeight() != now.GetHeight()) me->ApplyShape();
  me->SendMoveSize(old, now);
  return FALSE;
}

// Follows iconifying and its undoing from outside, such as by a taskbar. Other state changes are
// ignored, since maximizing is kept in maximized_ by Show.
gboolean GtkNativeWindow::OnWindowState(GtkWidget*, GdkEventWindowState* e, gpointer self) {
  auto* me = static_cast<GtkNativeWindow*>(self);
  if (!(e->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
  const bool iconified = e->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  if (iconified == me->minimized_) return FALSE;
  me->minimized_ = iconified;
  WPARAM kind = iconified ? SIZE_MINIMIZED : (me->maximized_ ? SIZE_MAXIMIZED : SIZE_RESTORED);
  me->Send(WM_SIZE, kind, iconified ? 0 : MAKELPARAM(me->bounds_.GetWidth(), me->bounds_.GetHeight()));
  return FALSE;
}

gboolean GtkNativeWindow::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkNativeWindow*>(self)->Send(WM_CLOSE);
  return TRUE;  // the kit decides whether the window goes
}

void GtkNativeWindow::OnScaleChanged(GObject*, GParamSpec*, gpointer self) {
  auto* me = static_cast<GtkNativeWindow*>(self);
  int scale = gtk_widget_get_scale_factor(me->window_);
  if (scale == me->scale_) return;
  me->scale_ = scale;
  // The message carries the address of this local rectangle, which is valid only while Send runs.
  // Scale 2 is reported as 192 on both axes.
  RECT suggested = ToRECT(me->bounds_);
  me->Send(WM_DPICHANGED, MAKEWPARAM(96 * scale, 96 * scale), reinterpret_cast<LPARAM>(&suggested));
}

}  // namespace ui::gtk

namespace ui::gtk {

// Native children are switched here through GTK's sensitivity; enabled_ is kept for those
// AddNativeChild takes in later.
void GtkNativeWindow::SetEnabled(bool enabled) {
  enabled_ = enabled;
  for (const auto& child : children_) gtk_widget_set_sensitive(child.first, enabled);
}

// Refuses a widget that already has a parent, so adding the same one twice fails. It is listed
// before it joins the overlay, so OnChildPosition can find it, with an empty rectangle until
// PlaceNativeChild gives it one.
bool GtkNativeWindow::AddNativeChild(void* widget) {
  auto* child = static_cast<GtkWidget*>(widget);
  if (!GTK_IS_WIDGET(child) || gtk_widget_get_parent(child)) return false;
  children_.emplace_back(child, UiRect());
  gtk_widget_set_sensitive(child, enabled_);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), child);
  return true;
}

// Ignores a widget that was not added. An empty rectangle hides the child even when visible is
// true.
void GtkNativeWindow::PlaceNativeChild(void* widget, const UiRect& client_rect, bool visible) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [widget](const auto& entry) { return entry.first == widget; });
  if (it == children_.end()) return;
  const bool shown = visible && !client_rect.IsRectEmpty();
  if (gtk_widget_get_visible(it->first) != shown) gtk_widget_set_visible(it->first, shown);
  // Only a changed rectangle costs a new layout, in which GTK asks OnChildPosition for the place.
  if (it->second == client_rect) return;
  it->second = client_rect;
  gtk_widget_queue_resize(overlay_);
}

void GtkNativeWindow::RemoveNativeChild(void* widget) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [widget](const auto& entry) { return entry.first == widget; });
  if (it == children_.end()) return;
  // The entry goes before the widget, so no layout finds it. Removal drops the overlay's
  // reference, and a child window's widget survives it through the one CreateChild took.
  children_.erase(it);
  gtk_container_remove(GTK_CONTAINER(overlay_), static_cast<GtkWidget*>(widget));
}

// GTK asks this for each overlay child during layout. At scale 2, a rectangle from 100,40 to
// 300,140 becomes 50,20 with 100 by 50; a size that divides down to 0 is raised to 1.
gboolean GtkNativeWindow::OnChildPosition(GtkOverlay*, GtkWidget* child, GdkRectangle* where, gpointer self) {
  auto* me = static_cast<GtkNativeWindow*>(self);
  for (const auto& [widget, rect] : me->children_) {
    if (widget != child) continue;
    // The kit lays out in device pixels, GTK in logical ones.
    const int scale = std::max(1, me->scale_);
    where->x = rect.left / scale;
    where->y = rect.top / scale;
    where->width = std::max(1, rect.GetWidth() / scale);
    where->height = std::max(1, rect.GetHeight() / scale);
    // TRUE means the place is set; FALSE, for a widget not listed, leaves it to the overlay's own
    // alignment rules.
    return TRUE;
  }
  return FALSE;
}

}  // namespace ui::gtk
