/*
 * Text crosses into GTK as UTF-8 and comes back as wide text. Every entry point passes through
 * EnsureGtk, which refuses threads other than GTK's, so the listener table needs no lock. One GTK
 * signal, connected at the first registration and then kept, fans out to the callbacks in that
 * table.
 */
#include "platform/win/clipboard.h"

#include <gtk/gtk.h>

#include <map>

#include "platform/win/gtk_env.h"
#include "platform/win/wide_text.h"

namespace win {
namespace {

// Confined to the UI thread.
struct Listeners {
  std::map<int, std::function<void()>> by_id;
  // Starts at 1 because AddClipboardListener returns 0 for failure.
  int next_id = 1;
  bool connected = false;
};

Listeners& listeners() {
  static Listeners l;
  return l;
}

GtkClipboard* Clipboard() {
  if (!EnsureGtk()) return nullptr;
  return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

void OnOwnerChange(GtkClipboard*, GdkEvent*, gpointer) {
  // Copy first: a listener may remove itself or others.
  auto current = listeners().by_id;
  for (auto& [id, fn] : current) {
    // Looked up again in the live table, so a listener removed earlier in this round is skipped;
    // one added during the round waits for the next change.
    if (listeners().by_id.count(id)) fn();
  }
}

}  // namespace

bool SetClipboardText(const std::wstring& text) {
  GtkClipboard* cb = Clipboard();
  if (!cb) return false;
  std::string utf8 = WideToUtf8(text);
  gtk_clipboard_set_text(cb, utf8.data(), static_cast<gint>(utf8.size()));
  return true;
}

std::optional<std::wstring> GetClipboardText() {
  GtkClipboard* cb = Clipboard();
  if (!cb) return std::nullopt;
  gchar* text = gtk_clipboard_wait_for_text(cb);
  if (!text) return std::nullopt;
  std::wstring wide = Utf8ToWide(text);
  g_free(text);
  return wide;
}

int AddClipboardListener(std::function<void()> on_change) {
  GtkClipboard* cb = Clipboard();
  if (!cb) return 0;
  Listeners& l = listeners();
  if (!l.connected) {
    g_signal_connect(cb, "owner-change", G_CALLBACK(OnOwnerChange), nullptr);
    l.connected = true;
  }
  int id = l.next_id++;
  l.by_id.emplace(id, std::move(on_change));
  return id;
}

void RemoveClipboardListener(int id) {
  if (!EnsureGtk()) return;
  listeners().by_id.erase(id);
}

}  // namespace win
