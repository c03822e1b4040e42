#include "platform/media/portaudio_library.h"

#include "platform/base/shared_library.h"

#include <string>

namespace media {
namespace {

using nbase::FindSymbol;
using nbase::LogUnavailable;
using nbase::OpenSharedLibrary;

constexpr const char* kPortAudio = "libportaudio.so.2";

struct OpenedPortAudio {
  PortAudioFunctions functions;
  bool ok = false;
};

OpenedPortAudio openPortAudio() {
  OpenedPortAudio opened;
  std::string error;
  void* library = OpenSharedLibrary(kPortAudio, error);
  if (!library) {
    LogUnavailable("PortAudio", error);
    return opened;
  }
  bool all = true;
#define KAVO_PORTAUDIO_LOOKUP(name)                                                                           \
  opened.functions.name = reinterpret_cast<decltype(&::name)>(FindSymbol(library, kPortAudio, #name, error)); \
  all = all && opened.functions.name;
  KAVO_PORTAUDIO_FUNCTIONS(KAVO_PORTAUDIO_LOOKUP)
#undef KAVO_PORTAUDIO_LOOKUP
  if (!all) LogUnavailable("PortAudio", error);
  opened.ok = all;
  return opened;
}

}  // namespace

const PortAudioFunctions* PortAudio() {
  static const OpenedPortAudio once = openPortAudio();
  return once.ok ? &once.functions : nullptr;
}

}  // namespace media
