/*
 * Drives a window from the test's own thread: real clicks and keys go out through the xdotool
 * program, and the GTK main loop is turned by hand so that the window can react to them. Waiting
 * therefore means pumping, and clickControl ends with a short pump of its own. Worker threads
 * register under a number for as long as they run.
 */
#pragma once
// What the main window's real-display tests share: worker threads by id, pumping GTK until a
// condition holds, real X input through xdotool, and whether a window is on the screen.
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

namespace main_gtk {

using namespace std::chrono_literals;

class IdThread : public nbase::FrameworkThread {
 public:
  explicit IdThread(int id) : nbase::FrameworkThread("main gtk thread"), id_(id) {}
  // Stopped here, while id_ and the overridden Cleanup still exist.
  ~IdThread() override { Stop(); }

 protected:
  void Init() override { nbase::RegisterThread(id_); }
  void Cleanup() override { nbase::UnregisterThread(); }

 private:
  int id_;
};

// Tests the condition before the deadline, so it is tried at least once. A condition that is never
// true makes it a plain wait that keeps GTK running.
inline bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // A one-shot timer wakes the blocking iteration below after about 5 ms; without it an idle
    // loop could sleep past the deadline.
    g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

// A failed ASSERT leaves only this function; the calling test runs on.
inline void xdo(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  auto result = win::RunProcess(args, 5s);
  ASSERT_TRUE(result.started && result.exit_code == 0) << result.output;
}

inline void clickControl(ui::Window* window, const wchar_t* name) {
  ui::Control* control = window->FindControl(name);
  ASSERT_NE(control, nullptr);
  const ui::UiRect w = window->GetPos();
  const ui::UiRect c = control->GetPos();
  // Control positions are relative to the window: a window at 40 with a control from 100 to 200 is
  // clicked at x 190.
  xdo({"mousemove", std::to_string(w.left + (c.left + c.right) / 2), std::to_string(w.top + (c.top + c.bottom) / 2)});
  xdo({"click", "1"});
  runUntil([] { return false; }, 60ms);
}

// There is no GdkWindow until the widget is realized, which counts as not viewable.
inline bool viewable(ui::Window* window) {
  GtkWidget* widget = GTK_WIDGET(dynamic_cast<ui::gtk::GtkNativeWindow*>(window->native())->gtk_window());
  GdkWindow* gw = gtk_widget_get_window(widget);
  return gw && gdk_window_is_viewable(gw);
}

}  // namespace main_gtk
