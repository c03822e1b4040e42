#include "platform/browser/webkit_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace nim_comp {
namespace {

// The engine's API version is the one the headers above describe.
constexpr const char* kWebKitLibrary = "libwebkit2gtk-4.1.so.0";

struct Opened {
  WebKitFunctions functions;
  bool ok = false;
  std::string error;
};

Opened openEngine() {
  Opened opened;
  // Global, as when linked: GTK's and GIO's modules look the engine's symbols up by name.
  void* library = dlopen(kWebKitLibrary, RTLD_NOW | RTLD_GLOBAL);
  if (!library) {
    const char* why = dlerror();
    opened.error = why ? why : kWebKitLibrary;
    return opened;
  }
  bool all = true;
#define KAVO_WEBKIT_LOOKUP(name)                                                         \
  opened.functions.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
  if (!opened.functions.name) {                                                          \
    all = false;                                                                         \
    opened.error = std::string(kWebKitLibrary) + " has no " #name;                       \
  }
  KAVO_WEBKIT_FUNCTIONS(KAVO_WEBKIT_LOOKUP)
#undef KAVO_WEBKIT_LOOKUP
  opened.ok = all;
  return opened;
}

const Opened& opened() {
  static const Opened once = openEngine();
  return once;
}

}  // namespace

bool OpenWebKit(std::string* error) {
  const Opened& engine = opened();
  if (!engine.ok && error) *error = engine.error;
  return engine.ok;
}

const WebKitFunctions& WebKit() {
  const Opened& engine = opened();
  // A view exists only once the engine opened; reaching here otherwise is a fault of this layer.
  if (!engine.ok) std::abort();
  return engine.functions;
}

}  // namespace nim_comp
