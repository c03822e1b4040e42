#pragma once
// PortAudio as the microphone capture calls it, one input stream per object: the library's
// error codes (0 for success, negative on failure) and texts, its default input device, and
// a stream of interleaved 16-bit samples delivered to a callback on the library's own thread.
// Whatever stands in for it keeps PortAudio's contract: stopStream returns only after a
// callback under way has returned, and no callback follows.
#include <cstdint>
#include <functional>
#include <memory>

class AudioInput {
 public:
  using Callback = std::function<void(const std::int16_t* samples, unsigned long frames)>;
  static constexpr int kNoDevice = -1;

  virtual ~AudioInput() = default;
  virtual int initialize() = 0;
  virtual int terminate() = 0;
  virtual const char* errorText(int code) = 0;
  virtual int defaultInputDevice() = 0;
  virtual double defaultLowInputLatency(int device) = 0;
  virtual int openStream(int device, int channels, double sampleRate, unsigned long framesPerBuffer,
                         double suggestedLatency, Callback callback) = 0;
  virtual int startStream() = 0;
  virtual int stopStream() = 0;
  virtual int closeStream() = 0;
};

// The PC's default microphone through PortAudio.
std::unique_ptr<AudioInput> makePortAudioInput();
