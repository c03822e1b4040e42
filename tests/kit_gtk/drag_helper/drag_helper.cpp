// drag_helper X Y URI...   a 120x120 window at (X, Y) whose content drags the URIs as files
#include <gtk/gtk.h>

#include <cstdlib>
#include <vector>

namespace {

// Points into argv, which lives as long as the process, so nothing is copied or freed.
std::vector<const char*> g_uris;

// Answers the drop target's request for the data. GTK expects a null-terminated array and makes
// its own copy, so the local vector may go afterwards.
void Provide(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<gchar*> uris;
  for (const char* u : g_uris) uris.push_back(const_cast<gchar*>(u));
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

// Ends the helper after 60 seconds if no drag ever finishes, so a failed test leaves no stray
// window behind.
gboolean GiveUp(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  // GTK removes its own options from argv first, so argc is tested after it: program name, X, Y
  // and at least one URI make 4.
  if (!gtk_init_check(&argc, &argv) || argc < 4) return 1;
  for (int i = 3; i < argc; ++i) g_uris.push_back(argv[i]);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_title(GTK_WINDOW(window), "kavo drag helper");
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  static const GtkTargetEntry kUriList = {const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &kUriList, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(Provide), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { gtk_main_quit(); }), nullptr);
  gtk_widget_show_all(window);
  g_timeout_add_seconds(60, GiveUp, nullptr);
  gtk_main();
  return 0;
}
