/*
 * Builds the whole line in memory before writing it, and swallows exceptions such as a failed
 * allocation, which would otherwise end the program through noexcept.
 */
#include "core/debug_output.h"

#include <cstdio>
#include <string>

namespace kavo {

void debugOutput(const char* prefix, const char* detail) noexcept {
  try {
    std::string line = prefix ? prefix : "";
    if (detail && *detail) line += detail;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  } catch (...) {
  }
}

}  // namespace kavo
