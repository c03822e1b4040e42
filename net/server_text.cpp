#include "net/server_text.h"

namespace server_text {

std::string cut(const std::string& utf8) {
  if (utf8.size() <= kMaxChars) return utf8;
  std::size_t chars = 0;
  std::size_t at = 0;
  while (at < utf8.size()) {
    // A continuation byte (10xxxxxx) belongs to the character before it.
    if ((static_cast<unsigned char>(utf8[at]) & 0xC0) != 0x80) {
      if (chars == kMaxChars) return utf8.substr(0, at) + "…";
      ++chars;
    }
    ++at;
  }
  return utf8;
}

}  // namespace server_text
