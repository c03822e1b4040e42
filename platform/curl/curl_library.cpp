#include "platform/curl/curl_library.h"

#include "platform/base/shared_library.h"

#include <string>

namespace kavo_curl {
namespace {

constexpr const char* kCurl = "libcurl.so.4";

struct OpenedCurl {
  CurlFunctions functions;
  bool ok = false;
};

OpenedCurl openCurl() {
  OpenedCurl opened;
  std::string error;
  void* library = nbase::OpenSharedLibrary(kCurl, error);
  if (!library) {
    nbase::LogUnavailable("libcurl", error);
    return opened;
  }
  bool all = true;
#define KAVO_CURL_LOOKUP(member, symbol)                                                                   \
  opened.functions.member = reinterpret_cast<decltype(&::symbol)>(nbase::FindSymbol(library, kCurl, #symbol, error)); \
  all = all && opened.functions.member;
  KAVO_CURL_FUNCTIONS(KAVO_CURL_LOOKUP)
#undef KAVO_CURL_LOOKUP
  if (!all) {
    nbase::LogUnavailable("libcurl", error);
    return opened;
  }
  // Once for the process, before any handle: the static below runs this on one thread only.
  opened.ok = opened.functions.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!opened.ok) nbase::LogUnavailable("libcurl", "its global set-up failed");
  return opened;
}

}  // namespace

const CurlFunctions* Curl() {
  static const OpenedCurl once = openCurl();
  return once.ok ? &once.functions : nullptr;
}

}  // namespace kavo_curl
