#pragma once
// What the card tests on a real display share: worker threads by id, a pumped GTK loop, real X
// input through xdotool, and screen pixels.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/framework_thread.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/gtk/gtk_native_window.h"
#include "platform/kit/window.h"
#include "platform/win/process.h"

namespace devices_gtk {

using namespace std::chrono_literals;

class IdThread : public nbase::FrameworkThread {
 public:
  explicit IdThread(int id) : nbase::FrameworkThread("devices gtk thread"), id_(id) {}
  ~IdThread() override { Stop(); }

 protected:
  void Init() override { nbase::RegisterThread(id_); }
  void Cleanup() override { nbase::UnregisterThread(); }

 private:
  int id_;
};

inline bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

inline void settle(std::chrono::milliseconds time = 150ms) { runUntil([] { return false; }, time); }

inline void xdo(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  auto result = win::RunProcess(args, 5s);
  ASSERT_TRUE(result.started && result.exit_code == 0) << result.output;
}

inline void moveTo(ui::Window* window, int x, int y) {
  const ui::UiRect w = window->GetPos();
  xdo({"mousemove", std::to_string(w.left + x), std::to_string(w.top + y)});
}

// A left click in the middle of where the control shows.
inline void clickControl(ui::Control* control) {
  ASSERT_NE(control, nullptr);
  const ui::UiRect r = control->GetVisualPos();
  moveTo(control->GetWindow(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  xdo({"click", "1"});
}

inline bool viewable(ui::Window* window) {
  GtkWidget* widget = GTK_WIDGET(dynamic_cast<ui::gtk::GtkNativeWindow*>(window->native())->gtk_window());
  GdkWindow* gw = gtk_widget_get_window(widget);
  return gw && gdk_window_is_viewable(gw);
}

// Whether the screen pixel at (x, y) of the window's client area is opaque blue.
inline bool blueAt(ui::Window* window, int x, int y) {
  const ui::UiRect w = window->GetPos();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), w.left + x, w.top + y, 1, 1);
  if (!shot) return false;
  const guchar* p = gdk_pixbuf_get_pixels(shot);
  const bool blue = p[0] == 0 && p[1] == 0 && p[2] == 255;
  g_object_unref(shot);
  return blue;
}

// The window's client area as the screen shows it, saved as PNG.
inline bool screenshot(ui::Window* window, const std::string& path) {
  const ui::UiRect w = window->GetPos();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), w.left, w.top, w.GetWidth(), w.GetHeight());
  if (!shot) return false;
  const bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
  return saved;
}

class Host : public ui::Window {
 protected:
  void OnFinalMessage(HWND) override { delete this; }
};

}  // namespace devices_gtk
