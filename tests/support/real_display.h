#pragma once
// What the tests on a real display share: the display lock, the UI loop on thread 0 with
// worker threads by id, the in-process local service with an API manager on it, the kit
// started on the project's resources, pumping GTK until a condition holds, real X input
// through xdotool, and what the screen shows.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/global_data.h"
#include "net/http_manager.h"
#include "platform/base/framework_thread.h"
#include "platform/base/message_loop.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/gtk/gtk_backend.h"
#include "platform/kit/gtk/gtk_native_window.h"
#include "platform/kit/window.h"
#include "platform/kit/windows_manager.h"
#include "platform/win/process.h"
#include "service/service.h"
#include "tests/support/deadline.h"
#include "tests/support/display_lock.h"
#include "tests/support/id_thread.h"

namespace real_display {

using namespace std::chrono_literals;

using test_support::IdThread;

inline bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = test_support::deadlineIn(timeout);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

inline void settle(std::chrono::milliseconds time = 150ms) { runUntil([] { return false; }, time); }

inline bool displayUsable() { return std::getenv("DISPLAY") && ui::UseGtkBackend(); }

// A round trip to the X server: every request of ours sent before it (a map, a move, the
// destruction of a closed box) has been carried out, and every event the server made before it
// is in our queue.
inline void syncDisplay() {
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
}

// Runs xdotool between two round trips, so that its input meets the windows as we last left
// them and not as a busy server had them, and what it caused is handed to GTK before the caller
// looks for the effect.
inline void xdo(std::vector<std::string> args) {
  syncDisplay();
  args.insert(args.begin(), "xdotool");
  auto result = win::RunProcess(args, 5s);
  ASSERT_TRUE(result.started && result.exit_code == 0) << result.output;
}

inline GdkWindow* gdkWindowOf(ui::Window* window);

// Whether the window stands on the screen where the kit placed it. GTK sends a move to the X
// server only on its next layout pass, so for a moment after a move (or the first show) the
// pointer would meet the window where it was.
inline bool placed(ui::Window* window) {
  GdkWindow* gw = gdkWindowOf(window);
  if (!gw) return false;
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gw, &x, &y);
  const ui::UiRect w = window->GetPos();
  return x == w.left && y == w.top;
}

// Moves the pointer to (x, y) of the window's client area, once the window is where the kit put it.
inline void moveTo(ui::Window* window, int x, int y) {
  ASSERT_TRUE(runUntil([&] { return placed(window); })) << "the window never reached where it was placed";
  const ui::UiRect w = window->GetPos();
  xdo({"mousemove", std::to_string(w.left + x), std::to_string(w.top + y)});
}
inline bool viewable(ui::Window* window);

// Whether the control is on the screen where its window's layout puts it: the window mapped and
// laid out, the control and every box around it shown. A page switched to by the click before
// becomes clickable only once the window has handled that click and arranged the page.
inline bool clickable(ui::Control* control) {
  ui::Window* window = control->GetWindow();
  if (!window || !viewable(window) || window->IsArrangeNeeded()) return false;
  for (ui::Control* c = control; c; c = c->GetParent()) {
    if (!c->IsVisible()) return false;
  }
  return !control->GetPos().IsRectEmpty();
}

// Waits until the control can be clicked where it shows.
inline void awaitClickable(ui::Control* control) {
  ASSERT_NE(control, nullptr);
  ASSERT_TRUE(runUntil([&] { return clickable(control); })) << "the control never showed to be clicked";
}

