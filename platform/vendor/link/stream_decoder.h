#pragma once
// One stream's decoding, for streams that start by the hundred (a grid's previews): as long as
// every unit is self-contained, each is decoded on a decoder the process's pool lends for it, so
// the stream's start costs what one picture costs. The first unit that depends on the units
// before gets the stream a decoder of its own, which first decodes the stream's last
// self-contained unit again: the pictures go on without waiting for the next key frame.
// One thread at a time.
#include <memory>
#include <string>
#include <string_view>

#include "platform/vendor/link/h264_decoder.h"

namespace phonelink {

class StreamDecoder {
 public:
  StreamDecoder() = default;
  ~StreamDecoder();  // its own decoder goes back to the pool
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // As H264Decoder::decode.
  bool decode(std::string_view unit, DecodedPicture& out, bool keyFrame = false);
  // Readies it for another stream: its own decoder goes back to the pool.
  void reset();
  bool hasOwnDecoder() const { return own_ != nullptr; }

 private:
  std::unique_ptr<H264Decoder> own_;
  std::string lastAlone_;  // the last self-contained unit, while no decoder is its own
};

}  // namespace phonelink
