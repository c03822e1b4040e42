/*
 * Loads the x264 encoder at run time and serves its calls as a table of pointers. openX264 opens
 * the library and looks up each listed call, logging a failure; X264 keeps that outcome for the
 * process and returns nullptr unless every call was found.
 */
#include "platform/media/x264_library.h"

#include "platform/base/shared_library.h"

#include <string>

namespace media {
namespace {

using nbase::FindSymbol;
using nbase::LogUnavailable;
using nbase::OpenSharedLibrary;

// The build the header above describes (X264_BUILD).
constexpr const char* kX264 = "libx264.so.164";
// Structures may differ between x264 builds, so a header of another build stops the compile.
static_assert(X264_BUILD == 164, "kX264 names the library of another build than the header's");

struct OpenedX264 {
  X264Functions functions;
  bool ok = false;
};

// Spelled after the macro expanded: the versioned name of x264_encoder_open.
#define KAVO_X264_SYMBOL(name) #name

OpenedX264 openX264() {
  OpenedX264 opened;
  std::string error;
  void* library = OpenSharedLibrary(kX264, error);
  if (!library) {
    LogUnavailable("x264", error);
    return opened;
  }
  bool all = true;
// The second macro lets name expand first: x264_encoder_open is looked up as
// "x264_encoder_open_164", where #name used here would give the bare name.
#define KAVO_X264_LOOKUP(name)                                                                         \
  opened.functions.name =                                                                              \
      reinterpret_cast<decltype(&::name)>(FindSymbol(library, kX264, KAVO_X264_SYMBOL(name), error)); \
  all = all && opened.functions.name;
  KAVO_X264_FUNCTIONS(KAVO_X264_LOOKUP)
#undef KAVO_X264_LOOKUP
  if (!all) LogUnavailable("x264", error);
  opened.ok = all;
  return opened;
}

#undef KAVO_X264_SYMBOL

}  // namespace

const X264Functions* X264() {
  static const OpenedX264 once = openX264();
  return once.ok ? &once.functions : nullptr;
}

}  // namespace media
