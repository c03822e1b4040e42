// The Baidu and Volcano phone-window renderer on the in-memory device engine: what each window
// shows, how it leaves the shared device, and what it logs.
#include <condition_variable>
#include <thread>

#include "platform/vendor/link/h264_decoder.h"
#include "render_test_support.h"
#include "video/d3d_renderer.h"

namespace video_test {
namespace {

// The fixture has the same name as the class it tests, so the renderer is written ::D3dRenderer
// throughout. Tests hand frames in through onFrame for the Volcano group and through baiduFrame
// for the Baidu group, then compare the presented image, the present counts and the log.
class D3dRenderer : public RenderTest {
 protected:
  // The renderer gets a pointer to owner_, a fixture member, which therefore outlives the
  // renderers that the tests hold as locals.
  std::unique_ptr<::D3dRenderer> renderer(HWND hwnd, int mode, int group) {
    return std::make_unique<::D3dRenderer>(hwnd, &owner_, mode, group);
  }
  // A Baidu frame as the player hands it over: into the display's buffer, then the notice.
  // A phone's picture of that size handed to the renderer, as the Baidu display hands it.
  static void baiduFrame(::D3dRenderer& r, const Quadrants& q = kUpright, int width = 72, int height = 128) {
    phonelink::Picture picture;
    picture.width = width;
    picture.height = height;
    // Four bytes for a BGRA pixel and no padding between rows.
    picture.stride = width * 4;
    picture.bgra = quadrantPicture(width, height, q);
    r.render(picture);
    r.onFrameReady();
  }
  static void baiduLandscapeFrame(::D3dRenderer& r) { baiduFrame(r, kUpright, 128, 72); }

  RenderOwner owner_;
  // Counts taken from it add up over a test: a later check of the same text includes the lines
  // matched earlier.
  LogCapture log_;
};

TEST_F(D3dRenderer, PictureFillsTheLetterboxedViewport) {
  struct Case {
    int width, height;
    float aspect;
    Box box;
  };
  // The box is the largest one of the owner's aspect, centred and rounded down. For 400x800 at
  // 0.5625 the height is 400 / 0.5625 = 711 and the top (800 - 711) / 2 = 44; for 1000x500 the
  // width is 500 * 0.5625 = 281 and the left edge 359.
  const Case cases[] = {{400, 800, 0.5625f, {0, 44, 400, 711}},
                        {800, 600, 1.7777778f, {0, 75, 800, 450}},
                        {1000, 500, 0.5625f, {359, 0, 281, 500}}};
  for (int mode : {::D3dRenderer::kModeShared, ::D3dRenderer::kModePerWindow}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " " << c.width << "x" << c.height);
      ::SharedD3d9ExPool::setConfiguredDeviceLimit(mode == ::D3dRenderer::kModeShared ? 4 : 0);
      owner_.aspect = c.aspect;
      HWND hwnd = makeWindow(c.width, c.height);
      auto r = renderer(hwnd, mode, ::D3dRenderer::kGroupVolcano);
      // Shows that the requested mode was really granted; a shared renderer that had fallen back
      // would otherwise test the per-window path twice.
      EXPECT_EQ(r->renderMode(), mode);
      TestFrame frame(72, 128, kWhite);
      r->onFrame(&frame);
      // The owner's aspect decides here, not the frame's: in the second case a 72x128 frame fills
      // a box of 800x450.
      EXPECT_EQ(pictureBox(shown(hwnd)), c.box);
    }
  }
}

TEST_F(D3dRenderer, RotationTurnsPortraitFramesAQuarterCounterClockwise) {
  for (int mode : {::D3dRenderer::kModeShared, ::D3dRenderer::kModePerWindow}) {
    SCOPED_TRACE(mode);
    ::SharedD3d9ExPool::setConfiguredDeviceLimit(mode == ::D3dRenderer::kModeShared ? 4 : 0);
    owner_.aspect = 1.7777778f;
    HWND hwnd = makeWindow(640, 360);
    auto r = renderer(hwnd, mode, ::D3dRenderer::kGroupVolcano);
    r->setRotation(270);
    TestFrame portrait(72, 128);
    r->onFrame(&portrait);
    gfx::PresentedImage image = shown(hwnd);
    EXPECT_TRUE(quadrantsNear(quadrantsIn(image, pictureBox(image)), kTurned270));
    // The same renderer and the same frame again, so the new rotation has to take effect at the
    // next frame without anything being rebuilt by the test.
    r->setRotation(0);
    r->onFrame(&portrait);
    image = shown(hwnd);
    EXPECT_TRUE(quadrantsNear(quadrantsIn(image, pictureBox(image)), kUpright));
  }
}

