#pragma once
// AAC LC (libavcodec) for the microphone stream: frames travel with their 7-byte ADTS header.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace phonelink {

inline constexpr std::size_t kAdtsHeaderSize = 7;

// The header of first with its frame length set for a raw frame of rawSize bytes; empty when
// first is not an ADTS header.
std::string adtsHeaderFor(std::string_view first, std::size_t rawSize);

class AacEncoder {
 public:
  explicit AacEncoder(int sampleRate = 44100, int channels = 1);
  ~AacEncoder();
  AacEncoder(const AacEncoder&) = delete;
  AacEncoder& operator=(const AacEncoder&) = delete;

  bool ok() const;
  // Interleaved 16-bit samples in; each finished frame, with its ADTS header, out.
  void encode(const std::int16_t* samples, std::size_t count, std::vector<std::string>& frames);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class AacDecoder {
 public:
  AacDecoder();
  ~AacDecoder();
  AacDecoder(const AacDecoder&) = delete;
  AacDecoder& operator=(const AacDecoder&) = delete;

  // One frame with its ADTS header; true when samples came out. peak: the loudest sample of
  // the frame, 0 to 1.
  bool decode(std::string_view frame, float& peak, int& samples);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace phonelink
