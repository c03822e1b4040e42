#pragma once
// H.264 (x264: ultrafast, zero latency, baseline) of B,G,R,A pictures, one access unit per
// picture, parameter sets before each key frame, Annex B.
#include <cstdint>
#include <memory>
#include <string>

namespace phonelink {

class H264Encoder {
 public:
  // width and height even; fps above 0.
  H264Encoder(int width, int height, int fps, int kbps);
  ~H264Encoder();
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  bool ok() const;
  int width() const { return width_; }
  int height() const { return height_; }
  // One picture of rows of stride bytes; false when nothing came out.
  bool encode(const std::uint8_t* bgra, int stride, std::int64_t pts, bool forceKey,
              std::string& unit, bool& keyFrame);

 private:
  struct State;
  std::unique_ptr<State> state_;
  int width_;
  int height_;
};

}  // namespace phonelink
