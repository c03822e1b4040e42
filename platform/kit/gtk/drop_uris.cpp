/*
 * Turns a null-terminated array of URIs into local file names, skipping entries GLib cannot
 * convert; a null array gives an empty list.
 */
#include "platform/kit/gtk/drop_uris.h"

#include <glib.h>

namespace ui::gtk {

std::vector<std::string> LocalPathsOfUris(const char* const* uris) {
  std::vector<std::string> paths;
  for (const char* const* u = uris; u && *u; ++u) {
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  return paths;
}

}  // namespace ui::gtk
