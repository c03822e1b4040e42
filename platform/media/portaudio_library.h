#pragma once
// PortAudio, opened when a microphone is first started (see platform/base/shared_library.h).
#include <portaudio.h>

// Every call the program makes.
#define KAVO_PORTAUDIO_FUNCTIONS(X) \
  X(Pa_CloseStream)                 \
  X(Pa_GetDefaultInputDevice)       \
  X(Pa_GetDeviceInfo)               \
  X(Pa_GetErrorText)                \
  X(Pa_Initialize)                  \
  X(Pa_OpenStream)                  \
  X(Pa_StartStream)                 \
  X(Pa_StopStream)                  \
  X(Pa_Terminate)

namespace media {

struct PortAudioFunctions {
#define KAVO_PORTAUDIO_POINTER(name) decltype(&::name) name = nullptr;
  KAVO_PORTAUDIO_FUNCTIONS(KAVO_PORTAUDIO_POINTER)
#undef KAVO_PORTAUDIO_POINTER
};

// PortAudio's calls, opened the first time; nullptr when it cannot be opened here, which is
// logged once. Any thread.
const PortAudioFunctions* PortAudio();

}  // namespace media
