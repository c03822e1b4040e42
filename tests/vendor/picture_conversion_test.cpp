// Decoded pictures to B,G,R,A: the one conversion from the decoder's planes at the consumer's
// size, against libswscale's, and the decoder's buffers coming round again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/vendor/link/h264_decoder.h"
#include "platform/vendor/link/h264_encoder.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace vendor_test {
namespace {

constexpr int kWidth = 288, kHeight = 512;

struct Bgr {
  int b, g, r;
};
constexpr Bgr kRed{0, 0, 255}, kGreen{0, 255, 0}, kBlue{255, 0, 0}, kWhite{255, 255, 255};

// Four flat quadrants: red, green above; blue, white below.
std::vector<std::uint8_t> quadrants() {
  std::vector<std::uint8_t> bgra(kWidth * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const Bgr c = y < kHeight / 2 ? (x < kWidth / 2 ? kRed : kGreen) : (x < kWidth / 2 ? kBlue : kWhite);
      std::uint8_t* p = &bgra[(y * kWidth + x) * 4];
      p[0] = static_cast<std::uint8_t>(c.b), p[1] = static_cast<std::uint8_t>(c.g), p[2] = static_cast<std::uint8_t>(c.r);
      p[3] = 255;
    }
  }
  return bgra;
}

// The quadrant picture through the project's encoder and decoder.
class DecodedQuadrants : public ::testing::Test {
 protected:
  void SetUp() override {
    phonelink::H264Encoder encoder(kWidth, kHeight, 10, 4000);
    ASSERT_TRUE(encoder.ok());
    const std::vector<std::uint8_t> bgra = quadrants();
    std::string unit;
    bool key = false;
    for (int i = 0; i < 5 && picture_.empty(); ++i) {
      if (encoder.encode(bgra.data(), kWidth * 4, i, i == 0, unit, key)) decoder_.decode(unit, picture_);
    }
    ASSERT_FALSE(picture_.empty());
  }

  phonelink::H264Decoder decoder_;
  phonelink::DecodedPicture picture_;
};

bool near(const std::uint8_t* p, Bgr c) {
  return std::abs(p[0] - c.b) <= 24 && std::abs(p[1] - c.g) <= 24 && std::abs(p[2] - c.r) <= 24 && p[3] == 255;
}

TEST_F(DecodedQuadrants, ConvertedOnceAtTheConsumersSizeInEitherRowOrder) {
  struct Case {
    const char* name;
    int width, height;
    bool bottomUp;
  };
  const Case cases[] = {
      {"the stream's size", kWidth, kHeight, false},
      {"a card, top row first", 180, 320, false},
      {"a card, bottom row first", 180, 320, true},
      {"smaller than a card, odd width", 91, 161, true},
      {"larger than the stream", 360, 640, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t before = phonelink::bgraConversions();
    phonelink::BgraConverter converter;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(c.width) * c.height * 4 + 256, 0);
    ASSERT_TRUE(converter.convert(picture_, out.data(), c.width, c.height, c.bottomUp));
    EXPECT_EQ(phonelink::bgraConversions() - before, 1u);
    auto at = [&](int x, int y) {  // (x, y) of the picture, y from its top
      const int row = c.bottomUp ? c.height - 1 - y : y;
      return &out[(static_cast<std::size_t>(row) * c.width + x) * 4];
    };
    const int qx = c.width / 4, qy = c.height / 4;
    EXPECT_TRUE(near(at(qx, qy), kRed));
    EXPECT_TRUE(near(at(3 * qx, qy), kGreen));
    EXPECT_TRUE(near(at(qx, 3 * qy), kBlue));
    EXPECT_TRUE(near(at(3 * qx, 3 * qy), kWhite));
    // Nothing is written behind the picture's rows but what the slack is for.
    EXPECT_EQ(out[static_cast<std::size_t>(c.width) * c.height * 4 + 255], 0);

    // libswscale's bilinear YUV to BGRA of the same picture, top row first, as the reference:
    // the same picture within the rounding of two scalers.
    const phonelink::DecodedPicture& p = picture_;
    SwsContext* sws = sws_getContext(p.width(), p.height(), AV_PIX_FMT_YUV420P, c.width, c.height, AV_PIX_FMT_BGRA,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    ASSERT_NE(sws, nullptr);
    std::vector<std::uint8_t> ref(static_cast<std::size_t>(c.width) * c.height * 4 + 256);
    const std::uint8_t* src[4] = {p.plane(0), p.plane(1), p.plane(2), nullptr};
    const int srcStride[4] = {p.stride(0), p.stride(1), p.stride(2), 0};
    std::uint8_t* dst[4] = {ref.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {c.width * 4, 0, 0, 0};
    ASSERT_GT(sws_scale(sws, src, srcStride, 0, p.height(), dst, dstStride), 0);
    sws_freeContext(sws);
    double diff = 0;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const std::uint8_t* a = at(x, y);
        const std::uint8_t* b = &ref[(static_cast<std::size_t>(y) * c.width + x) * 4];
        diff += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
      }
    }
    EXPECT_LT(diff / (3.0 * c.width * c.height), 3.0);
  }
}

TEST_F(DecodedQuadrants, PicturesComeFromTheDecodersPoolAgain) {
  // As a display uses them: the newest picture held until the next replaces it.
  phonelink::H264Encoder encoder(kWidth, kHeight, 10, 1000);
  std::vector<std::uint8_t> bgra = quadrants();
  phonelink::H264Decoder decoder;
  phonelink::DecodedPicture decoded, held;
  std::set<const std::uint8_t*> buffers;
  std::string unit;
  bool key = false;
  int pictures = 0;
  for (int i = 0; i < 60; ++i) {
    bgra[(i * 4) % bgra.size()] ^= 0xff;  // something new in every picture
    if (!encoder.encode(bgra.data(), kWidth * 4, i, i == 0, unit, key) || !decoder.decode(unit, decoded)) continue;
    ++pictures;
    held.refFrom(decoded);
    decoded.reset();
    buffers.insert(held.plane(0));
  }
  EXPECT_GE(pictures, 50);
  EXPECT_LE(buffers.size(), 4u);
}

}  // namespace
}  // namespace vendor_test