// A left click in the middle of where the control shows.
inline void clickControl(ui::Control* control) {
  awaitClickable(control);
  const ui::UiRect r = control->GetVisualPos();
  moveTo(control->GetWindow(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  xdo({"click", "1"});
}

// A left click on the window's control of that name, then a moment for the click to land.
inline void clickControl(ui::Window* window, const wchar_t* name) {
  ui::Control* control = window->FindControl(name);
  awaitClickable(control);
  const ui::UiRect c = control->GetPos();
  moveTo(window, (c.left + c.right) / 2, (c.top + c.bottom) / 2);
  xdo({"click", "1"});
  settle(60ms);
}

inline GdkWindow* gdkWindowOf(ui::Window* window) {
  auto* native = dynamic_cast<ui::gtk::GtkNativeWindow*>(window->native());
  return native ? native->gdk_window() : nullptr;
}

// The widget that takes the window's input: its drawing area.
inline GtkWidget* inputAreaOf(GtkWidget* widget) {
  if (GTK_IS_DRAWING_AREA(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) found = inputAreaOf(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

// Whether the window shows and takes input: mapped, and its drawing area given the whole client
// size. GTK sizes the area on a frame after the map, and until then a click meets the bare
// top-level window and is lost.
inline bool viewable(ui::Window* window) {
  GdkWindow* gw = gdkWindowOf(window);
  if (!gw || !gdk_window_is_viewable(gw)) return false;
  auto* native = dynamic_cast<ui::gtk::GtkNativeWindow*>(window->native());
  GtkWidget* area = native && native->gtk_window() ? inputAreaOf(GTK_WIDGET(native->gtk_window())) : nullptr;
  if (!area) return true;
  const ui::UiRect client = window->GetClientRect();
  return gtk_widget_get_mapped(area) && gtk_widget_get_allocated_width(area) == client.GetWidth() &&
         gtk_widget_get_allocated_height(area) == client.GetHeight();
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

// A bare top-level window for controls tried on their own.
class Host : public ui::Window {
 protected:
  void OnFinalMessage(HWND) override { delete this; }
};

// One test's world on the shared display: it holds the display for the test's whole life and
// takes everything down in reverse order, also when the test gives up half-way.
class World {
 public:
  // controls: the skins' program tags (the program's control factory); without it they are plain
  // stand-ins.
  explicit World(const std::filesystem::path& home, int workers = 14, const std::filesystem::path& logoPath = {},
                 const ui::CreateControlCallback& controls = {}) {
    loop_ = std::make_unique<nbase::UIMessageLoop>();
    registered_ = nbase::RegisterThread(0);
    for (int id = 1; id <= workers; ++id) {
      workers_.push_back(std::make_unique<IdThread>(id));
      workers_.back()->Start();
    }
    started_ = service_.start();
    HttpManagerOptions options;
    options.apiBaseUrl = service_.apiBaseUrl();
    options.screenshotDir = home / "screenshot";
    options.logoPath = logoPath;
    http_ = std::make_unique<HttpManager>(options);
    const char* source = std::getenv("KAVO_SOURCE_DIR");
    if (source) {
      ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source) + "/resources/"), controls, false);
      kitStarted_ = true;
    }
  }

  ~World() {
    nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
    settle(50ms);
    if (kitStarted_) ui::GlobalManager::Shutdown();
    service_.stop();
    workers_.clear();
    if (registered_) nbase::UnregisterThread();
  }

  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Whether the thread, the service and the kit all came up.
  bool ready() const { return registered_ && started_ && kitStarted_; }

  service::Service& service() { return service_; }
  HttpManager& http() { return *http_; }

  // The fixture's user, as a finished login leaves it.
  static void signIn(int userId = 10001, const std::string& token = "tok-10001-a1b2c3") {
    GlobalData& data = GlobalData::instance();
    *data.user() = UserInfo();
    data.user()->userId = userId;
    data.user()->token = token;
    data.user()->mobilePhone = "13800000001";
    data.viewState()->serverTimeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch()).count();
  }

 private:
  DisplayLock lock_;
  std::unique_ptr<nbase::UIMessageLoop> loop_;
  bool registered_ = false;
  std::vector<std::unique_ptr<IdThread>> workers_;
  service::Service service_;
  bool started_ = false;
  std::unique_ptr<HttpManager> http_;
  bool kitStarted_ = false;
};

}  // namespace real_display
