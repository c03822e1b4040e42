/*
 * Opens PortAudio on the first call, from whichever thread makes it, and keeps the outcome; the
 * pointer table is handed out only if the opening succeeded.
 */
#include "platform/media/portaudio_library.h"

#include "platform/base/shared_library.h"

#include <string>

namespace media {

const PortAudioFunctions* PortAudio() {
  static const auto once = nbase::OpenFunctions<PortAudioFunctions>(
      "libportaudio.so.2", "PortAudio",
      [](void* library, const char* soname, PortAudioFunctions& functions, std::string& error) {
        bool found = true;
        KAVO_PORTAUDIO_FUNCTIONS(NBASE_LOOKUP_NAME)
        return found;
      });
  return once.ok ? &once.functions : nullptr;
}

}  // namespace media
