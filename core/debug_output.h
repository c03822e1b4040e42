#pragma once
// The channel of last resort for failures of logging itself (the debugger output of the
// original platform; standard error here). Never throws.

namespace kavo {

// Writes prefix, then detail when given and not empty, then a line feed, as one write.
void debugOutput(const char* prefix, const char* detail = nullptr) noexcept;

}  // namespace kavo
