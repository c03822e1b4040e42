#pragma once
// Texts that come from a server (a reply's msg, a notice) are shown in boxes and written to the
// log; a reply may carry megabytes of them. They are cut here, where they enter, to a length a
// box lays out at once and a log line can hold.
#include <cstddef>
#include <string>

namespace server_text {

// Characters (code points) kept of a server text; a longer one ends in "…".
inline constexpr std::size_t kMaxChars = 512;

// The text's first kMaxChars characters, never splitting one; invalid UTF-8 passes as bytes.
std::string cut(const std::string& utf8);

}  // namespace server_text
