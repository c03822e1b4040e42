/*
 * Chooses the service's origin and turns it into checked parts or a message for a person.
 * chooseServiceOrigin scans the command line, falls back to the environment and hands one value to
 * parseServiceOrigin, which splits it at the comma and checks each half with parseHostPort.
 * Failures travel back as short reasons that the callers put into context. serviceOriginValue goes
 * the other way and writes the parts as one value again.
 */
#include "core/service_origin.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace {

constexpr std::string_view kScheme = "https://";
constexpr std::string_view kExpected = "expected https://HOST:PORT or https://HOST:PORT,LINKHOST:LINKPORT";

std::string joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text += part;
  return text;
}

bool isHostNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'; }
bool isAddress6Char(char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }

bool startsWithSchemeIgnoringCase(std::string_view text) {
  return text.size() >= kScheme.size() &&
         std::equal(kScheme.begin(), kScheme.end(), text.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// Five digits at most keep the sum far below int overflow before the range check: 65536 is
// refused, 00080 gives 80. port is left alone on failure.
bool parsePort(std::string_view text, int& port) {
  if (text.empty() || text.size() > 5) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    return false;
  }
  int value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  if (value < 1 || value > 65535) return false;
  port = value;
  return true;
}

// "HOST:PORT", an IPv6 host in brackets; host comes back without them.
bool parseHostPort(std::string_view text, std::string& host, int& port, std::string& error) {
  std::string_view hostPart;
  std::string_view rest;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    // For "[a::b]:443" close is 5, so the host is the four characters a::b and the rest is ":443".
    // Without a closing bracket the length is 0 and the check below refuses it.
    hostPart = text.substr(1, close == std::string_view::npos ? 0 : close - 1);
    if (close == std::string_view::npos || hostPart.empty() ||
        !std::all_of(hostPart.begin(), hostPart.end(), isAddress6Char)) {
      error = "a bad host";
      return false;
    }
    rest = text.substr(close + 1);
  } else {
    // The first colon ends the host, so an IPv6 host without brackets fails: a::b:443 leaves
    // "::b:443", whose port part is refused.
    const auto colon = text.find(':');
    hostPart = text.substr(0, colon);
    if (hostPart.empty() || !std::all_of(hostPart.begin(), hostPart.end(), isHostNameChar)) {
      error = "a bad host";
      return false;
    }
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
  }
  // A missing colon is told apart from a colon with nothing after it, which is a bad port.
  if (rest.empty()) {
    error = "no port";
    return false;
  }
  if (!rest.starts_with(':') || !parsePort(rest.substr(1), port)) {
    error = "a bad port";
    return false;
  }
  host = hostPart;
  return true;
}

}  // namespace

std::optional<ServiceOrigin> parseServiceOrigin(std::string_view value, std::string& error) {
  const auto comma = value.find(',');
  const std::string_view originPart = value.substr(0, comma);
  if (!startsWithSchemeIgnoringCase(originPart)) {
    error = "not an https origin";
    return std::nullopt;
  }
  const std::string_view authority = originPart.substr(kScheme.size());
  // Checked before the host and port, so that a trailing slash gets this message and not "a bad
  // port".
  if (authority.find_first_of("/?#") != std::string_view::npos) {
    error = "the origin takes no path";
    return std::nullopt;
  }
  ServiceOrigin parsed;
  std::string host;
  int port = 0;
  std::string reason;
  if (!parseHostPort(authority, host, port, reason)) {
    error = "the origin has " + reason;
    return std::nullopt;
  }
  parsed.origin = std::string(kScheme) + std::string(authority);
  if (comma != std::string_view::npos &&
      !parseHostPort(value.substr(comma + 1), parsed.linkHost, parsed.linkPort, reason)) {
    error = "the phone link has " + reason;
    return std::nullopt;
  }
  return parsed;
}

ServiceOriginChoice chooseServiceOrigin(int argc, const char* const* argv, const char* environmentValue) {
  std::optional<std::string_view> value;
  std::string_view source = kServiceOriginVariable;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == kServiceOriginOption) {
      if (i + 1 == argc) return {std::nullopt, joined({kServiceOriginOption, " needs a value; ", kExpected})};
      value = argv[++i];
      source = kServiceOriginOption;
    } else if (arg.starts_with(kServiceOriginOption) && arg.substr(kServiceOriginOption.size()).starts_with('=')) {
      // An empty value after the equals sign still counts as given, so it is refused below instead
      // of falling back to the environment.
      value = arg.substr(kServiceOriginOption.size() + 1);
      source = kServiceOriginOption;
    }
  }
  if (!value && environmentValue != nullptr && *environmentValue != '\0') value = environmentValue;
  if (!value) return {};
  std::string reason;
  std::optional<ServiceOrigin> origin = parseServiceOrigin(*value, reason);
  if (!origin) {
    return {std::nullopt, joined({source, " \"", *value, "\": ", reason, "; ", kExpected})};
  }
  return {std::move(origin), {}};
}

std::string serviceOriginValue(const ServiceOrigin& origin) {
  if (origin.linkHost.empty()) return origin.origin;
  // parseHostPort took the brackets off, so a colon in the host shows that they must go back: a::b
  // with port 443 becomes "[a::b]:443".
  const bool address6 = origin.linkHost.find(':') != std::string::npos;
  return origin.origin + "," + (address6 ? "[" + origin.linkHost + "]" : origin.linkHost) + ":" +
         std::to_string(origin.linkPort);
}
