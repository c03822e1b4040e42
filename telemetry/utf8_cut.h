#pragma once
// Byte-limited cuts that never split a UTF-8 character, so every text we cut stays valid
// for protobuf string fields. Allocation-free: the crash writer uses them in a signal handler.
#include <cstddef>
#include <string_view>

namespace kavo::telemetry {

constexpr bool isUtf8Continuation(char c) noexcept {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Length of the longest prefix of at most maxBytes that ends on a character boundary.
constexpr std::size_t utf8PrefixLength(std::string_view text, std::size_t maxBytes) noexcept {
  if (text.size() <= maxBytes) return text.size();
  std::size_t cut = maxBytes;
  // A character is at most 4 bytes; longer runs of continuation bytes are not UTF-8 anyway.
  for (int step = 0; step < 3 && cut > 0 && isUtf8Continuation(text[cut]); ++step) --cut;
  return isUtf8Continuation(text[cut]) ? maxBytes : cut;
}

// Start of the longest suffix of at most maxBytes that begins on a character boundary.
constexpr std::size_t utf8SuffixStart(std::string_view text, std::size_t maxBytes) noexcept {
  if (text.size() <= maxBytes) return 0;
  std::size_t start = text.size() - maxBytes;
  for (int step = 0; step < 3 && start < text.size() && isUtf8Continuation(text[start]); ++step) ++start;
  return start < text.size() && isUtf8Continuation(text[start]) ? text.size() - maxBytes : start;
}

}  // namespace kavo::telemetry
