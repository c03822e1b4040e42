/*
 * Cleans, cuts and formats text such as phone numbers, paths and ids, in independent functions
 * with no shared state. Case changes and digit tests cover ASCII only, so the locale does not
 * affect them; removeSpaces does ask the locale. When the separator is not found, fileNameOf and
 * afterLast return an empty string, not the whole text.
 */
#include "core/string_utils.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cwctype>
#include <random>

namespace utils {

// Gives exactly 11 digits: a longer number keeps its last 11 (8612345678901 becomes 12345678901),
// a shorter one is padded in front (123 becomes 00000000123), and a text without digits gives
// eleven zeros.
std::wstring normalizePhone(const std::wstring& text) {
  std::wstring digits;
  for (wchar_t c : text) {
    if (c >= L'0' && c <= L'9') digits += c;
  }
  if (digits.size() > 11) digits = digits.substr(digits.size() - 11);
  return std::wstring(11 - digits.size(), L'0') + digits;
}

std::wstring maskPhone(const std::wstring& text) {
  if (text.empty()) return {};
  std::wstring masked = text;
  // Hides the fourth to seventh characters: 12345678901 becomes 123****8901. The min is needed
  // because replace throws when the position is past the end; a text of two characters just gets
  // the stars appended.
  masked.replace(std::min<std::size_t>(3, masked.size()), 4, L"****");
  return masked;
}

// An n that is zero, negative or at least the length gives the whole text.
std::wstring tail(const std::wstring& text, int n) {
  if (n > 0 && static_cast<std::size_t>(n) < text.size()) return text.substr(text.size() - static_cast<std::size_t>(n));
  return text;
}

std::wstring fileNameOf(const std::wstring& path) {
  const auto pos = path.rfind(L'\\');
  return pos == std::wstring::npos ? std::wstring() : path.substr(pos + 1);
}

std::wstring afterLast(const std::wstring& text, const std::wstring& separator) {
  if (text.empty() || separator.empty()) return {};
  const auto pos = text.rfind(separator);
  return pos == std::wstring::npos ? std::wstring() : text.substr(pos + separator.size());
}

std::wstring removeSpaces(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    // The ideographic space is named because iswspace depends on the locale and may not count it.
    if (!std::iswspace(static_cast<wint_t>(c)) && c != L'\u3000') out += c;
  }
  return out;
}

void removeBlanksAndLineFeeds(std::string& text) {
  std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
}

// Empty pieces are dropped: "a,,b," gives a and b, while "," returns true with an empty out.
bool split(const std::string& text, const std::string& separator, std::vector<std::string>& out) {
  out.clear();
  if (text.empty() || separator.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const auto pos = text.find(separator, start);
    const std::string piece = text.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    if (!piece.empty()) out.push_back(piece);
    if (pos == std::string::npos) break;
    start = pos + separator.size();
  }
  return true;
}

std::wstring toLower(const std::wstring& text) {
  std::wstring out = text;
  for (wchar_t& c : out) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return out;
}

std::wstring toUpper(const std::wstring& text) {
  std::wstring out = text;
  for (wchar_t& c : out) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return out;
}

std::string createGuidString() {
  try {
    std::random_device device;
    std::array<unsigned char, 16> b{};
    for (auto& byte : b) byte = static_cast<unsigned char>(device() & 0xFF);
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4: random
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
  } catch (...) {
    // random_device may throw when it has no source of random numbers; the caller then gets an
    // empty string.
    return {};
  }
}

std::wstring formatDeviceId(const std::string& decimalId) {
  std::wstring digits;
  for (const char c : decimalId) {
    if (c >= '0' && c <= '9') digits.push_back(static_cast<wchar_t>(c));
  }
  constexpr std::size_t kWidth = 11;
  if (digits.size() > kWidth) digits.erase(0, digits.size() - kWidth);
  return std::wstring(kWidth - digits.size(), L'0') + digits;
}

}  // namespace utils
