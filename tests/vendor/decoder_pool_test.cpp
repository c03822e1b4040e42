// Decoders of ended streams serve the streams that start next, and self-contained units of any
// stream are decoded on decoders the pool lends: a reused or lent decoder never shows a picture
// of another stream, whatever size the streams have and wherever they start.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "platform/vendor/link/h264_decoder.h"
#include "platform/vendor/link/h264_encoder.h"
#include "platform/vendor/link/stream_decoder.h"

namespace vendor_test {
namespace {

constexpr int kFps = 10;  // a key frame every 20 units

// The units of a stream of one flat colour (blue as given, the rest dark): key frames for the
// first keyUnits units and every 20 units after, the rest depending on the units before.
std::vector<std::string> flatStream(int width, int height, std::uint8_t blue, int units, int keyUnits = 1) {
  phonelink::H264Encoder encoder(width, height, kFps, 800);
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    bgra[i] = blue, bgra[i + 1] = 20, bgra[i + 2] = 20, bgra[i + 3] = 255;
  }
  std::vector<std::string> out;
  for (int i = 0; i < units; ++i) {
    std::string unit;
    bool key = false;
    if (encoder.encode(bgra.data(), width * 4, i, i < keyUnits, unit, key)) out.push_back(std::move(unit));
  }
  return out;
}

int centreBlue(const phonelink::Picture& p) {
  return p.bgra[(static_cast<std::size_t>(p.height / 2) * p.width + p.width / 2) * 4];
}

// The picture's size and centre colour, through a converter.
struct Seen {
  int width = 0, height = 0, blue = -1;
};
Seen seen(const phonelink::DecodedPicture& decoded) {
  phonelink::BgraConverter converter;
  phonelink::Picture picture;
  if (!converter.convert(decoded, picture)) return {};
  return {picture.width, picture.height, centreBlue(picture)};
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

TEST(DecoderPool, LentDecodersShowEachSelfContainedUnitAsItsOwnStream) {
  // Two streams of key frames only, of other sizes and colours, interleaved as two previews'
  // pictures reach the pool from the link's threads.
  const std::vector<std::string> a = flatStream(144, 256, 40, 6, 6);
  const std::vector<std::string> b = flatStream(288, 512, 220, 6, 6);
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (const auto& [unit, width, height, blue] :
         {std::tuple{&a[i], 144, 256, 40}, std::tuple{&b[i], 288, 512, 220}}) {
      SCOPED_TRACE(testing::Message() << "unit " << i << " of the " << width << " wide stream");
      ASSERT_TRUE(phonelink::selfContained(*unit));
      phonelink::DecodedPicture decoded;
      ASSERT_TRUE(phonelink::DecoderPool::shared().decodeAlone(*unit, decoded));
      const Seen got = seen(decoded);
      EXPECT_EQ(got.width, width);
      EXPECT_EQ(got.height, height);
      EXPECT_NEAR(got.blue, blue, 16);
    }
  }

  // Units that depend on the ones before, or that lost their end, are not decoded alone: a lent
  // decoder has nothing of their stream, and nothing of another may stand in for it.
  const std::vector<std::string> mixed = flatStream(144, 256, 40, 3);
  ASSERT_FALSE(phonelink::selfContained(mixed[1]));
  const std::string cut = b[0].substr(0, b[0].size() / 2);
  for (const std::string* unit : {&mixed[1], &cut}) {
    phonelink::DecodedPicture before, decoded;
    ASSERT_TRUE(phonelink::DecoderPool::shared().decodeAlone(a[0], before));
    EXPECT_FALSE(phonelink::DecoderPool::shared().decodeAlone(*unit, decoded));
    EXPECT_TRUE(decoded.empty());
  }
}

TEST(StreamDecoder, GoesOnOnItsOwnDecoderFromTheFirstUnitThatDependsOnTheOnesBefore) {
  // Stream a starts with key frames and goes on with units that depend on them; stream b, all
  // key frames of another colour, goes through the same lent decoders in between.
  constexpr int kAlone = 4;
  const std::vector<std::string> a = flatStream(144, 256, 40, 12, kAlone);
  const std::vector<std::string> b = flatStream(144, 256, 220, 12, 12);
  phonelink::StreamDecoder first, second;
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "unit " << i);
    phonelink::DecodedPicture decoded;
    ASSERT_TRUE(second.decode(b[i], decoded));
    EXPECT_NEAR(seen(decoded).blue, 220, 16);
    ASSERT_TRUE(first.decode(a[i], decoded));
    // Its first dependent unit is shown at once, decoded against its own last key frame.
    EXPECT_NEAR(seen(decoded).blue, 40, 16);
    EXPECT_EQ(first.hasOwnDecoder(), i >= kAlone);
  }
  EXPECT_FALSE(second.hasOwnDecoder());

  // Another stream on the same object starts as afresh.
  first.reset();
  EXPECT_FALSE(first.hasOwnDecoder());
  phonelink::DecodedPicture decoded;
  EXPECT_FALSE(first.decode(a[kAlone + 1], decoded));
  EXPECT_TRUE(decoded.empty());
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
