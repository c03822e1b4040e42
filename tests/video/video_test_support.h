#pragma once
// What the video tests share: pictures of four coloured quadrants and how to find them again in
// a bitmap, a Volcano frame over such a picture, painting a control onto an image, the wall clock
// held by the test, and the log captured.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kit/control.h"
#include "platform/kit/headless/driver.h"
#include "platform/vendor/volcano/ve_engine.h"
#include "platform/win/gdi.h"
#include "video/frame_bitmap.h"

namespace spdlog {
class logger;
}

namespace video_test {

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rgb& c);

inline constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

// Top-left, top-right, bottom-left, bottom-right.
struct Quadrants {
  Rgb topLeft, topRight, bottomLeft, bottomRight;
};
// The picture as it was made: red, green / blue, white.
inline constexpr Quadrants kUpright{kRed, kGreen, kBlue, kWhite};
// Turned 270 degrees clockwise (its top edge at the left): green, white / red, blue.
inline constexpr Quadrants kTurned270{kGreen, kWhite, kRed, kBlue};
// Turned 90 degrees clockwise (its top edge at the right): blue, red / white, green.
inline constexpr Quadrants kTurned90{kBlue, kRed, kWhite, kGreen};

// B, G, R, A rows, top row first, of the four quadrants in one colour each.
std::vector<std::uint8_t> quadrantPicture(int width, int height, const Quadrants& q = kUpright);
std::vector<std::uint8_t> solidPicture(int width, int height, Rgb colour);
// The colour near the middle of each quadrant of 4-byte rows (B, G, R first).
Quadrants quadrantsOf(const std::uint8_t* bgra, int width, int height, int stride);
Rgb pixelOf(const std::uint8_t* bgra, int stride, int x, int y);
// Each quadrant within tolerance of the expected colour.
::testing::AssertionResult quadrantsNear(const Quadrants& actual, const Quadrants& expected, int tolerance = 40);

struct BitmapInfo {
  int width = 0, height = 0;
  Quadrants quadrants;
};
BitmapInfo bitmapInfo(const ui::VideoPicture& picture);

// A Volcano frame over a picture of its own.
class TestFrame : public vecommon::VeVideoFrame {
 public:
  TestFrame(int width, int height, const Quadrants& q = kUpright);
  TestFrame(int width, int height, Rgb colour);
  std::int64_t timestampUs() const override { return 0; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  int rotation() const override { return 0; }
  const std::uint8_t* data(int plane) const override { return plane == 0 && !noPixels ? pixels_.data() : nullptr; }
  int stride(int plane) const override { return plane == 0 ? stride_ : 0; }

  bool noPixels = false;
  void setStride(int stride) { stride_ = stride; }

 private:
  int width_, height_, stride_;
  std::vector<std::uint8_t> pixels_;
};

// A control painted, as the kit paints it, into an image as large as its window area.
struct Painted {
  int width = 0, height = 0;
  std::vector<std::uint8_t> bgra;  // rows of width * 4 bytes
  Rgb at(int x, int y) const { return pixelOf(bgra.data(), width * 4, x, y); }
  Quadrants quadrantsIn(const ui::UiRect& rc) const;
};
Painted paint(ui::Control& control);

// The wall clock held at a moment of the test's choosing while it lives; the headless UI thread
// runs meanwhile.
class VideoTest : public ::testing::Test {
 protected:
  static constexpr std::int64_t kStartUs = 1'700'000'000'000'000;
  void SetUp() override;
  void TearDown() override;
  void at(std::int64_t microsecondsAfterStart);

  std::unique_ptr<ui::headless::UiThread> ui_;
};

// Every line logged while it lives, debug lines included; readable while other threads log.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::string text() const;
  std::vector<std::string> lines(const std::string& containing) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

}  // namespace video_test