// A phone that turned its screen sends its pictures turned: a picture of the window's own shape
// comes as it is, a portrait one in a landscape window turns a quarter as the window lies, and a
// landscape one in a portrait window (no notice told the window) stays upright at its own aspect.
TEST_F(D3dRenderer, PicturesOfTheWindowsShapeComeAsTheyAreLandscapeOnesStayUpright) {
  struct Case {
    int rotation;
    int frameWidth, frameHeight;
    Quadrants shown;
    Box box;
  };
  // In the second case the picture keeps its own 128:72 in a window 360 wide: the height is 360 *
  // 72 / 128 = 202 and the top (640 - 202) / 2 = 219. The first and third differ only in the
  // frame's shape, which decides whether rotation 270 is applied.
  const Case cases[] = {{270, 128, 72, kUpright, {0, 0, 640, 360}},
                        {0, 128, 72, kUpright, {0, 219, 360, 202}},
                        {270, 72, 128, kTurned270, {0, 0, 640, 360}}};
  for (int mode : {::D3dRenderer::kModeShared, ::D3dRenderer::kModePerWindow}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " rotation " << c.rotation << " frame " << c.frameWidth
                                      << "x" << c.frameHeight);
      ::SharedD3d9ExPool::setConfiguredDeviceLimit(mode == ::D3dRenderer::kModeShared ? 4 : 0);
      // The rotation also picks the window: 270 goes with a landscape window and aspect, 0 with an
      // upright one.
      const bool landscape = c.rotation != 0;
      owner_.aspect = landscape ? 1.7777778f : 0.5625f;
      HWND hwnd = landscape ? makeWindow(640, 360) : makeWindow(360, 640);
      auto r = renderer(hwnd, mode, ::D3dRenderer::kGroupVolcano);
      r->setRotation(c.rotation);
      TestFrame frame(c.frameWidth, c.frameHeight);
      r->onFrame(&frame);
      const gfx::PresentedImage image = shown(hwnd);
      EXPECT_EQ(pictureBox(image), c.box);
      EXPECT_TRUE(quadrantsNear(quadrantsIn(image, pictureBox(image)), c.shown));
    }
  }
}

// The Baidu display's pictures take the shape of the phone's screen as the player reports it, so
// the turned phone's landscape pictures show upright and whole in the landscape window.
TEST_F(D3dRenderer, BaiduPicturesFollowThePhoneWhenItTurns) {
  for (int mode : {::D3dRenderer::kModeShared, ::D3dRenderer::kModePerWindow}) {
    SCOPED_TRACE(mode);
    ::SharedD3d9ExPool::setConfiguredDeviceLimit(mode == ::D3dRenderer::kModeShared ? 4 : 0);
    owner_.aspect = 1.7777778f;
    HWND hwnd = makeWindow(640, 360);
    auto r = renderer(hwnd, mode, ::D3dRenderer::kGroupBaidu);
    r->setRotation(270);
    r->onOrientationChanged(1);
    baiduLandscapeFrame(*r);
    // The picture handed in is 128x72, so the size reported here is not the picture's own; it
    // follows the orientation.
    EXPECT_EQ(r->getFrameWidth(), 1280);
    EXPECT_EQ(r->getFrameHeight(), 720);
    gfx::PresentedImage image = shown(hwnd);
    EXPECT_EQ(pictureBox(image), (Box{0, 0, 640, 360}));
    EXPECT_TRUE(quadrantsNear(quadrantsIn(image, pictureBox(image)), kUpright));

    // Turned back, the phone's upright pictures lie sideways in the still landscape window.
    r->onOrientationChanged(0);
    // The rotation is still 270 from above, which is why the portrait picture is expected turned.
    baiduFrame(*r);
    EXPECT_EQ(r->getFrameWidth(), 720);
    image = shown(hwnd);
    EXPECT_TRUE(quadrantsNear(quadrantsIn(image, pictureBox(image)), kTurned270));
  }
}

