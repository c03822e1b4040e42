/*
 * Resolves the library's calls into one table on first use and keeps the outcome, so a failed
 * opening is not tried again in this process.
 */
#include "platform/qrencode/qrencode_library.h"

#include "platform/base/shared_library.h"

#include <string>

namespace kavo_qrencode {

const QrencodeFunctions* Qrencode() {
  static const auto once = nbase::OpenFunctions<QrencodeFunctions>(
      "libqrencode.so.4", "libqrencode",
      [](void* library, const char* soname, QrencodeFunctions& functions, std::string& error) {
        bool found = true;
        KAVO_QRENCODE_FUNCTIONS(NBASE_LOOKUP_SYMBOL)
        return found;
      });
  return once.ok ? &once.functions : nullptr;
}

}  // namespace kavo_qrencode
