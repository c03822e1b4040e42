#include "platform/win/gtk_env.h"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <thread>

namespace win {

namespace {

// The windows draw with cairo and the phone windows with EGL of their own: GTK's GL is never
// used, yet probing for it when the display opens loads the GL driver and its compiler (some 80
// libraries) before the first window can show. A GDK_GL the user set still rules. It is set
// before main, while the process has one thread: setting it when GTK starts raced the kit's
// picture threads, whose image loaders read the environment while setenv moved it.
__attribute__((constructor)) void turnGtkGlOff() { g_setenv("GDK_GL", "disable", FALSE); }

}  // namespace

bool EnsureGtk() {
  static std::once_flag once;
  static bool ready = false;
  static std::thread::id owner;
  std::call_once(once, [] {
    owner = std::this_thread::get_id();
    ready = gtk_init_check(nullptr, nullptr);
    if (!ready) spdlog::warn("win::EnsureGtk no display, windowing calls are unavailable");
  });
  return ready && owner == std::this_thread::get_id();
}

}  // namespace win