// A phone that turned its screen without a notice: its landscape pictures keep their shape in the
// Baidu display and show upright, letterboxed, in the still upright window.
TEST_F(D3dRenderer, BaiduLandscapePicturesWithoutANoticeStayUprightInAnUprightWindow) {
  for (int mode : {::D3dRenderer::kModeShared, ::D3dRenderer::kModePerWindow}) {
    SCOPED_TRACE(mode);
    ::SharedD3d9ExPool::setConfiguredDeviceLimit(mode == ::D3dRenderer::kModeShared ? 4 : 0);
    owner_.aspect = 0.5625f;
    HWND hwnd = makeWindow(360, 640);
    auto r = renderer(hwnd, mode, ::D3dRenderer::kGroupBaidu);
    // An upright picture comes first, so the renderer has to notice the change of shape from the
    // next picture alone; onOrientationChanged is not called in this test.
    baiduFrame(*r);
    baiduLandscapeFrame(*r);
    EXPECT_EQ(r->getFrameWidth(), 1280);
    EXPECT_EQ(r->getFrameHeight(), 720);
    const gfx::PresentedImage image = shown(hwnd);
    EXPECT_EQ(pictureBox(image), (Box{0, 219, 360, 202}));
    EXPECT_TRUE(quadrantsNear(quadrantsIn(image, pictureBox(image)), kUpright));
  }
}

TEST_F(D3dRenderer, RefusedAcquireDrawsOnAnOwnDevice) {
  ::SharedD3d9ExPool::setConfiguredDeviceLimit(0);
  HWND hwnd = makeWindow(360, 640);
  auto r = renderer(hwnd, ::D3dRenderer::kModeShared, ::D3dRenderer::kGroupBaidu);
  // With a limit of 0 the request for shared mode is turned down during construction, before a
  // frame has arrived.
  EXPECT_EQ(r->renderMode(), ::D3dRenderer::kModePerWindow);
  EXPECT_TRUE(r->isBackendAvailable());
  EXPECT_EQ(log_.lines("window using independent D3D group=baidu reason=config-disabled").size(), 1u);
  baiduFrame(*r);
  EXPECT_EQ(presents(hwnd), 1);
  // CreateDeviceEx makes D3D9Ex devices; a count of 0 shows that the refusal came before such a
  // device was tried and that the window's own device is made another way.
  EXPECT_EQ(gfx::callCount("CreateDeviceEx"), 0);
}

TEST_F(D3dRenderer, BaiduFirstSharedFrameIsAnnouncedOnce) {
  ::SharedD3d9ExPool::setConfiguredDeviceLimit(2);
  HWND hwnd = makeWindow(360, 640);
  auto r = renderer(hwnd, ::D3dRenderer::kModeShared, ::D3dRenderer::kGroupBaidu);
  ASSERT_EQ(r->renderMode(), ::D3dRenderer::kModeShared);
  baiduFrame(*r);
  baiduFrame(*r);
  // Runs what is waiting on the ui_ loop before counting, so that a second announcement still in
  // the queue would be caught too.
  ui_->RunUntilIdle();
  EXPECT_EQ(owner_.firstFrames.load(), 1);
  EXPECT_EQ(log_.lines("baidu first frame presented group=baidu").size(), 1u);
  EXPECT_EQ(r->presentedFrames(), 2);
  gfx::PresentedImage image = shown(hwnd);
  EXPECT_TRUE(quadrantsNear(quadrantsIn(image, pictureBox(image)), kUpright));
}

TEST_F(D3dRenderer, RetiredShardMovesItsWindowsToOwnDevicesWithinTheFrame) {
  ::SharedD3d9ExPool::setConfiguredDeviceLimit(2);
  HWND h1 = makeWindow(360, 640), h2 = makeWindow(360, 640);
  auto r1 = renderer(h1, ::D3dRenderer::kModeShared, ::D3dRenderer::kGroupVolcano);
  auto r2 = renderer(h2, ::D3dRenderer::kModeShared, ::D3dRenderer::kGroupVolcano);
  TestFrame frame(72, 128);
  // Makes Present fail three times. The failures fall on r1, r2 and r1 again, so neither window
  // has three of its own: the count that retires the shard is kept for the shard.
  gfx::injectFault({"Present", E_FAIL, 0, 3});
  r1->onFrame(&frame);
  r2->onFrame(&frame);
  EXPECT_EQ(presents(h1), 0);
  r1->onFrame(&frame);  // the third failure in a row retires the shard
  EXPECT_EQ(r1->renderMode(), ::D3dRenderer::kModePerWindow);
  EXPECT_EQ(presents(h1), 1);  // that very frame, on the own device
  EXPECT_EQ(log_.lines("window downgraded to independent D3D group=volcano").size(), 1u);
  EXPECT_EQ(log_.lines("reason=present-failure-threshold scope=shard stage=present").size(), 1u);

  // This window has seen one failure itself; it moves because its shard is gone, and its frame is
  // drawn in the same call.
  r2->onFrame(&frame);
  EXPECT_EQ(r2->renderMode(), ::D3dRenderer::kModePerWindow);
  EXPECT_EQ(presents(h2), 1);
  // One line for each of the two windows, the first of them already counted above.
  EXPECT_EQ(log_.lines("scope=shard").size(), 2u);
  EXPECT_TRUE(log_.lines("pool release missing shard").empty());  // no place given back
}

