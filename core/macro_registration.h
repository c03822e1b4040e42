#pragma once
// The body of a macro's registration with the server ("/macro/add"), shared by the phone windows'
// uploads of what they recorded and the macro list's own uploads.
#include <cstdint>
#include <string>

// {"name", "link", "timeSeconds"}: the name and link in UTF-8, the whole seconds of the duration.
std::string macroAddBody(const std::wstring& name, const std::string& link, std::uint32_t durationMs);
