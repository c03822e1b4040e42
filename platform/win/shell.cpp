/*
 * Checks that a target is a web address and starts the opener program with it. The wide target is
 * converted to UTF-8 first, so the check sees the same bytes the opener receives.
 */
#include "platform/win/shell.h"

#include <glib.h>

#include "platform/win/wide_text.h"

namespace win {

bool IsWebAddress(std::string_view address) {
  for (unsigned char c : address) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  auto starts = [&](std::string_view scheme) {
    // The length test comes first so that the comparison stays inside the view, which need not end
    // in a null.
    return address.size() > scheme.size() &&
           g_ascii_strncasecmp(address.data(), scheme.data(), scheme.size()) == 0;
  };
  std::string_view rest;
  if (starts("http://")) {
    rest = address.substr(7);
  } else if (starts("https://")) {
    rest = address.substr(8);
  } else {
    return false;
  }
  // A host must follow the scheme.
  return !rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#';
}

bool ShellOpen(const std::wstring& target, const std::string& opener, std::string* failure) {
  std::string address = WideToUtf8(target);
  if (!IsWebAddress(address)) {
    if (failure) *failure = "refused a target that is not a web address";
    return false;
  }
  // The address is a single argument and no shell parses it, so characters such as & reach the
  // opener unchanged.
  const gchar* argv[] = {opener.c_str(), address.c_str(), nullptr};
  GError* error = nullptr;
  gboolean ok = g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                              static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH |
                                                       G_SPAWN_STDOUT_TO_DEV_NULL |
                                                       G_SPAWN_STDERR_TO_DEV_NULL),
                              nullptr, nullptr, nullptr, &error);
  if (!ok) {
    if (failure) *failure = "cannot start " + opener + ": " + (error ? error->message : "");
    g_clear_error(&error);
  }
  return ok;
}

}  // namespace win
