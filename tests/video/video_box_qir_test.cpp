// The Qiracore card box: each frame fitted to the box's short and long side in the frame's own
// orientation, turned when the phone's orientation and the card's differ.
#include "platform/base/clock.h"
#include "video/video_box_qir.h"
#include "video_test_support.h"

namespace video_test {
namespace {

using VideoBoxQirTest = VideoTest;

// Fills a frame with the quadrant test picture, four bytes a pixel. The copy length is the frame's
// own size, so the picture must hold at least that many bytes.
std::shared_ptr<qiracore::VideoFrame> qirFrame(int width, int height) {
  auto frame = std::make_shared<qiracore::VideoFrame>(width, height);
  const auto pixels = quadrantPicture(width, height);
  std::copy(pixels.begin(), pixels.begin() + frame->size, frame->data.get());
  return frame;
}

// Each row runs on a new box, so the -1 row sees the portrait value a box starts with and no row
// inherits a picture.
TEST_F(VideoBoxQirTest, FrameIsFittedToTheBoxAndTurnedWhenOrientationsDiffer) {
  struct Case {
    const char* name;
    int frameW, frameH;
    int boxW, boxH;
    int portrait;  // -1: as the box starts
    int shownW, shownH;
    Quadrants shown;
  };
  // The frame's short side takes the box's short side, then the turn is applied. In the first row
  // 720 x 1280 becomes 227 x 349, and turned for the sideways card it is 349 x 227. In the
  // stretched row no turn follows, so the picture stays 227 x 349 and only painting stretches it
  // over 349 x 227.
  const Case cases[] = {
      {"upright phone, sideways card", 720, 1280, 349, 227, 0, 349, 227, kTurned270},
      {"upright phone, upright card", 720, 1280, 195, 381, 1, 195, 381, kUpright},
      {"sideways phone, upright card", 1280, 720, 195, 381, 1, 195, 381, kTurned90},
      {"sideways phone, sideways card", 1280, 720, 349, 227, 0, 349, 227, kUpright},
      {"upright phone, upright card, stretched", 720, 1280, 349, 227, 1, 227, 349, kUpright},
      {"square counts as sideways", 500, 500, 195, 381, 1, 195, 381, kTurned90},
      {"a new box is upright", 720, 1280, 195, 381, -1, 195, 381, kUpright},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::VideoBoxQir box;
    box.SetPos({0, 0, c.boxW, c.boxH});
    if (c.portrait >= 0) box.setPortrait(c.portrait);
    box.onFrame(qirFrame(c.frameW, c.frameH));
    const auto picture = box.picture();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width, c.shownW);
    EXPECT_EQ(picture->height, c.shownH);
    EXPECT_TRUE(quadrantsNear(quadrantsOf(picture->data.get(), picture->width, picture->height, picture->width * 4),
                              c.shown));
    // Painted onto the box's rectangle, 1:1 or stretched.
    EXPECT_TRUE(quadrantsNear(paint(box).quadrantsIn({0, 0, c.boxW, c.boxH}), c.shown));
  }
}

// The box refills its picture in place from frame to frame, but never one that someone still holds.
TEST_F(VideoBoxQirTest, EachFrameReplacesThePictureAndAHeldPictureKeepsItsPixels) {
  ui::VideoBoxQir box;
  box.SetPos({0, 0, 195, 381});
  box.onFrame(qirFrame(720, 1280));
  // Holding this picture over the next frame makes the box draw into another one. Were it refilled
  // in place, the check on it below would find turned quadrants.
  const auto held = box.picture();
  ASSERT_NE(held, nullptr);
  box.onFrame(qirFrame(1280, 720));  // the phone turned: the upright card turns its picture
  EXPECT_TRUE(quadrantsNear(quadrantsOf(held->data.get(), held->width, held->height, held->width * 4), kUpright));
  EXPECT_TRUE(quadrantsNear(paint(box).quadrantsIn({0, 0, 195, 381}), kTurned90));
  box.onFrame(qirFrame(720, 1280));
  EXPECT_TRUE(quadrantsNear(paint(box).quadrantsIn({0, 0, 195, 381}), kUpright));
}

TEST_F(VideoBoxQirTest, NothingShownWithoutAreaOrPicture) {
  ui::VideoBoxQir box;
  // No position has been set yet, so the box has no area and a good frame leaves no picture.
  box.onFrame(qirFrame(720, 1280));
  EXPECT_EQ(box.picture(), nullptr);
  box.SetPos({0, 0, 195, 381});
  // The box has an area from here on, so only the frame itself, null or 0 x 0, can be the reason
  // for no picture.
  box.onFrame(nullptr);
  box.onFrame(std::make_shared<qiracore::VideoFrame>(0, 0));
  EXPECT_EQ(box.picture(), nullptr);
  box.onFrame(qirFrame(720, 1280));
  EXPECT_NE(box.picture(), nullptr);
}

TEST_F(VideoBoxQirTest, PlaceholderStaysUntilTheFirstPaintWithAPicture) {
  nbase::ManualClock clock;
  nbase::SetClockForTesting(&clock);
  {
    ui::VideoBoxQir box;
    auto* placeholder = new ui::Box();
    placeholder->SetName(L"box_default");
    box.Add(placeholder);
    box.SetPos({0, 0, 195, 381});
    paint(box);
    // Two seconds pass without a picture: time and painting alone must not hide the placeholder.
    clock.Advance(std::chrono::seconds(2));
    ui_->RunUntilIdle();
    EXPECT_TRUE(placeholder->IsVisible());

    box.onFrame(qirFrame(720, 1280));
    paint(box);
    // 40 steps of 100 ms give 4 seconds on the held clock. Each step runs the due UI tasks and
    // paints, so hiding may take several rounds.
    for (int i = 0; i < 40; ++i) {
      clock.Advance(std::chrono::milliseconds(100));
      ui_->RunUntilIdle();
      paint(box);
    }
    EXPECT_FALSE(placeholder->IsVisible());
  }
  // The clock is a local, so it is taken out before it goes out of scope, and after the inner
  // block has destroyed the box.
  nbase::SetClockForTesting(nullptr);
}

}  // namespace
}  // namespace video_test
