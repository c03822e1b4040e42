#include "platform/kit/gtk/gtk_file_chooser.h"

#include <gtk/gtk.h>

#include "platform/kit/global_manager.h"
#include "platform/kit/gtk/gtk_native_window.h"
#include "platform/kit/window.h"
#include "platform/win/gtk_env.h"

namespace ui::gtk {
namespace {

using Done = std::function<void(std::vector<std::wstring>)>;

void OnResponse(GtkDialog* dialog, gint response, gpointer data) {
  std::vector<std::wstring> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) paths.push_back(Utf8ToWide(static_cast<const char*>(f->data)));
    g_slist_free_full(files, g_free);
  }
  Done done = std::move(*static_cast<Done*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (done) done(std::move(paths));
}

GtkFileFilter* MakeFilter(const std::wstring& name, const std::wstring& patterns) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, WideToUtf8(name).c_str());
  const std::string all = WideToUtf8(patterns);
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(';', start);
    if (end == std::string::npos) end = all.size();
    std::string pattern = all.substr(start, end - start);
    // Windows matches "*.*" against every name, with an extension or without.
    if (pattern == "*.*") pattern = "*";
    if (!pattern.empty()) gtk_file_filter_add_pattern(filter, pattern.c_str());
    start = end + 1;
  }
  return filter;
}

}  // namespace

void ShowFileChooser(const nim_comp::FileDialogRequest& request, Done done) {
  GtkWindow* owner = nullptr;
  if (Window* parent = Window::FromHWND(request.parent)) {
    if (auto* native = dynamic_cast<GtkNativeWindow*>(parent->native())) owner = native->gtk_window();
  }
  win::EnsureTheme();
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      WideToUtf8(request.title).c_str(), owner,
      request.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "取消",
      GTK_RESPONSE_CANCEL, request.folder ? "选择" : "打开", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multi);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  for (const auto& [name, patterns] : request.filters) gtk_file_chooser_add_filter(chooser, MakeFilter(name, patterns));
  g_signal_connect_data(dialog, "response", G_CALLBACK(OnResponse), new Done(std::move(done)),
                        [](gpointer data, GClosure*) { delete static_cast<Done*>(data); },
                        static_cast<GConnectFlags>(0));
  gtk_widget_show(dialog);
  // It takes the keyboard at once, as the kit's own windows do when they open: where no window
  // manager gives it, the keys would go on reaching the window that opened it. At the server's
  // time, as they take it: a request dated at the last input would lose to theirs.
  gdk_window_focus(gtk_widget_get_window(dialog), GDK_CURRENT_TIME);
}

}  // namespace ui::gtk
