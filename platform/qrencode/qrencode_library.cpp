#include "platform/qrencode/qrencode_library.h"

#include "platform/base/shared_library.h"

#include <string>

namespace kavo_qrencode {
namespace {

constexpr const char* kQrencode = "libqrencode.so.4";

struct OpenedQrencode {
  QrencodeFunctions functions;
  bool ok = false;
};

OpenedQrencode openQrencode() {
  OpenedQrencode opened;
  std::string error;
  void* library = nbase::OpenSharedLibrary(kQrencode, error);
  if (!library) {
    nbase::LogUnavailable("libqrencode", error);
    return opened;
  }
  bool all = true;
#define KAVO_QRENCODE_LOOKUP(member, symbol)                                                        \
  opened.functions.member =                                                                         \
      reinterpret_cast<decltype(&::symbol)>(nbase::FindSymbol(library, kQrencode, #symbol, error)); \
  all = all && opened.functions.member;
  KAVO_QRENCODE_FUNCTIONS(KAVO_QRENCODE_LOOKUP)
#undef KAVO_QRENCODE_LOOKUP
  opened.ok = all;
  if (!all) nbase::LogUnavailable("libqrencode", error);
  return opened;
}

}  // namespace

const QrencodeFunctions* Qrencode() {
  static const OpenedQrencode once = openQrencode();
  return once.ok ? &once.functions : nullptr;
}

}  // namespace kavo_qrencode
