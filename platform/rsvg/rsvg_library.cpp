#include "platform/rsvg/rsvg_library.h"

#include "platform/base/shared_library.h"

#include <string>

namespace kavo_rsvg {
namespace {

constexpr const char* kRsvg = "librsvg-2.so.2";

struct OpenedRsvg {
  RsvgFunctions functions;
  bool ok = false;
};

OpenedRsvg openRsvg() {
  OpenedRsvg opened;
  std::string error;
  void* library = nbase::OpenSharedLibrary(kRsvg, error);
  if (!library) {
    nbase::LogUnavailable("librsvg", error);
    return opened;
  }
  bool all = true;
#define KAVO_RSVG_LOOKUP(member, symbol)                                                        \
  opened.functions.member =                                                                     \
      reinterpret_cast<decltype(&::symbol)>(nbase::FindSymbol(library, kRsvg, #symbol, error)); \
  all = all && opened.functions.member;
  KAVO_RSVG_FUNCTIONS(KAVO_RSVG_LOOKUP)
#undef KAVO_RSVG_LOOKUP
  opened.ok = all;
  if (!all) nbase::LogUnavailable("librsvg", error);
  return opened;
}

}  // namespace

const RsvgFunctions* Rsvg() {
  static const OpenedRsvg once = openRsvg();
  return once.ok ? &once.functions : nullptr;
}

}  // namespace kavo_rsvg
