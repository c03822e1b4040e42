// The Volcano boxes on a held clock: what a frame becomes on the card box and the window box,
// which frames the throttles let through, and how the picture is painted.
#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/kit/box.h"
#include "platform/kit/paint_surface.h"
#include "platform/kit/window.h"

#include "video/primary_screen.h"
#include "video/video_box.h"
#include "video_test_support.h"

namespace video_test {
namespace {

using VideoBoxTest = VideoTest;
using VideoBoxExTest = VideoTest;

// Whether a pixel of a scaled solid field is that test colour: the bilinear filter leaves it a
// few levels off its source.
bool showsColour(const Rgb& got, const Rgb& want) {
  return std::abs(got.r - want.r) <= 8 && std::abs(got.g - want.g) <= 8 && std::abs(got.b - want.b) <= 8;
}

// A frame of the shape the card expects fills it, turned for a sideways card; a frame that turned
// without a notice (a landscape one where the card expects the phone upright, or the other way
// round) stays upright and keeps its aspect, centred on black.
TEST_F(VideoBoxTest, FrameBecomesABitmapOfTheBoxTurnedForASidewaysCard) {
  struct Case {
    const char* name;
    int frameW, frameH;
    int boxW, boxH;
    int portrait;
    int bufferW, bufferH;  // the scaled picture
    Quadrants shown;
    ui::UiRect at;  // where the picture lies in the bitmap; empty: all of it
  };
  const Case cases[] = {
      {"portrait frame, sideways card", 720, 1280, 349, 227, 0, 227, 349, kTurned270, {}},
      {"portrait frame, upright card", 720, 1280, 195, 381, 1, 195, 381, kUpright, {}},
      {"landscape frame, sideways card", 1280, 720, 349, 227, 0, 349, 227, kUpright, {}},
      {"landscape frame, upright card", 1280, 720, 195, 381, 1, 195, 381, kUpright, {0, 136, 195, 245}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::VideoBox box;
    box.SetPos({10, 20, 10 + c.boxW, 20 + c.boxH});
    box.setPortrait(c.portrait);
    TestFrame frame(c.frameW, c.frameH);
    box.onFrame(&frame);

    const ui::VideoPicture picture = box.picture();
    EXPECT_EQ(picture.bufferWidth, c.bufferW);
    EXPECT_EQ(picture.bufferHeight, c.bufferH);
    EXPECT_EQ(picture.width, c.boxW);
    EXPECT_EQ(picture.height, c.boxH);
    const BitmapInfo bitmap = bitmapInfo(picture);
    EXPECT_EQ(bitmap.width, c.boxW);
    EXPECT_EQ(bitmap.height, c.boxH);
    const ui::UiRect at = (c.at.GetWidth() == 0) ? ui::UiRect{0, 0, c.boxW, c.boxH} : c.at;
    const std::size_t row = static_cast<std::size_t>(c.boxW) * 4;
    const std::uint8_t* first = picture.bitmapPixels.data() + row * at.top + static_cast<std::size_t>(at.left) * 4;
    EXPECT_TRUE(quadrantsNear(quadrantsOf(first, at.GetWidth(), at.GetHeight(), static_cast<int>(row)), c.shown));
    // Black above and below a picture that keeps its aspect; the picture's aspect kept within a row.
    if (!(c.at.GetWidth() == 0)) {
      EXPECT_EQ(pixelOf(picture.bitmapPixels.data(), static_cast<int>(row), c.boxW / 2, at.top / 2), (Rgb{0, 0, 0}));
      EXPECT_NEAR(at.GetHeight() - 0.0, c.boxW * double(c.frameH) / c.frameW, 1.0);
    }

    // The box still has the size the picture was made for: blitted pixel for pixel.
    const Painted painted = paint(box);
    int differing = 0;
    for (int y = 0; y < c.boxH; ++y) {
      for (int x = 0; x < c.boxW; ++x) {
        if (!(painted.at(10 + x, 20 + y) == pixelOf(picture.bitmapPixels.data(), c.boxW * 4, x, y))) ++differing;
      }
    }
    EXPECT_EQ(differing, 0);
  }
}

// Cards far apart in one window, two of them streaming: each new picture repaints its own card
// and nothing between, and once each card has its bitmap no paint makes a surface.
TEST_F(VideoBoxTest, StreamingCardsRepaintAloneAndMakeNoSurfacesPerPicture) {
  ui::Window window;
  ASSERT_NE(window.Create(nullptr, L"Cards", WS_POPUP, 0, {0, 0, 900, 200}), nullptr);
  auto* root = new ui::Box;
  window.AttachDialog(root);
  ui::VideoBox* cards[3];
  for (int i = 0; i < 3; ++i) {
    cards[i] = new ui::VideoBox;
    cards[i]->SetFloat(true);
    cards[i]->SetFloatPos({i * 400, 20, i * 400 + 90, 180}, false);
    cards[i]->SetFixedWidth(90, true, false);
    cards[i]->SetFixedHeight(160, false);
    root->Add(cards[i]);
  }
  cards[2]->setPortrait(0);  // a sideways card turns its pictures
  window.ShowWindow();
  ui::HeadlessNativeWindow* screen = ui::headless::Native(&window);
  screen->PaintDirty();

  TestFrame red(720, 1280, kRed), blue(720, 1280, kBlue);
  std::uint64_t made = 0;
  for (int frame = 0; frame < 8; ++frame) {
    SCOPED_TRACE(frame);
    at(frame * ui::VideoBox::kFrameIntervalUs);
    cards[0]->onFrame(frame % 2 ? &red : &blue);
    cards[2]->onFrame(frame % 2 ? &blue : &red);
    std::vector<ui::UiRect> painted = screen->PaintDirty();
    std::sort(painted.begin(), painted.end(), [](const ui::UiRect& a, const ui::UiRect& b) { return a.left < b.left; });
    EXPECT_EQ(painted, (std::vector<ui::UiRect>{cards[0]->GetPos(), cards[2]->GetPos()}));
    if (frame == 0) made = ui::PaintSurfacesCreated();
  }
  EXPECT_EQ(ui::PaintSurfacesCreated(), made);
  EXPECT_PRED2(showsColour, bitmapInfo(cards[0]->picture()).quadrants.topLeft, kRed);
  window.DestroyWindow();
}

TEST_F(VideoBoxTest, ThrottleTakesOneFrameIn950000MicrosecondsAndTurnedAwayFramesUseTheirSlot) {
  ui::VideoBox box;
  box.SetPos({0, 0, 195, 381});
  auto shown = [&] { return bitmapInfo(box.picture()).quadrants.topLeft; };
  TestFrame red(720, 1280, kRed), green(720, 1280, kGreen), blue(720, 1280, kBlue);

  at(0);
  box.onFrame(&red);  // the first frame after construction
  EXPECT_PRED2(showsColour, shown(), kRed);
  at(949999);
  box.onFrame(&green);
  EXPECT_PRED2(showsColour, shown(), kRed);
  at(950000);
  box.onFrame(&blue);
  EXPECT_PRED2(showsColour, shown(), kBlue);

  // Frames the box cannot use still start a new interval: no area, no pixels, a short stride.
  struct Rejected {
    const char* name;
    std::function<void(TestFrame&)> spoil;
    bool noArea;
  };
  const Rejected rejected[] = {
      {"box without area", [](TestFrame&) {}, true},
      {"no pixel pointer", [](TestFrame& f) { f.noPixels = true; }, false},
      {"stride below width * 4", [](TestFrame& f) { f.setStride(720 * 4 - 4); }, false},
  };
  std::int64_t now = 950000;
  for (const Rejected& r : rejected) {
    SCOPED_TRACE(r.name);
    now += 2'000'000;
    at(now);
    box.SetPos(r.noArea ? ui::UiRect{0, 0, 0, 0} : ui::UiRect{0, 0, 195, 381});
    TestFrame spoilt(720, 1280, kGreen);
    r.spoil(spoilt);
    box.onFrame(&spoilt);
    EXPECT_PRED2(showsColour, shown(), kBlue);
    box.SetPos({0, 0, 195, 381});
    at(now + 949999);
    box.onFrame(&green);
    EXPECT_PRED2(showsColour, shown(), kBlue);
  }
  box.onFrame(nullptr);
}

TEST_F(VideoBoxTest, ResizedCardStretchesTheLastPictureUntilTheNextFrame) {
  ui::VideoBox box;
  box.SetPos({0, 0, 195, 381});
  TestFrame frame(720, 1280);
  box.onFrame(&frame);
  const win::HBITMAP first = box.picture().bitmap;

  box.SetPos({0, 0, 300, 500});
  box.setFrameSize(300, 500);
  ui::VideoPicture kept = box.picture();
  EXPECT_EQ(kept.bitmap, first);
  EXPECT_EQ(kept.bufferWidth, 0);  // freed: the next frame allocates anew
  EXPECT_EQ(kept.width, 195);
  EXPECT_TRUE(quadrantsNear(paint(box).quadrantsIn({0, 0, 300, 500}), kUpright));

  box.setFrameSize(0, 200);  // no area: nothing changes
  box.setPortrait(1);        // the value it has: nothing changes
  at(950000);
  box.onFrame(&frame);
  kept = box.picture();
  EXPECT_EQ(kept.width, 300);
  EXPECT_EQ(kept.bufferWidth, 300);
  EXPECT_EQ(bitmapInfo(kept).width, 300);
}

TEST_F(VideoBoxTest, ClearFrameShowsTheSkinAndKeepsTheThrottle) {
  ui::VideoBox box;
  box.SetBkColor(L"#FF102030");
  box.SetPos({0, 0, 195, 381});
  TestFrame frame(720, 1280);
  box.onFrame(&frame);
  EXPECT_PRED2(showsColour, paint(box).at(40, 40), kRed);  // the picture, not the background under it
  box.clearFrame();
  EXPECT_EQ(box.picture().bitmap, nullptr);
  EXPECT_EQ(paint(box).at(40, 40), (Rgb{0x10, 0x20, 0x30}));
  at(500000);
  box.onFrame(&frame);
  EXPECT_EQ(box.picture().bitmap, nullptr);
  at(950000);
  box.onFrame(&frame);
  EXPECT_NE(box.picture().bitmap, nullptr);
  box.release();
  EXPECT_EQ(box.picture().bitmap, nullptr);
}

// A frame that can give its picture at any size, counting how it is read.
class ScalingFrame : public TestFrame {
 public:
  using TestFrame::TestFrame;
  const std::uint8_t* data(int plane) const override {
    ++fullReads;
    return TestFrame::data(plane);
  }
  bool copyScaled(std::uint8_t* dst, int width, int height, bool bottomUp) const override {
    sizes.push_back({width, height});
    return ui::scaleFrame({TestFrame::data(0), this->width(), this->height(), stride(0)}, dst, width, height,
                          bottomUp);
  }
  mutable int fullReads = 0;
  mutable std::vector<ui::UiSize> sizes;
};

TEST_F(VideoBoxTest, AFrameTheBoxWouldDropIsRefusedAndATakenOneIsReadOnceAtTheBoxsSize) {
  ui::VideoBox box;
  box.SetPos({0, 0, 195, 381});
  box.setPortrait(0);
  ScalingFrame frame(720, 1280);
  at(0);
  EXPECT_TRUE(box.wantsFrame());
  box.onFrame(&frame);
  ASSERT_EQ(frame.sizes.size(), 1u);
  EXPECT_EQ(frame.sizes[0].cx, 381);  // sideways: the box's height across
  EXPECT_EQ(frame.sizes[0].cy, 195);
  EXPECT_EQ(frame.fullReads, 0);
  EXPECT_TRUE(quadrantsNear(bitmapInfo(box.picture()).quadrants, kTurned270));

  at(949999);
  EXPECT_FALSE(box.wantsFrame());
  at(950000);
  box.SetVisible(false);
  EXPECT_FALSE(box.wantsFrame());  // and the slot stays free
  box.SetVisible(true);
  EXPECT_TRUE(box.wantsFrame());
  EXPECT_EQ(frame.sizes.size(), 1u);
}

// Under load the engine delivers a frame well after the box said yes: the interval runs from
// the yes, so a 1 fps stream keeps every frame, and a yes lets exactly one frame through.
TEST_F(VideoBoxTest, TheThrottleSlotIsTakenWhenTheBoxSaysYesNotWhenTheLateFrameIsDrawn) {
  ui::VideoBox box;
  box.SetPos({0, 0, 195, 381});
  auto shown = [&] { return bitmapInfo(box.picture()).quadrants.topLeft; };
  TestFrame red(720, 1280, kRed), green(720, 1280, kGreen), blue(720, 1280, kBlue);

  at(0);
  ASSERT_TRUE(box.wantsFrame());
  at(400000);
  box.onFrame(&red);  // drawn 400 ms after the yes
  EXPECT_PRED2(showsColour, shown(), kRed);

  at(949999);
  EXPECT_FALSE(box.wantsFrame());
  at(950000);  // only 550 ms after the late draw
  ASSERT_TRUE(box.wantsFrame());
  at(1300000);
  box.onFrame(&green);
  EXPECT_PRED2(showsColour, shown(), kGreen);
  box.onFrame(&blue);  // a second delivery on the same yes
  EXPECT_PRED2(showsColour, shown(), kGreen);

  at(1899999);
  EXPECT_FALSE(box.wantsFrame());
  box.onFrame(&blue);  // delivered without asking, inside the interval of the last yes
  EXPECT_PRED2(showsColour, shown(), kGreen);
  at(1900000);
  box.onFrame(&blue);
  EXPECT_PRED2(showsColour, shown(), kBlue);
}

TEST_F(VideoBoxExTest, ThrottleStrideCheckBufferGrowthAndOneFirstFrame) {
  video::pinPrimaryScreenForTesting(1920, 1080);
  std::atomic<int> firstFrames{0};
  {
    ui::VideoBoxEx box;
    box.onFirstFrame = [&] { ++firstFrames; };
    EXPECT_EQ(box.picture().bufferWidth, 720);
    EXPECT_EQ(box.picture().bufferHeight, 1080);
    box.SetPos({0, 0, 800, 1000});

    TestFrame shortStride(720, 1280);
    shortStride.setStride(720 * 4 - 4);
    box.onFrame(&shortStride);  // dropped after taking the slot
    at(199999);
    TestFrame red(720, 1280, kRed);
    box.onFrame(&red);  // inside the interval of the dropped one
    ui_->RunUntilIdle();
    EXPECT_FALSE(waitUntil([&] { return box.picture().bitmap != nullptr; }, 300));
    EXPECT_EQ(firstFrames.load(), 0);

    at(200000);
    box.onFrame(&red);
    ASSERT_TRUE(waitUntil([&] { return box.picture().bitmap != nullptr; }));
    // 800 x 1000 needs more than 720 x 1080: twice the width fits the screen, twice the height not.
    EXPECT_EQ(box.picture().bufferWidth, 1600);
    EXPECT_EQ(box.picture().bufferHeight, 1000);

    at(400000);
    TestFrame blue(720, 1280, kBlue);
    box.onFrame(&blue);
    ASSERT_TRUE(waitUntil([&] { return showsColour(bitmapInfo(box.picture()).quadrants.topLeft, kBlue); }));
    EXPECT_EQ(box.picture().bufferWidth, 1600);  // large enough: kept

    // Sideways window: the next conversion turns the picture.
    box.setRotation(0);
    at(600000);
    TestFrame quadrants(720, 1280);
    box.onFrame(&quadrants);
    ASSERT_TRUE(waitUntil([&] { return showsColour(bitmapInfo(box.picture()).quadrants.topLeft, kGreen); }));
    EXPECT_TRUE(quadrantsNear(bitmapInfo(box.picture()).quadrants, kTurned270));

    // An engine that asks first meets the window's own interval, not the card's.
    at(800000);
    EXPECT_TRUE(box.wantsFrame());
    at(999999);
    EXPECT_FALSE(box.wantsFrame());
    at(1000000);
    EXPECT_TRUE(box.wantsFrame());
    box.release();
    EXPECT_NE(box.picture().bitmap, nullptr);
  }
  EXPECT_EQ(firstFrames.load(), 1);
  video::releasePrimaryScreenForTesting();
}

}  // namespace
}  // namespace video_test
