#include "platform/curl/curl_library.h"

#include "platform/base/shared_library.h"

#include <string>

namespace kavo_curl {

const CurlFunctions* Curl() {
  static const auto once = nbase::OpenFunctions<CurlFunctions>(
      "libcurl.so.4", "libcurl", [](void* library, const char* soname, CurlFunctions& functions, std::string& error) {
        bool found = true;
        KAVO_CURL_FUNCTIONS(NBASE_LOOKUP_SYMBOL)
        if (!found) return false;
        // Once for the process, before any handle: the static above runs this on one thread only.
        if (functions.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) return true;
        error = "its global set-up failed";
        return false;
      });
  return once.ok ? &once.functions : nullptr;
}

}  // namespace kavo_curl
