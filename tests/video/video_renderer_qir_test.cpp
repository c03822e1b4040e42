// The Qiracore phone-window renderer on the in-memory device engine.
#include <thread>

#include "render_test_support.h"
#include "video/video_renderer_qir.h"

namespace video_test {
namespace {

std::shared_ptr<qiracore::VideoFrame> qirRendererFrame(int width, int height, const Quadrants& q = kUpright) {
  auto frame = std::make_shared<qiracore::VideoFrame>(width, height);
  std::vector<std::uint8_t> pixels = quadrantPicture(width, height, q);
  std::copy_n(pixels.begin(), static_cast<std::size_t>(width) * height * 4, frame->data.get());
  return frame;
}

class VideoRendererQir : public RenderTest {
 protected:
  RenderOwner owner_;
  LogCapture log_;
};

TEST_F(VideoRendererQir, PictureFillsTheLetterboxedViewport) {
  struct Case {
    int width, height;
    float aspect;
    Box box;
  };
  const Case cases[] = {{400, 800, 0.5625f, {0, 44, 400, 711}},
                        {800, 600, 1.7777778f, {0, 75, 800, 450}},
                        {360, 640, 0.5625f, {0, 0, 360, 640}},
                        {1000, 500, -1.0f, {359, 0, 281, 500}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    owner_.aspect = c.aspect;
    HWND hwnd = makeWindow(c.width, c.height);
    ::VideoRendererQir renderer(hwnd, &owner_);
    renderer.onFrame(qirRendererFrame(72, 128));
    gfx::PresentedImage image = shown(hwnd);
    Box box = pictureBox(image);
    EXPECT_EQ(box, c.box);
    EXPECT_TRUE(quadrantsNear(quadrantsIn(image, box), kUpright));
  }
}

TEST_F(VideoRendererQir, LandscapeWindowTurnsPortraitFramesOnly) {
  owner_.aspect = 1.7777778f;
  HWND hwnd = makeWindow(640, 360);
  ::VideoRendererQir renderer(hwnd, &owner_);
  renderer.setRotation(270);
  renderer.onFrame(qirRendererFrame(72, 128));
  gfx::PresentedImage image = shown(hwnd);
  EXPECT_TRUE(quadrantsNear(quadrantsIn(image, pictureBox(image)), kTurned270));
  renderer.onFrame(qirRendererFrame(128, 72));  // the phone turned: landscape frames come upright
  image = shown(hwnd);
  EXPECT_TRUE(quadrantsNear(quadrantsIn(image, pictureBox(image)), kUpright));
}

// A phone that turned its screen before any notice reached the window: its landscape frames in the
// upright window stay upright at their own aspect, centred, neither turned nor squashed.
TEST_F(VideoRendererQir, ALandscapeFrameWithoutANoticeStaysUprightAtItsAspect) {
  owner_.aspect = 0.5625f;
  HWND hwnd = makeWindow(360, 640);
  ::VideoRendererQir renderer(hwnd, &owner_);
  renderer.onFrame(qirRendererFrame(128, 72));
  const gfx::PresentedImage image = shown(hwnd);
  EXPECT_EQ(pictureBox(image), (Box{0, 219, 360, 202}));
  EXPECT_TRUE(quadrantsNear(quadrantsIn(image, pictureBox(image)), kUpright));
}

TEST_F(VideoRendererQir, FirstFrameWaitsForAViewSize) {
  HWND hwnd = makeWindow(360, 640);
  resizeWindow(hwnd, 0, 0);
  ::VideoRendererQir renderer(hwnd, &owner_);
  renderer.resizeIfReady();
  renderer.onFrame(qirRendererFrame(72, 128));
  EXPECT_EQ(gfx::callCount("CreateDevice"), 0);
  resizeWindow(hwnd, 360, 640);
  renderer.onFrame(qirRendererFrame(72, 128));
  // Once for the client size, once more because the requested view (never set) differs.
  EXPECT_EQ(gfx::callCount("CreateDevice"), 2);
  renderer.onFrame(qirRendererFrame(72, 128));
  EXPECT_EQ(gfx::callCount("CreateDevice"), 2);
  EXPECT_EQ(presents(hwnd), 2);
}

TEST_F(VideoRendererQir, LostDeviceWaitsAndAResetStartsAfresh) {
  HWND hwnd = makeWindow(360, 640);
  ::VideoRendererQir renderer(hwnd, &owner_);
  renderer.onFrame(qirRendererFrame(72, 128));
  gfx::injectFault({"TestCooperativeLevel", D3DERR_DEVICELOST, 0, 2});
  renderer.onFrame(qirRendererFrame(72, 128));
  renderer.onFrame(qirRendererFrame(72, 128));
  EXPECT_EQ(log_.lines("Device lost").size(), 2u);
  gfx::injectFault({"TestCooperativeLevel", D3DERR_DEVICENOTRESET});
  renderer.onFrame(qirRendererFrame(72, 128));
  EXPECT_EQ(log_.lines("Device try to reinit").size(), 1u);
  EXPECT_EQ(presents(hwnd), 1);
  renderer.onFrame(qirRendererFrame(72, 128));
  EXPECT_EQ(gfx::callCount("Direct3DCreate9"), 2);
  EXPECT_EQ(presents(hwnd), 2);
  gfx::injectFault({"TestCooperativeLevel", D3DERR_DRIVERINTERNALERROR});
  renderer.onFrame(qirRendererFrame(72, 128));
  EXPECT_EQ(log_.lines("Device driver internal error").size(), 1u);
}

TEST_F(VideoRendererQir, ShortPitchIsCopiedRowByRowAndNeverPastTheFrame) {
  HWND hwnd = makeWindow(360, 640);
  ::VideoRendererQir renderer(hwnd, &owner_);
  renderer.onFrame(qirRendererFrame(72, 128));
  gfx::injectFault({"LockRect", D3D_OK, 0, 1, 16});
  renderer.onFrame(qirRendererFrame(72, 128));
  EXPECT_EQ(presents(hwnd), 2);
  auto truncated = qirRendererFrame(72, 128);
  truncated->size = 100;  // says it holds less than a picture: nothing is read from it
  renderer.onFrame(truncated);
  EXPECT_EQ(presents(hwnd), 3);
}

TEST_F(VideoRendererQir, ResizeFromTheWindowWhileFramesArrive) {
  // A small window: what is checked is the interleaving, and every present paints it whole.
  HWND hwnd = makeWindow(90, 160);
  ::VideoRendererQir renderer(hwnd, &owner_);
  std::atomic<bool> stop{false};
  std::thread vendor([&] {
    auto frame = qirRendererFrame(72, 128);
    // Paced as a stream comes, not back to back: a thread that takes the renderer's lock
    // again at once would starve the rebuilds, which wait for the same lock.
    while (!stop) {
      renderer.onFrame(frame);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Rebuilds from this thread while frames are drawn on the other; after each rebuild a frame
  // must still come through.
  for (int i = 0; i < 50; ++i) {
    const int before = presents(hwnd);
    renderer.setViewSize(300 + i, 500);
    renderer.resizeIfReady();
    if (!waitUntil([&] { return presents(hwnd) > before; })) {
      ADD_FAILURE() << "no frame shown after rebuild " << i;
      break;
    }
  }
  stop = true;
  vendor.join();
}

}  // namespace
}  // namespace video_test