TEST_F(D3dRenderer, WindowFailureOnTheSharedDeviceDowngradesOnlyThatWindow) {
  ::SharedD3d9ExPool::setConfiguredDeviceLimit(2);
  HWND hwnd = makeWindow(360, 640);
  auto r = renderer(hwnd, ::D3dRenderer::kModeShared, ::D3dRenderer::kGroupVolcano);
  // A swap chain belongs to one window, so this failure says nothing about the shared device. The
  // log line below must say scope=window, where a failing device gives scope=shard.
  gfx::injectFault({"CreateAdditionalSwapChain", E_OUTOFMEMORY});
  TestFrame frame(72, 128);
  r->onFrame(&frame);
  EXPECT_EQ(r->renderMode(), ::D3dRenderer::kModePerWindow);
  // The frame that met the failure is not lost: it is drawn on the window's own device within the
  // same onFrame.
  EXPECT_EQ(presents(hwnd), 1);
  EXPECT_EQ(log_.lines("reason=window-resource-creation-failed scope=window stage=create-swap-chain").size(), 1u);
  EXPECT_EQ(log_.lines("Volcano large stream render failure padCode=AC32010230001 stage=create-swap-chain").size(), 1u);
  // Its place went back: the shard, now empty, is cached.
  EXPECT_EQ(log_.lines("Shared D3D9Ex idle device cached group=volcano").size(), 1u);
}

TEST_F(D3dRenderer, SwitchingSharingOffMovesEveryWindowAtItsNextFrame) {
  ::SharedD3d9ExPool::setConfiguredDeviceLimit(2);
  HWND h1 = makeWindow(360, 640), h2 = makeWindow(360, 640);
  auto r1 = renderer(h1, ::D3dRenderer::kModeShared, ::D3dRenderer::kGroupBaidu);
  auto r2 = renderer(h2, ::D3dRenderer::kModeShared, ::D3dRenderer::kGroupBaidu);
  // r2 has not drawn yet when sharing is switched off, so the test covers a window that has used
  // the shared device and one that merely holds a place on it.
  baiduFrame(*r1);
  ::SharedD3d9ExPool::setConfiguredDeviceLimit(0);
  baiduFrame(*r1);
  baiduFrame(*r2);
  EXPECT_EQ(r1->renderMode(), ::D3dRenderer::kModePerWindow);
  EXPECT_EQ(r2->renderMode(), ::D3dRenderer::kModePerWindow);
  EXPECT_EQ(log_.lines("reason=config-disabled scope=global stage=config-refresh").size(), 2u);
  // Two windows left but one device was released, as both had their place on the same one.
  EXPECT_EQ(log_.lines("Shared D3D9Ex device released group=baidu").size(), 1u);
  EXPECT_EQ(log_.lines("action=config-disabled-release").size(), 1u);
  EXPECT_EQ(presents(h2), 1);
}

