/*
 * Shows one status icon at a time and turns its two signals into calls of the owner's handler. The
 * signals and the embedding timer all carry a plain pointer to the object, so Remove cuts each of
 * them before the icon or the object goes. Add removes the former icon first and can therefore be
 * called again.
 */
#include "platform/win/tray_icon.h"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include "platform/win/gtk_env.h"
#include "platform/win/wide_text.h"

// GtkStatusIcon is GTK 3's only tray API; it is deprecated but works with every XEmbed tray.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace win {

TrayIcon::~TrayIcon() { Remove(); }

bool TrayIcon::Add(const std::filesystem::path& icon, const std::wstring& tooltip,
                   ClickHandler on_click) {
  if (!EnsureGtk()) return false;
  EnsureTheme();
  Remove();
  on_click_ = std::move(on_click);
  if (std::filesystem::exists(icon)) {
    icon_ = gtk_status_icon_new_from_file(icon.c_str());
  } else {
    icon_ = gtk_status_icon_new_from_icon_name("phone");
  }
  gtk_status_icon_set_tooltip_text(icon_, WideToUtf8(tooltip).c_str());
  g_signal_connect(icon_, "activate", G_CALLBACK(OnActivate), this);
  g_signal_connect(icon_, "popup-menu", G_CALLBACK(OnPopup), this);
  gtk_status_icon_set_visible(icon_, TRUE);
  // A tray embeds the icon within moments; after that, say once that there is none.
  check_source_ = g_timeout_add_seconds(3, &TrayIcon::CheckEmbedded, this);
  return true;
}

void TrayIcon::Remove() {
  if (check_source_) g_source_remove(check_source_);
  check_source_ = 0;
  if (!icon_) return;
  g_signal_handlers_disconnect_by_data(icon_, this);
  gtk_status_icon_set_visible(icon_, FALSE);
  g_object_unref(icon_);
  icon_ = nullptr;
}

bool TrayIcon::IsEmbedded() const { return icon_ && gtk_status_icon_is_embedded(icon_); }

int TrayIcon::CheckEmbedded(void* self) {
  auto* tray = static_cast<TrayIcon*>(self);
  // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten here; otherwise Remove
  // would later pass GLib an id that no longer exists.
  tray->check_source_ = 0;
  if (!tray->IsEmbedded()) {
    spdlog::warn("TrayIcon::Add no system tray on this desktop, the icon is not shown");
  }
  return G_SOURCE_REMOVE;
}

void TrayIcon::OnActivate(GtkStatusIcon*, void* self) {
  static_cast<TrayIcon*>(self)->Click(Button::kLeft);
}

void TrayIcon::OnPopup(GtkStatusIcon*, unsigned, unsigned, void* self) {
  static_cast<TrayIcon*>(self)->Click(Button::kRight);
}

// The click handlers pass on no cursor position, so it is read from the seat's pointer device;
// without a seat or pointer the handler gets 0, 0.
void TrayIcon::Click(Button button) {
  int x = 0;
  int y = 0;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
    gdk_device_get_position(pointer, nullptr, &x, &y);
  }
  if (on_click_) on_click_(button, x, y);
}

}  // namespace win

G_GNUC_END_IGNORE_DEPRECATIONS
