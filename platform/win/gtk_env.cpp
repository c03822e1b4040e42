#include "platform/win/gtk_env.h"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <thread>

extern "C" void kavo_unthemed_register_resource(void);

namespace win {

namespace {

// The windows draw with cairo and the phone windows with EGL of their own: GTK's GL is never
// used, yet probing for it when the display opens loads the GL driver and its compiler (some 80
// libraries) before the first window can show. A GDK_GL the user set still rules. It is set
// before main, while the process has one thread: setting it when GTK starts raced the kit's
// picture threads, whose image loaders read the environment while setenv moved it.
__attribute__((constructor)) void turnGtkGlOff() { g_setenv("GDK_GL", "disable", FALSE); }

// A theme GTK finds among its built-in ones, of no rules.
constexpr char kUnthemed[] = "razavarireva-unthemed";
bool themePutOff = false;

// True when GTK is up; starts it on the first call. Logs nothing.
bool StartGtk(std::thread::id* owner) {
  static std::once_flag once;
  static bool ready = false;
  static std::thread::id started_on;
  std::call_once(once, [] {
    started_on = std::this_thread::get_id();
    ready = gtk_init_check(nullptr, nullptr);
  });
  *owner = started_on;
  return ready;
}

}  // namespace

bool EnsureGtk() {
  std::thread::id owner;
  if (!StartGtk(&owner)) {
    static std::once_flag told;
    std::call_once(told, [] { spdlog::warn("win::EnsureGtk no display, windowing calls are unavailable"); });
    return false;
  }
  return owner == std::this_thread::get_id();
}

void PutThemeOff() {
  const char* theme = g_getenv("GTK_THEME");
  if (themePutOff || (theme != nullptr && *theme != '\0')) return;
  kavo_unthemed_register_resource();
  g_setenv("GTK_THEME", kUnthemed, TRUE);
  themePutOff = true;
}

void EnsureTheme() {
  if (!EnsureGtk() || !themePutOff) return;
  themePutOff = false;
  GtkSettings* settings = gtk_settings_get_default();
  // An empty name is no name to GTK, which then takes the theme its settings name; and unlike
  // unsetenv, overwriting the value leaves the environment where the other threads read it.
  g_setenv("GTK_THEME", "", TRUE);
  // What has been painted reaches the server before the theme holds the thread.
  gdk_display_flush(gdk_display_get_default());
  g_object_notify(G_OBJECT(settings), "gtk-theme-name");
}

void EnsureThemeWhenIdle() {
  if (!EnsureGtk() || !themePutOff) return;
  g_idle_add(
      [](gpointer) -> gboolean {
        EnsureTheme();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void StartGtkAhead() {
  std::thread::id owner;
  if (StartGtk(&owner) && owner == std::this_thread::get_id()) gtk_settings_get_default();
}

}  // namespace win