TEST_F(D3dRenderer, CloseBarrierStopsDrawingCountingAndMirroring) {
  ::SharedD3d9ExPool::setConfiguredDeviceLimit(2);
  HWND hwnd = makeWindow(360, 640);
  auto r = renderer(hwnd, ::D3dRenderer::kModeShared, ::D3dRenderer::kGroupVolcano);
  // Counts the frames passed on to a mirror, to show that the barrier stops these as well as the
  // drawing.
  struct Mirror : vecommon::VeExternalVideoSink {
    void onFrame(vecommon::VeVideoFrame*) override { ++frames; }
    int frames = 0;
  } mirror;
  r->setFrameMirrorSink(&mirror);
  TestFrame frame(72, 128);
  r->onFrame(&frame);
  r->setCloseBarrier();
  // Arming it a second time must change nothing: the log line for it is expected once.
  r->setCloseBarrier();
  r->onFrame(&frame);
  // The barrier has to be checked before the frame pointer, or this call would log a null-frame
  // failure for a window that is closing.
  r->onFrame(nullptr);
  EXPECT_EQ(r->receivedFrames(), 1);
  EXPECT_EQ(mirror.frames, 1);
  EXPECT_EQ(presents(hwnd), 1);
  EXPECT_EQ(log_.lines("window close render barrier armed group=volcano").size(), 1u);
  EXPECT_EQ(log_.lines("backend=shared-d3d9ex").size(), 1u);
  EXPECT_TRUE(log_.lines("null-frame").empty());
}

TEST_F(D3dRenderer, MirrorSinkSeesTheFrameFirstAndIsNotCalledAfterItIsCleared) {
  ::SharedD3d9ExPool::setConfiguredDeviceLimit(2);
  HWND hwnd = makeWindow(360, 640);
  auto r = renderer(hwnd, ::D3dRenderer::kModeShared, ::D3dRenderer::kGroupVolcano);
  // A sink that blocks inside onFrame until the test releases it, which keeps the renderer's call
  // into it open for as long as the test needs.
  struct Mirror : vecommon::VeExternalVideoSink {
    void onFrame(vecommon::VeVideoFrame*) override {
      std::unique_lock<std::mutex> hold(lock);
      presentsSeen = countPresents();
      entered = true;
      wake.notify_all();
      // Waiting gives up the lock, so the test can take it to read the fields and to set release.
      wake.wait(hold, [&] { return release; });
      ++frames;
    }
    std::function<int()> countPresents;
    std::mutex lock;
    std::condition_variable wake;
    bool entered = false, release = false;
    int presentsSeen = -1;
    std::atomic<int> frames{0};
  } mirror;
  mirror.countPresents = [&] { return presents(hwnd); };
  r->setFrameMirrorSink(&mirror);
  TestFrame frame(72, 128);
  // onFrame blocks in the mirror, so it needs a thread of its own; on the test's thread it would
  // never return.
  std::thread vendor([&] { r->onFrame(&frame); });
  {
    std::unique_lock<std::mutex> hold(mirror.lock);
    // The predicate covers both orders: if the mirror was entered before this wait began, its
    // notification is past, but entered is already true.
    mirror.wake.wait(hold, [&] { return mirror.entered; });
  }
  EXPECT_EQ(mirror.presentsSeen, 0);  // before the renderer drew
  std::atomic<bool> cleared{false};
  std::thread ui([&] {
    r->setFrameMirrorSink(nullptr);
    cleared = true;
  });
  // Gives the ui thread time to reach setFrameMirrorSink. Were that call to return without waiting
  // for the sink, cleared would normally be true by now. A ui thread that starts late cannot fail
  // the test, since cleared is then still false.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(cleared.load());  // the call into the old sink is still under way
  {
    std::lock_guard<std::mutex> hold(mirror.lock);
    // Set under the lock, so the change cannot slip in between the mirror's check of release and
    // its going to sleep, where the wake-up would be missed.
    mirror.release = true;
  }
  mirror.wake.notify_all();
  ui.join();
  vendor.join();
  EXPECT_TRUE(cleared.load());
  r->onFrame(&frame);
  // The second frame was drawn but not mirrored: two presents, one mirrored frame.
  EXPECT_EQ(mirror.frames.load(), 1);
  EXPECT_EQ(presents(hwnd), 2);
}

