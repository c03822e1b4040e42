#pragma once
// The one runtime option that points the whole client at another service, so that every test
// run and journey can use a service on ports of its own:
//   --service-origin=VALUE, --service-origin VALUE, or the environment variable
//   KAVO_SERVICE_ORIGIN=VALUE; the command line wins over the environment.
// VALUE is an https origin "https://HOST:PORT" (no path), optionally followed by ",HOST:PORT"
// of the phone link, e.g. "https://127.0.0.1:41000,127.0.0.1:41001".
#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* kServiceOriginVariable = "KAVO_SERVICE_ORIGIN";
inline constexpr std::string_view kServiceOriginOption = "--service-origin";

struct ServiceOrigin {
  std::string origin;    // "https://HOST:PORT", the scheme in lower case
  std::string linkHost;  // empty when the value names no phone link
  int linkPort = 0;

  bool operator==(const ServiceOrigin&) const = default;
};

// The value that parses back to `origin`; a program started again is handed it.
std::string serviceOriginValue(const ServiceOrigin& origin);

// The value read, or nothing with the reason in error.
std::optional<ServiceOrigin> parseServiceOrigin(std::string_view value, std::string& error);

struct ServiceOriginChoice {
  std::optional<ServiceOrigin> origin;  // nothing: the option was not given
  std::string error;                    // a malformed or missing value, said for a person
};

// The option from the command line (the last one given counts) or else from environmentValue
// (null or empty: not given).
ServiceOriginChoice chooseServiceOrigin(int argc, const char* const* argv, const char* environmentValue);
