/*
 * Builds pictures of four coloured quadrants, samples them back out of raw pixels or a painted
 * control, and governs the clock and log a test sees. Fill and sampling share one layout, four
 * bytes a pixel in the order B, G, R, A, so a picture can pass through a renderer and still be
 * compared by quadrantsNear. VideoTest holds the clock from SetUp to TearDown, and LogCapture
 * replaces the default logger from its constructor to its destructor.
 */
#include "video_test_support.h"

#include <cairo.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/time_utils.h"
#include "platform/kit/render.h"
#include "tests/support/process_data_home.h"
#include "tests/support/deadline.h"

namespace video_test {
namespace {

// Every test of this program counts with the preview diagnostics on, in card-only mode; a child
// run of the program (KAVO_VIDEO_TEST_CHILD) keeps the switches its parent gave it.
const bool kDiagnosticsOn = [] {
  // Static initialization runs this before main, so the switches are in the environment before a
  // test body starts.
  test_support::processDataHome("kavo-video-test");
  if (!std::getenv("KAVO_VIDEO_TEST_CHILD")) {
    setenv("KAVO_PREVIEW_DIAGNOSTICS", "1", 1);
    setenv("KAVO_PREVIEW_DIAGNOSTIC_MODE", "card-only", 1);
  }
  return true;
}();

void put(std::uint8_t* p, Rgb c) {
  p[0] = static_cast<std::uint8_t>(c.b);
  p[1] = static_cast<std::uint8_t>(c.g);
  p[2] = static_cast<std::uint8_t>(c.r);
  p[3] = 255;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "(" << c.r << "," << c.g << "," << c.b << ")";
}

// The buffer ends with 256 spare zero bytes, so its size() is larger than the picture; take the
// extent from width * height * 4. With an odd side the right or bottom half gets the extra line:
// width 5 splits into columns 0-1 and 2-4.
std::vector<std::uint8_t> quadrantPicture(int width, int height, const Quadrants& q) {
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4 + 256);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool right = x >= width / 2, bottom = y >= height / 2;
      const Rgb c = bottom ? (right ? q.bottomRight : q.bottomLeft) : (right ? q.topRight : q.topLeft);
      put(&bgra[(static_cast<std::size_t>(y) * width + x) * 4], c);
    }
  }
  return bgra;
}

std::vector<std::uint8_t> solidPicture(int width, int height, Rgb colour) {
  return quadrantPicture(width, height, {colour, colour, colour, colour});
}

Rgb pixelOf(const std::uint8_t* bgra, int stride, int x, int y) {
  const std::uint8_t* p = bgra + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
  return {p[2], p[1], p[0]};
}

// Samples one pixel at the quarter points, far from the seams where scaling blends colours. For
// 72x128 these are x 18 and 54, y 32 and 96.
Quadrants quadrantsOf(const std::uint8_t* bgra, int width, int height, int stride) {
  const int l = width / 4, r = width * 3 / 4, t = height / 4, b = height * 3 / 4;
  return {pixelOf(bgra, stride, l, t), pixelOf(bgra, stride, r, t), pixelOf(bgra, stride, l, b),
          pixelOf(bgra, stride, r, b)};
}

::testing::AssertionResult quadrantsNear(const Quadrants& actual, const Quadrants& expected, int tolerance) {
  const Rgb got[] = {actual.topLeft, actual.topRight, actual.bottomLeft, actual.bottomRight};
  const Rgb want[] = {expected.topLeft, expected.topRight, expected.bottomLeft, expected.bottomRight};
  const char* names[] = {"top left", "top right", "bottom left", "bottom right"};
  for (int i = 0; i < 4; ++i) {
    // The tolerance is inclusive and holds for each channel alone: at 40, a 215 passes for an
    // expected 255 and a 214 fails.
    if (std::abs(got[i].r - want[i].r) > tolerance || std::abs(got[i].g - want[i].g) > tolerance ||
        std::abs(got[i].b - want[i].b) > tolerance) {
      return ::testing::AssertionFailure() << names[i] << " is " << got[i] << ", expected " << want[i];
    }
  }
  return ::testing::AssertionSuccess();
}

