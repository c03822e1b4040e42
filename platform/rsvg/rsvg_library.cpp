/*
 * Resolves the library's calls into one table on first use; success or failure is kept, so later
 * callers get the same answer.
 */
#include "platform/rsvg/rsvg_library.h"

#include "platform/base/shared_library.h"

#include <string>

namespace kavo_rsvg {

const RsvgFunctions* Rsvg() {
  static const auto once = nbase::OpenFunctions<RsvgFunctions>(
      "librsvg-2.so.2", "librsvg", [](void* library, const char* soname, RsvgFunctions& functions, std::string& error) {
        bool found = true;
        KAVO_RSVG_FUNCTIONS(NBASE_LOOKUP_SYMBOL)
        return found;
      });
  return once.ok ? &once.functions : nullptr;
}

}  // namespace kavo_rsvg
