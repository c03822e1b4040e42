#pragma once
// The local files of a text/uri-list drop; other addresses are left out.
#include <string>
#include <vector>

namespace ui::gtk {

std::vector<std::string> LocalPathsOfUris(const char* const* uris);

}  // namespace ui::gtk
