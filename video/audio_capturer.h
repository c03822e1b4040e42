#pragma once
// The PC's microphone, encoded to AAC LC for a phone: one sink receives first a 7-byte ADTS
// header describing the stream (kind 0), then one raw AAC frame per captured buffer that gives
// output (kind 1). Failures leave a Chinese text in getLastError; nothing is logged.
//
// Threads: the owner calls init, start, stop and the destructor on one thread; the sink is
// called on that thread (the header, inside start) and on the input's thread (frames), never
// by two at once and never after stop returned.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "video/audio_input.h"

class AacFrameEncoder;

class AudioCapturer {
 public:
  using Sink = std::function<void(int kind, const char* data, int length)>;
  static constexpr int kAdtsHeaderSize = 7;

  explicit AudioCapturer(std::unique_ptr<AudioInput> input = makePortAudioInput());
  ~AudioCapturer();
  AudioCapturer(const AudioCapturer&) = delete;
  AudioCapturer& operator=(const AudioCapturer&) = delete;

  bool init(int sampleRate, int channels, int bitrate);
  bool start(Sink sink);
  void stop();
  std::string getLastError() const;

  // The header for a stream: AAC LC, the sampling-frequency index of the rate (4 for rates
  // without one), the channel configuration, and a frame length of maxOutputBytes + 7.
  static void buildAdtsHeader(int sampleRate, int channels, unsigned maxOutputBytes, std::uint8_t out[7]);

 private:
  void onAudioInput(const std::int16_t* samples, unsigned long frames);
  bool encode(const std::int16_t* pcm, unsigned samples, std::uint8_t* out, int* length);
  void sendHeader();
  void setError(std::string text);
  void endLibrary();

  std::unique_ptr<AudioInput> input_;
  bool streamOpen_ = false;      // owner thread
  bool libraryStarted_ = false;  // owner thread: initialize succeeded, terminate not yet run
  std::unique_ptr<AacFrameEncoder> encoder_;
  Sink sink_;
  int sampleRate_ = 0, channels_ = 0, bitrate_ = 0;
  unsigned inputSamples_ = 0, maxOutputBytes_ = 0;
  std::atomic<bool> running_{false};
  mutable std::mutex errorLock_;
  std::string lastError_;
  std::mutex mutex_;  // held while encoding and calling the sink, and to change running_ or the sink
};
