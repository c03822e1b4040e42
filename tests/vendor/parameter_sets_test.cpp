// The parameter sets a stream repeats before each key frame reach the decoder once: a unit
// loses the SPS and PPS equal to the newest of their kind, and keeps every other byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vendor/link/h264_decoder.h"
#include "platform/vendor/link/h264_encoder.h"
#include "platform/vendor/link/parameter_sets.h"

namespace vendor_test {
namespace {

using namespace std::string_literals;

const std::string kCode4 = "\0\0\0\1"s, kCode3 = "\0\0\1"s;
const std::string kSpsA = "\x67\x42\x00\x1e\xaa"s, kSpsB = "\x67\x42\x00\x1f\xbb"s;
const std::string kPpsP = "\x68\xce\x3c\x80"s, kPpsQ = "\x68\xce\x38\x80"s;
const std::string kSei = "\x06\x05\x01\x80"s;
const std::string kIdr = "\x65\x88\x84\x00\x33\x00\x00\x03\x01"s;  // zeros inside, no start code
const std::string kSlice = "\x41\x9a\x00\x21"s;

std::string units(const std::vector<std::string>& nals, const std::string& code = kCode4) {
  std::string out;
  for (const auto& nal : nals) out += code + nal;
  return out;
}

TEST(ParameterSets, RepeatsOfTheNewestSetOfEachKindAreLeftOut) {
  // One stream's units in order, each with what the decoder is given of it.
  struct Step {
    const char* name;
    std::string unit, given;
  };
  const Step steps[] = {
      {"the first key frame: everything", units({kSpsA, kPpsP, kIdr}), units({kSpsA, kPpsP, kIdr})},
      {"the same sets again", units({kSpsA, kPpsP, kIdr}), units({kIdr})},
      {"three-byte start codes", units({kSpsA, kPpsP, kIdr}, kCode3), units({kIdr}, kCode3)},
      {"a frame between key frames", units({kSlice}), units({kSlice})},
      {"a new SPS takes its PPS along, however equal", units({kSpsB, kPpsP, kIdr}), units({kSpsB, kPpsP, kIdr})},
      {"the SPS before the newest is no repeat", units({kSpsA, kPpsP, kIdr}), units({kSpsA, kPpsP, kIdr})},
      {"a new PPS alone", units({kSpsA, kPpsQ, kIdr}), units({kPpsQ, kIdr})},
      {"other units before the sets stay", units({kSei, kSpsA, kPpsQ, kIdr}), units({kSei, kIdr})},
      {"sets after the slice", units({kIdr, kSpsA, kPpsQ}), units({kIdr})},
      {"nothing but repeated sets", units({kSpsA, kPpsQ}), ""},
      {"no start code: as it is", kSpsA + kIdr, kSpsA + kIdr},
  };
  phonelink::ParameterSetFilter filter;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    std::string out(s.unit.size(), '\x7f');
    out.resize(filter.copy(s.unit, reinterpret_cast<std::uint8_t*>(out.data())));
    EXPECT_EQ(out, s.given);
  }
}

// Solid B,G,R,A pictures of a size.
std::vector<std::uint8_t> solid(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < bgra.size(); i += 4) bgra[i] = b, bgra[i + 1] = g, bgra[i + 2] = r, bgra[i + 3] = 255;
  return bgra;
}

TEST(ParameterSets, ADecoderFollowsItsStreamThroughLevelChangesAndRestarts) {
  // Each encoder is a new stream start, as after a level change or a reconnect: its sets
  // may equal the ones before (same level), or not (another size, whose PPS is the same bytes).
  struct Stretch {
    const char* name;
    int width, height;
  };
  const Stretch stretches[] = {
      {"a preview", 288, 512},
      {"the same level again", 288, 512},
      {"a smaller level", 144, 256},
      {"back to the first", 288, 512},
  };
  phonelink::H264Decoder decoder;
  std::uint8_t shade = 0;
  for (const Stretch& s : stretches) {
    SCOPED_TRACE(s.name);
    phonelink::H264Encoder encoder(s.width, s.height, 10, 800);
    ASSERT_TRUE(encoder.ok());
    shade = static_cast<std::uint8_t>(shade + 60);
    const std::vector<std::uint8_t> bgra = solid(s.width, s.height, shade, 0, 0);
    int pictures = 0;
    for (int i = 0; i < 25; ++i) {  // past the next key frame with its repeated sets
      std::string unit;
      bool key = false;
      phonelink::Picture picture;
      if (!encoder.encode(bgra.data(), s.width * 4, i, i == 0, unit, key)) continue;
      ASSERT_TRUE(decoder.decode(unit, picture)) << i;
      ASSERT_EQ(picture.width, s.width);
      ASSERT_EQ(picture.height, s.height);
      EXPECT_NEAR(picture.bgra[(static_cast<std::size_t>(s.height / 2) * s.width + s.width / 2) * 4], shade, 12) << i;
      ++pictures;
    }
    EXPECT_GE(pictures, 20);
  }
}

}  // namespace
}  // namespace vendor_test