TEST_F(D3dRenderer, FailureAndHealthLinesAreRateLimited) {
  ::SharedD3d9ExPool::setConfiguredDeviceLimit(2);
  HWND hwnd = makeWindow(360, 640);
  auto r = renderer(hwnd, ::D3dRenderer::kModeShared, ::D3dRenderer::kGroupVolcano);
  r->onFrame(nullptr);
  at(3000'000);
  r->onFrame(nullptr);
  // 0x80004003 is E_POINTER. The null frame at 3000'000 adds no line, while the one at 6000'000
  // does.
  EXPECT_EQ(log_.lines("Volcano large stream render failure padCode=AC32010230001 stage=null-frame hr=0x80004003")
                .size(),
            1u);
  at(6000'000);
  r->onFrame(nullptr);
  EXPECT_EQ(log_.lines("stage=null-frame").size(), 2u);

  TestFrame a(72, 128), b(72, 128, kGreen);
  at(20000'000);
  r->onFrame(&a);
  at(25000'000);
  r->onFrame(&a);
  at(30000'000);
  r->onFrame(&a);
  at(40000'000);
  r->onFrame(&b);
  auto health = log_.lines("Volcano large stream render health");
  // Four frames give three lines: the first showing of a, one of its two repeats, and b. The other
  // repeat is held back by the limit.
  ASSERT_EQ(health.size(), 3u);
  EXPECT_NE(health[0].find("sampledContent=initial"), std::string::npos);
  EXPECT_NE(health[1].find("sampledContent=unchanged"), std::string::npos);
  EXPECT_NE(health[2].find("sampledContent=changed"), std::string::npos);
  EXPECT_NE(health[0].find("frame=72x128 view=360x640 presentHr=0x00000000"), std::string::npos);
}

TEST_F(D3dRenderer, BaiduOwnDeviceRecoversFromFailedCreationAndMissingTexture) {
  ::SharedD3d9ExPool::setConfiguredDeviceLimit(0);
  HWND hwnd = makeWindow(360, 640);
  auto r = renderer(hwnd, ::D3dRenderer::kModePerWindow, ::D3dRenderer::kGroupBaidu);
  // Hits the first frame, which is dropped; the device is created when a frame needs it, so the
  // next frame is another attempt.
  gfx::injectFault({"CreateDevice", D3DERR_NOTAVAILABLE});
  baiduFrame(*r);
  EXPECT_EQ(presents(hwnd), 0);
  EXPECT_EQ(log_.lines("CreateDevice FAILED. hr=0x8876086a").size(), 1u);
  baiduFrame(*r);  // tried again: the window does not stay black
  EXPECT_EQ(presents(hwnd), 1);

  gfx::injectFault({"CreateTexture", E_OUTOFMEMORY});
  r->setViewSize(300, 500);  // the next frame makes the device again, and its texture fails
  baiduFrame(*r);
  baiduFrame(*r);
  // Still the one present from before: neither frame was drawn, and the second added no further
  // failure line. The resize notice below is what brings the picture back.
  EXPECT_EQ(presents(hwnd), 1);  // frames dropped, no null texture locked
  EXPECT_EQ(log_.lines("CreateTexture failed: hr=0x8007000e").size(), 1u);
  r->onWindowResized();
  baiduFrame(*r);
  EXPECT_EQ(presents(hwnd), 2);
}

TEST_F(D3dRenderer, OwnDeviceNeedingAResetIsMadeAfresh) {
  HWND hwnd = makeWindow(360, 640);
  auto r = renderer(hwnd, ::D3dRenderer::kModePerWindow, ::D3dRenderer::kGroupVolcano);
  TestFrame frame(72, 128);
  r->onFrame(&frame);
  // The two faults follow the usual course of a lost Direct3D 9 device: first it is lost, then it
  // reports that it can be reset. Both frames are dropped, which leaves the present count at 1.
  gfx::injectFault({"TestCooperativeLevel", D3DERR_DEVICELOST});
  r->onFrame(&frame);
  gfx::injectFault({"TestCooperativeLevel", D3DERR_DEVICENOTRESET});
  r->onFrame(&frame);
  EXPECT_EQ(presents(hwnd), 1);
  // 0x88760868 is D3DERR_DEVICELOST, the first of the two results.
  EXPECT_EQ(log_.lines("stage=cooperative-level hr=0x88760868").size(), 1u);
  at(10000'000);
  r->onFrame(&frame);
  EXPECT_EQ(presents(hwnd), 2);
  // One call for the first device and one for its replacement: the Direct3D object is made again
  // too, instead of the old device being reset.
  EXPECT_EQ(gfx::callCount("Direct3DCreate9"), 2);
}

TEST_F(D3dRenderer, OrientationNoticeGoesToTheOwner) {
  HWND hwnd = makeWindow(360, 640);
  auto r = renderer(hwnd, ::D3dRenderer::kModePerWindow, ::D3dRenderer::kGroupBaidu);
  r->onOrientationChanged(1);
  // The owner gets the value as it came, once, and without a frame having been shown.
  EXPECT_EQ(owner_.rotations, std::vector<int>{1});
}

}  // namespace
}  // namespace video_test