BitmapInfo bitmapInfo(const ui::VideoPicture& picture) {
  BitmapInfo info;
  // A picture without pixels gives size 0x0 and black quadrants, and nothing is sampled.
  if (picture.bitmapPixels.empty()) return info;
  info.width = picture.bitmapWidth;
  info.height = picture.bitmapHeight;
  info.quadrants = quadrantsOf(picture.bitmapPixels.data(), info.width, info.height, info.width * 4);
  return info;
}

// The stride starts as tightly packed rows, 288 bytes for width 72. setStride changes only what is
// reported, not how the pixels lie.
TestFrame::TestFrame(int width, int height, const Quadrants& q)
    : width_(width), height_(height), stride_(width * 4), pixels_(quadrantPicture(width, height, q)) {}

TestFrame::TestFrame(int width, int height, Rgb colour)
    : width_(width), height_(height), stride_(width * 4), pixels_(solidPicture(width, height, colour)) {}

Quadrants Painted::quadrantsIn(const ui::UiRect& rc) const {
  // Only the origin moves to the rectangle; the row step stays that of the whole image, so rc must
  // lie inside it.
  const std::uint8_t* origin = bgra.data() + (static_cast<std::size_t>(rc.top) * width + rc.left) * 4;
  return quadrantsOf(origin, rc.GetWidth(), rc.GetHeight(), width * 4);
}

Painted paint(ui::Control& control) {
  const ui::UiRect rc = control.GetPos();
  Painted out;
  // The image starts at the window's origin, so window coordinates index it directly. A control
  // ending at (110, 70) gets 118x78, with 8 pixels of margin to show painting past its edge.
  out.width = rc.right + 8;
  out.height = rc.bottom + 8;
  out.bgra.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
  // Cairo draws straight into out.bgra without owning it, so the vector must not be resized while
  // the surface exists.
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(out.bgra.data(), CAIRO_FORMAT_RGB24, out.width, out.height, out.width * 4);
  cairo_t* cr = cairo_create(surface);
  {
    // The inner scope ends the render context before the cairo_t it draws on is destroyed.
    auto render = ui::CreateRenderContext(cr);
    control.AlphaPaint(render.get(), ui::UiRect(0, 0, out.width, out.height));
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  return out;
}

void VideoTest::SetUp() {
  ui_ = std::make_unique<ui::headless::UiThread>();
  ui::headless::UseHeadlessBackend();
  at(0);
}

void VideoTest::TearDown() {
  // Pending UI work runs while the clock is still held; real time returns only afterwards.
  ui_->RunUntilIdle();
  utils::releaseTimeForTesting();
  ui_.reset();
}

// Counts from kStartUs, not from the previous call: at(5000) followed by at(1000) leaves the clock
// at kStartUs + 1000.
void VideoTest::at(std::int64_t microsecondsAfterStart) {
  utils::setTimeInMicrosecondsForTesting(kStartUs + microsecondsAfterStart);
}

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::string text() {
    std::lock_guard<std::mutex> hold(mutex_);
    return text_;
  }

 protected:
  // base_sink calls this with mutex_ already held, the same lock text() takes; locking it again
  // here would deadlock.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    text_.append(formatted.data(), formatted.size());
  }
  void flush_() override {}

 private:
  std::string text_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
  auto logger = std::make_shared<spdlog::logger>("capture", sink_);
  // A new logger starts at info level, which would drop debug and trace lines.
  logger->set_level(spdlog::level::trace);
  logger->set_pattern("%v");
  spdlog::set_default_logger(logger);
}

// Captures that overlap must end in reverse order, or an older logger is put back too early.
LogCapture::~LogCapture() { spdlog::set_default_logger(previous_); }

std::string LogCapture::text() const { return sink_->text(); }

// Searches a snapshot of the log. A message with line breaks inside counts as several lines.
std::vector<std::string> LogCapture::lines(const std::string& containing) const {
  std::vector<std::string> found;
  std::istringstream in(text());
  for (std::string line; std::getline(in, line);) {
    if (line.find(containing) != std::string::npos) found.push_back(line);
  }
  return found;
}

// Sleeps on the calling thread and runs no UI loop, so the condition must be met by another
// thread. It is tested before the deadline, so one that already holds succeeds even with a zero
// timeout.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
  const auto deadline = test_support::deadlineIn(std::chrono::milliseconds(timeoutMs));
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace video_test
