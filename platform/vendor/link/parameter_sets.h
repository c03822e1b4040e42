#pragma once
// The parameter sets (SPS, PPS) an H.264 stream repeats before each key frame. libavcodec parses
// and allocates every one it is given again, a large zeroed table per PPS, even when nothing in
// it changed; a decoder that has seen the same bytes as its newest set of that kind already
// holds them, so they are left out of the unit it is given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace phonelink {

class ParameterSetFilter {
 public:
  // Copies an Annex B access unit to dst (room for unit.size() bytes), without the SPS and PPS
  // that equal the newest one of their kind passed before; the bytes written. A unit that does
  // not start with a start code is copied whole.
  std::size_t copy(std::string_view unit, std::uint8_t* dst);

 private:
  std::string sps_;  // the newest of each kind passed to the decoder
  std::string pps_;
};

}  // namespace phonelink
