/*
 * Runs the renderer tests on an in-memory device engine and a clock moved by hand, and reads back
 * what each window shows. Set-up installs the clock and engine before emptying the device pool;
 * tear-down empties the pool first and only then drops the windows. In between, a test makes a
 * window, lets a renderer present to it and measures the resulting picture.
 */
#include "render_test_support.h"

#include <ostream>

#include "video/shared_d3d9ex_pool.h"

namespace video_test {

std::ostream& operator<<(std::ostream& out, const Box& b) {
  return out << "(" << b.x << ", " << b.y << ", " << b.width << "x" << b.height << ")";
}

void RenderTest::SetUp() {
  VideoTest::SetUp();
  nbase::SetClockForTesting(&taskClock_);
  gfx::useEngine(gfx::Engine::memory);
  gfx::clearFaults();
  gfx::forgetPresentedImages();
  ::SharedD3d9ExPool::instance().shutdown();
}

void RenderTest::TearDown() {
  ::SharedD3d9ExPool::instance().shutdown();
  ::SharedD3d9ExPool::setConfiguredDeviceLimit(0);
  gfx::clearFaults();
  // Windows go only after the pool's shutdown above. The clock override is removed last, since
  // taskClock_ is a member and must not stay installed once the fixture is gone.
  windows_.clear();
  VideoTest::TearDown();
  nbase::SetClockForTesting(nullptr);
}

HWND RenderTest::makeWindow(int width, int height) {
  auto window = std::make_unique<ui::Window>();
  HWND hwnd = window->Create(nullptr, L"video", WS_POPUP, 0, ui::UiRect{0, 0, width, height});
  window->ShowWindow(true, false);
  windows_.push_back(std::move(window));
  return hwnd;
}

void RenderTest::resizeWindow(HWND hwnd, int width, int height) {
  if (ui::Window* w = ui::Window::FromHWND(hwnd)) w->Resize(width, height, false);
}

void RenderTest::advanceTasks(int milliseconds) {
  taskClock_.Advance(std::chrono::milliseconds(milliseconds));
  ui_->RunUntilIdle();
}

gfx::PresentedImage RenderTest::shown(HWND hwnd) {
  gfx::PresentedImage image;
  gfx::presentedImage(hwnd, &image);
  return image;
}

int RenderTest::presents(HWND hwnd) { return static_cast<int>(shown(hwnd).presents); }

Box RenderTest::pictureBox(const gfx::PresentedImage& image) {
  // Starts inside out, so an image with no lit pixel leaves x1 at -1 and gives the empty box.
  // Alpha is ignored.
  int x0 = image.width, y0 = image.height, x1 = -1, y1 = -1;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = &image.bgra[(static_cast<std::size_t>(y) * image.width + x) * 4];
      if (p[0] || p[1] || p[2]) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
    }
  }
  if (x1 < 0) return {};
  // Both ends are inclusive: lit columns 10 to 19 give a width of 10.
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// The box must lie inside the image, as nothing is clamped.
Quadrants RenderTest::quadrantsIn(const gfx::PresentedImage& image, const Box& box) {
  const std::uint8_t* origin = image.bgra.data() + (static_cast<std::size_t>(box.y) * image.width + box.x) * 4;
  return quadrantsOf(origin, box.width, box.height, image.width * 4);
}

}  // namespace video_test
