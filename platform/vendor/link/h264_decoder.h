#pragma once
// H.264 access units to B,G,R,A pictures (libavcodec, libswscale).
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace phonelink {

struct Picture {
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes per row: width * 4
  std::vector<std::uint8_t> bgra;  // top row first
};

class H264Decoder {
 public:
  H264Decoder();
  ~H264Decoder();
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // Decodes one access unit; true when a picture came out. It is converted to the given size
  // when width and height are above 0, else kept at the stream's size.
  bool decode(std::string_view unit, Picture& out, int width = 0, int height = 0);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace phonelink
