/*
 * Answers the kit's questions about monitors, pointer, DPI, compositing and stacking from GDK and
 * X11, and posts tasks as idle sources. UseGtkBackend has to start GTK first, since the calls
 * after it use the default display; then it installs the backend, seeds the lock keys and
 * registers the file chooser. StackingOrder matches X window ids against the NativeId of live
 * windows, so windows of other programs drop out of its result.
 */
#include "platform/kit/gtk/gtk_backend.h"

#include <gtk/gtk.h>

#include <cmath>

#include "platform/kit/gtk/gtk_file_chooser.h"
#include "platform/kit/gtk/gtk_native_window.h"
#include "platform/win/gtk_env.h"
#include "platform/win/key_state.h"
#include "platform/win/monitor.h"
#include "platform/win/virtual_keys.h"

// Last: the X headers define names (None, Status) that the project's headers use.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace ui::gtk {
namespace {

// An empty rectangle names no place, so the primary monitor answers. Callers turn a missing
// monitor into an empty rectangle.
std::optional<win::MonitorInfo> MonitorNear(const UiRect& near) {
  if (near.IsRectEmpty()) return win::PrimaryMonitor();
  return win::MonitorFromRect({near.left, near.top, near.right, near.bottom});
}

UiRect FromWin(const win::Rect& r) { return {r.left, r.top, r.right, r.bottom}; }

}  // namespace

std::unique_ptr<NativeWindow> GtkBackend::CreateNativeWindow(const NativeWindowParams& params,
                                                             NativeWindowSink* sink) {
  return std::make_unique<GtkNativeWindow>(params, sink);
}

UiRect GtkBackend::GetWorkArea(const UiRect& near) const {
  auto m = MonitorNear(near);
  return m ? FromWin(m->work) : UiRect();
}

UiRect GtkBackend::GetMonitorRect(const UiRect& near) const {
  auto m = MonitorNear(near);
  return m ? FromWin(m->monitor) : UiRect();
}

UiPoint GtkBackend::GetCursorPos() const {
  UiPoint pt;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
    gdk_device_get_position(pointer, nullptr, &pt.x, &pt.y);
  }
  return pt;
}

namespace {
// The task moves to the heap because the source outlives this call. It runs once, and GLib calls
// release when the source goes, even if it never ran.
void PostIdle(int priority, std::function<void()> task) {
  using Task = std::function<void()>;
  auto run = [](gpointer data) -> gboolean {
    (*static_cast<Task*>(data))();
    return G_SOURCE_REMOVE;
  };
  auto release = [](gpointer data) { delete static_cast<Task*>(data); };
  g_idle_add_full(priority, run, new Task(std::move(task)), release);
}
}  // namespace

// GLib serves lower numbers first: this priority is 100 and GDK's events have 0, so waiting events
// go ahead of the task.
void GtkBackend::PostAfterPendingInput(std::function<void()> task) { PostIdle(G_PRIORITY_HIGH_IDLE, std::move(task)); }

// Redrawing has priority 120, so at 121 the task comes right after a frame that is due.
void GtkBackend::PostAfterPendingDrawing(std::function<void()> task) { PostIdle(GDK_PRIORITY_REDRAW + 1, std::move(task)); }

bool GtkBackend::IsCompositing() const {
  GdkScreen* screen = gdk_screen_get_default();
  return screen && gdk_screen_is_composited(screen);
}

int GtkBackend::GetDpiPercent() const {
  // Xft.dpi in 1024ths of a dot per inch; -1 when the desktop sets none (96).
  gint xft_dpi = -1;
  g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &xft_dpi, nullptr);
  // A setting of 147456 is 144 dots per inch and gives 150; a primary monitor of scale 2 then
  // makes the result 300.
  int percent = xft_dpi > 0 ? static_cast<int>(std::lround(xft_dpi / 1024.0 / 96.0 * 100.0)) : 100;
  auto primary = win::PrimaryMonitor();
  return percent * (primary ? primary->scale : 1);
}

std::vector<NativeWindow*> GtkBackend::StackingOrder() const {
  // X window ids from the bottom of the stack upwards.
  std::vector<unsigned long> ids;
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return {};
  if (GList* stack = gdk_screen_get_window_stack(gdk_display_get_default_screen(display))) {
    for (GList* l = stack; l; l = l->next) {
      ids.push_back(GDK_WINDOW_XID(GDK_WINDOW(l->data)));
      // The caller owns both the list and a reference to each window in it, so both are released.
      g_object_unref(l->data);
    }
    g_list_free(stack);
  } else {
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(xdisplay, DefaultRootWindow(xdisplay), &root, &parent, &children, &count)) {
      // XQueryTree also lists from bottom to top, so both sources feed the same walk below.
      ids.assign(children, children + count);
      if (children) XFree(children);
    }
  }
  std::vector<NativeWindow*> order;
  // Walking backwards puts the topmost window first.
  for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
    for (GtkNativeWindow* window : GtkNativeWindow::LiveWindows()) {
      if (window->NativeId() == *id) order.push_back(window);
    }
  }
  return order;
}

}  // namespace ui::gtk

namespace ui {

bool UseGtkBackend() {
  if (!win::EnsureGtk()) return false;
  SetBackend(std::make_unique<gtk::GtkBackend>());
  // GetKeyState reports the lock keys as the keyboard has them before the first key event.
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  win::RecordKeyToggle(win::VK_CAPITAL, gdk_keymap_get_caps_lock_state(keymap));
  win::RecordKeyToggle(win::VK_NUMLOCK, gdk_keymap_get_num_lock_state(keymap));
  win::RecordKeyToggle(win::VK_SCROLL, gdk_keymap_get_scroll_lock_state(keymap));
  nim_comp::SetFileDialogHost(&gtk::ShowFileChooser);
  return true;
}

}  // namespace ui
