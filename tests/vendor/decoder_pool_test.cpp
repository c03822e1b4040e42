// Decoders of ended streams serve the streams that start next: a reused decoder never shows a
// picture of the stream before, whatever size the new stream has and wherever it starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vendor/link/h264_decoder.h"
#include "platform/vendor/link/h264_encoder.h"

namespace vendor_test {
namespace {

constexpr int kFps = 10;  // a key frame every 20 units

// The units of a stream of one flat colour (blue as given, the rest dark), with a key frame first
// and every 20 units after.
std::vector<std::string> flatStream(int width, int height, std::uint8_t blue, int units) {
  phonelink::H264Encoder encoder(width, height, kFps, 800);
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    bgra[i] = blue, bgra[i + 1] = 20, bgra[i + 2] = 20, bgra[i + 3] = 255;
  }
  std::vector<std::string> out;
  for (int i = 0; i < units; ++i) {
    std::string unit;
    bool key = false;
    if (encoder.encode(bgra.data(), width * 4, i, i == 0, unit, key)) out.push_back(std::move(unit));
  }
  return out;
}

int centreBlue(const phonelink::Picture& p) {
  return p.bgra[(static_cast<std::size_t>(p.height / 2) * p.width + p.width / 2) * 4];
}

TEST(DecoderPool, AReusedDecoderShowsOnlyTheNewStreamFromItsKeyFrameOn) {
  struct Case {
    const char* name;
    int width, height;  // of the new stream; the old one is 144 x 256
    int firstUnit;      // where the new stream starts: 0 at its key frame, else between key frames
  };
  const Case cases[] = {
      {"same size, from its key frame", 144, 256, 0},
      {"same size, joined between key frames", 144, 256, 5},
      {"another size, from its key frame", 288, 512, 0},
      {"another size, joined between key frames", 288, 512, 5},
  };
  const std::vector<std::string> old = flatStream(144, 256, 40, 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoder = phonelink::DecoderPool::shared().take();
    phonelink::Picture picture;
    int oldPictures = 0;
    for (const auto& unit : old) oldPictures += decoder->decode(unit, picture) ? 1 : 0;
    ASSERT_GT(oldPictures, 20);
    ASSERT_NEAR(centreBlue(picture), 40, 16);

    // The old stream ends, its pictures still in the decoder, which comes back for the next.
    phonelink::H264Decoder* used = decoder.get();
    phonelink::DecoderPool::shared().give(std::move(decoder));
    decoder = phonelink::DecoderPool::shared().take();
    ASSERT_EQ(decoder.get(), used);

    const std::vector<std::string> fresh = flatStream(c.width, c.height, 220, 30);
    const int keyAt = c.firstUnit == 0 ? 0 : 20;
    for (int i = c.firstUnit; i < static_cast<int>(fresh.size()); ++i) {
      phonelink::Picture got;
      const bool shown = decoder->decode(fresh[i], got);
      // Before the new stream's key frame nothing comes out: the units refer to pictures the
      // decoder never had, and the old stream's pictures must not stand in for them.
      EXPECT_EQ(shown, i >= keyAt) << "unit " << i;
      if (!shown) continue;
      EXPECT_EQ(got.width, c.width) << "unit " << i;
      EXPECT_EQ(got.height, c.height) << "unit " << i;
      EXPECT_NEAR(centreBlue(got), 220, 16) << "unit " << i;
    }
    phonelink::DecoderPool::shared().give(std::move(decoder));
  }
}

TEST(DecoderPool, KeepsABoundedNumberOfIdleDecoders) {
  // As after a grid of previews closed: more decoders come back than are worth their memory.
  phonelink::DecoderPool& pool = phonelink::DecoderPool::shared();
  std::vector<std::unique_ptr<phonelink::H264Decoder>> many;
  for (std::size_t i = 0; i < phonelink::DecoderPool::kIdleLimit + 3; ++i) many.push_back(pool.take());
  for (auto& d : many) pool.give(std::move(d));
  EXPECT_EQ(pool.idle(), phonelink::DecoderPool::kIdleLimit);
}

}  // namespace
}  // namespace vendor_test
