/*
 * Turns logind's sleep signal into callbacks. Adding a listener stores it under a new id and
 * starts an asynchronous bus request; the subscription is made when the bus arrives. Removal may
 * come before or after that point, and both orders are handled through the id.
 */
#include "platform/win/power.h"

#include <gio/gio.h>

#include <map>
#include <memory>

namespace win {
namespace {

struct Listener {
  std::function<void()> on_resume;
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  GCancellable* cancellable = nullptr;
};

std::map<int, std::unique_ptr<Listener>>& listeners() {
  static std::map<int, std::unique_ptr<Listener>> all;
  return all;
}

void OnPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer data) {
  // Starts as TRUE so that a signal with unexpected parameters does not count as a wake-up.
  gboolean sleeping = TRUE;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) g_variant_get(parameters, "(b)", &sleeping);
  if (!sleeping) static_cast<Listener*>(data)->on_resume();
}

// The system bus is reached without blocking the UI thread; the subscription follows.
void OnBus(GObject*, GAsyncResult* result, gpointer id_ptr) {
  const int id = GPOINTER_TO_INT(id_ptr);
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  auto found = listeners().find(id);
  if (!bus) return;
  // The listener was removed while the request was under way, so the reference just received is
  // given back here. An id is passed instead of a pointer because the Listener may be gone by now.
  if (found == listeners().end()) {
    g_object_unref(bus);
    return;
  }
  Listener& listener = *found->second;
  listener.bus = bus;
  // The signal keeps the Listener's address, which stays put while the map changes because the map
  // holds it by unique_ptr.
  listener.subscription = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1",
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnPrepareForSleep, &listener, nullptr);
}

}  // namespace

int AddResumeListener(std::function<void()> on_resume) {
  static int next_id = 0;
  const int id = ++next_id;
  auto listener = std::make_unique<Listener>();
  listener->on_resume = std::move(on_resume);
  listener->cancellable = g_cancellable_new();
  GCancellable* cancellable = listener->cancellable;
  listeners()[id] = std::move(listener);
  g_bus_get(G_BUS_TYPE_SYSTEM, cancellable, OnBus, GINT_TO_POINTER(id));
  return id;
}

void RemoveResumeListener(int id) {
  auto found = listeners().find(id);
  if (found == listeners().end()) return;
  Listener& listener = *found->second;
  g_cancellable_cancel(listener.cancellable);
  g_object_unref(listener.cancellable);
  if (listener.bus) {
    if (listener.subscription) g_dbus_connection_signal_unsubscribe(listener.bus, listener.subscription);
    g_object_unref(listener.bus);
  }
  listeners().erase(found);
}

}  // namespace win
