/*
 * Binds FFmpeg at run time through a table of function pointers. openLibAv opens the three
 * libraries and looks up each call the header lists; LibAv keeps the outcome for the whole
 * process, so a failure is not tried again. Callers get a full table or nullptr.
 */
#include "platform/media/libav_library.h"

#include "platform/base/shared_library.h"

#include <string>

namespace media {
namespace {

using nbase::FindSymbol;
using nbase::LogUnavailable;
using nbase::OpenSharedLibrary;

// The versions the headers above describe.
constexpr const char* kAvUtil = "libavutil.so.57";
constexpr const char* kAvCodec = "libavcodec.so.59";
constexpr const char* kSwScale = "libswscale.so.6";

struct OpenedLibAv {
  LibAvFunctions functions;
  bool ok = false;
};

OpenedLibAv openLibAv() {
  OpenedLibAv opened;
  std::string error;
  void* avutil = OpenSharedLibrary(kAvUtil, error);
  // Each library is opened only if the one before it was, so a null swscale stands for a failure
  // of any of the three.
  void* avcodec = avutil ? OpenSharedLibrary(kAvCodec, error) : nullptr;
  void* swscale = avcodec ? OpenSharedLibrary(kSwScale, error) : nullptr;
  if (!swscale) {
    LogUnavailable("FFmpeg", error);
    return opened;
  }
  bool all = true;
// The pointer types come from FFmpeg's own declarations, so a cast cannot drift from the header.
#define KAVO_LIBAV_LOOKUP(library, soname, name)                                                           \
  opened.functions.name = reinterpret_cast<decltype(&::name)>(FindSymbol(library, soname, #name, error)); \
  all = all && opened.functions.name;
#define KAVO_AVUTIL_LOOKUP(name) KAVO_LIBAV_LOOKUP(avutil, kAvUtil, name)
#define KAVO_AVCODEC_LOOKUP(name) KAVO_LIBAV_LOOKUP(avcodec, kAvCodec, name)
#define KAVO_SWSCALE_LOOKUP(name) KAVO_LIBAV_LOOKUP(swscale, kSwScale, name)
  KAVO_AVUTIL_FUNCTIONS(KAVO_AVUTIL_LOOKUP)
  KAVO_AVCODEC_FUNCTIONS(KAVO_AVCODEC_LOOKUP)
  KAVO_SWSCALE_FUNCTIONS(KAVO_SWSCALE_LOOKUP)
#undef KAVO_SWSCALE_LOOKUP
#undef KAVO_AVCODEC_LOOKUP
#undef KAVO_AVUTIL_LOOKUP
#undef KAVO_LIBAV_LOOKUP
  if (!all) LogUnavailable("FFmpeg", error);
  opened.ok = all;
  return opened;
}

}  // namespace

const LibAvFunctions* LibAv() {
  // C++ runs this initializer once, even when several threads arrive together.
  static const OpenedLibAv once = openLibAv();
  return once.ok ? &once.functions : nullptr;
}

}  // namespace media
