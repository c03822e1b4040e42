// clip_helper get        prints the clipboard text; exit 2 when there is none
// clip_helper set TEXT   owns the clipboard with TEXT until another program takes it
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

namespace {

const char* g_text = nullptr;

void Provide(GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
  gtk_selection_data_set_text(data, g_text, -1);
}

void Lost(GtkClipboard*, gpointer) { gtk_main_quit(); }

gboolean GiveUp(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv) || argc < 2) return 1;
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (std::strcmp(argv[1], "get") == 0) {
    gchar* text = gtk_clipboard_wait_for_text(cb);
    if (!text) return 2;
    std::fputs(text, stdout);
    g_free(text);
    return 0;
  }
  if (std::strcmp(argv[1], "set") == 0 && argc == 3) {
    g_text = argv[2];
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    int n = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
    gtk_clipboard_set_with_data(cb, targets, n, Provide, Lost, nullptr);
    g_timeout_add_seconds(10, GiveUp, nullptr);
    gtk_main();
    return 0;
  }
  return 1;
}
