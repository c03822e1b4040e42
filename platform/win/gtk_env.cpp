#include "platform/win/gtk_env.h"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <thread>

namespace win {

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
