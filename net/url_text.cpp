/*
 * Handles URLs as plain text, without parsing or validating them, and keeps no state between
 * calls.
 */
#include "net/url_text.h"

#include <cctype>

#include "core/app_environment.h"

std::string maskUrlForLog(const std::string& url) {
  if (AppEnvironment::verboseLogging()) return url;
  auto query = url.find('?');
  if (query == std::string::npos) return url;
  return url.substr(0, query) + "?[hidden]";
}

std::string urlOrigin(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  auto end = url.find_first_of("/?#", scheme + 3);
  std::string origin = url.substr(0, end);
  for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return origin;
}

std::string urlEncode(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // Unsigned bytes keep both table indexes within 0 to 15: 0xE4 becomes "%E4".
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (unreserved || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}
