#pragma once
// AAC LC through libavcodec's "aac" encoder, in the shape of the FAAC calls the microphone
// capture makes: open for a rate and channel count (reporting 1024 samples a channel per call
// and 768 bytes a channel as the largest frame), read and set the configuration, encode one
// buffer of interleaved 16-bit samples into one raw frame (no ADTS header).
#include <cstdint>
#include <memory>

class AacFrameEncoder {
 public:
  // What the capture sets; the names and meanings of FAAC's configuration.
  struct Configuration {
    int bitRate = 64000;  // bits per second per channel
    int inputFormat16Bit = 1;
    int outputFormat = 0;  // 0 raw frames
    int mpegVersion4 = 1;
    int objectTypeLow = 1;
    int useTns = 0;
    int useLfe = 0;
  };

  // Null when the rate or channel count cannot be encoded. inputSamples counts samples over all
  // channels.
  static std::unique_ptr<AacFrameEncoder> open(int sampleRate, int channels, unsigned* inputSamples,
                                               unsigned* maxOutputBytes);
  ~AacFrameEncoder();
  AacFrameEncoder(const AacFrameEncoder&) = delete;
  AacFrameEncoder& operator=(const AacFrameEncoder&) = delete;

  Configuration* currentConfiguration();
  // Starts the encoder with it; false when the encoder refuses it.
  bool setConfiguration(const Configuration& configuration);
  // Bytes of the raw frame written to out (0 while the encoder still fills its delay), or -1.
  int encode(const std::int16_t* samples, unsigned count, std::uint8_t* out, unsigned outSize);

 private:
  AacFrameEncoder();
  struct State;
  std::unique_ptr<State> state_;
};
