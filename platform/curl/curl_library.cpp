#include "platform/curl/curl_library.h"

#include "platform/base/shared_library.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

namespace kavo_curl {
namespace {

// Whether the opening is held: written under the lock, read without it by every request once
// released.
struct OpeningHold {
  std::mutex lock;
  std::condition_variable released;
  std::atomic<bool> held{false};
};

OpeningHold& Hold() {
  static OpeningHold hold;
  return hold;
}

void WaitUntilReleased() {
  OpeningHold& hold = Hold();
  if (!hold.held.load(std::memory_order_acquire)) return;
  std::unique_lock<std::mutex> guard(hold.lock);
  hold.released.wait(guard, [&hold] { return !hold.held.load(std::memory_order_relaxed); });
}

}  // namespace

void HoldOpening() {
  std::lock_guard<std::mutex> guard(Hold().lock);
  Hold().held.store(true, std::memory_order_release);
}

void ReleaseOpening() {
  {
    std::lock_guard<std::mutex> guard(Hold().lock);
    Hold().held.store(false, std::memory_order_release);
  }
  Hold().released.notify_all();
}

const CurlFunctions* Curl() {
  WaitUntilReleased();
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
