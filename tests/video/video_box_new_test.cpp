// The boxes an owner feeds through the program's own sink: raw frames (VideoBoxNew) and
// compressed pictures (VideoBoxTX).
#include <stb/stb_image_write.h>

#include <condition_variable>
#include <mutex>

#include "video/video_box_new.h"
#include "video_test_support.h"

namespace video_test {
namespace {

using VideoBoxNewTest = VideoTest;
using VideoBoxTXTest = VideoTest;

// A JPEG of the picture: 3 colour channels, or 1 (grey) from the picture's green channel.
std::string jpegOf(int width, int height, const Quadrants& q, int channels = 3) {
  const auto bgra = quadrantPicture(width, height, q);
  std::vector<std::uint8_t> samples;
  for (int i = 0; i < width * height; ++i) {
    if (channels == 1) {
      samples.push_back(bgra[i * 4 + 1]);
    } else {
      samples.insert(samples.end(), {bgra[i * 4 + 2], bgra[i * 4 + 1], bgra[i * 4]});
    }
  }
  std::string out;
  stbi_write_jpg_to_func([](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
  }, &out, width, height, channels, samples.data(), 95);
  return out;
}

std::shared_ptr<VideoFrame> compressed(ui::VideoBoxTX& box, const std::string& bytes) {
  // The buffer is sized by width x height x 4; the compressed bytes go in front.
  auto frame = box.acquireFrame(static_cast<int>(bytes.size()), 1);
  std::copy(bytes.begin(), bytes.end(), frame->data);
  frame->size = static_cast<std::uint32_t>(bytes.size());
  return frame;
}

Quadrants shownBy(const std::shared_ptr<VideoFrame>& picture) {
  return quadrantsOf(picture->data, static_cast<int>(picture->width), static_cast<int>(picture->height),
                     static_cast<int>(picture->width) * 4);
}

TEST_F(VideoBoxNewTest, RawFrameIsFittedAndTurnedOnTheDeliveringThread) {
  ui::VideoBoxNew box;
  box.SetPos({0, 0, 137, 276});
  box.portrait = 1;
  auto frame = std::make_shared<VideoFrame>(1280, 720);
  const auto pixels = quadrantPicture(1280, 720);
  std::copy(pixels.begin(), pixels.begin() + frame->size, frame->data);
  box.onFrame(frame);
  const auto picture = box.picture();
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width, 137u);
  EXPECT_EQ(picture->height, 276u);
  EXPECT_TRUE(quadrantsNear(shownBy(picture), kTurned90));
  EXPECT_TRUE(quadrantsNear(paint(box).quadrantsIn({0, 0, 137, 276}), kTurned90));
}

TEST_F(VideoBoxTXTest, GreyAndColourPicturesAreShownAndBadOnesLeaveThePicture) {
  ui::VideoBoxTX box;
  box.SetPos({0, 0, 195, 381});
  box.portrait = 1;
  LogCapture log;
  box.onFrame(compressed(box, jpegOf(72, 128, kUpright)));
  ASSERT_NE(box.picture(), nullptr);
  EXPECT_TRUE(quadrantsNear(shownBy(box.picture()), kUpright));

  // A grey picture: the decoder gives three components all the same.
  box.onFrame(compressed(box, jpegOf(72, 128, kUpright, 1)));
  EXPECT_TRUE(quadrantsNear(shownBy(box.picture()), {{0, 0, 0}, kWhite, {0, 0, 0}, kWhite}));

  const auto before = box.picture();
  box.onFrame(compressed(box, "not a picture at all"));
  auto empty = std::make_shared<VideoFrame>(0, 0);
  box.onFrame(empty);
  EXPECT_EQ(box.picture(), before);
  EXPECT_EQ(log.lines("Failed to decode JPG: ").size(), 1u);
  EXPECT_EQ(log.lines("JPG data is invalid").size(), 1u);
  EXPECT_TRUE(log.lines("Unsupported JPG channel count").empty());
}

// The picture with the size its header declares changed: the data still holds the small one.
std::string declaring(std::string jpeg, int width, int height) {
  const auto frameHeader = jpeg.find("\xFF\xC0");
  // Marker, length, precision, then height and width, big-endian.
  jpeg[frameHeader + 5] = static_cast<char>(height >> 8);
  jpeg[frameHeader + 6] = static_cast<char>(height & 0xFF);
  jpeg[frameHeader + 7] = static_cast<char>(width >> 8);
  jpeg[frameHeader + 8] = static_cast<char>(width & 0xFF);
  return jpeg;
}

TEST_F(VideoBoxTXTest, PictureDeclaringMoreThanTheBoundIsRefusedBeforeDecoding) {
  struct Case {
    int width, height;
    bool refused;
  };
  const Case cases[] = {
      {8193, 16, true},    // one side over
      {16, 8193, true},    // the other
      {4097, 4097, true},  // both sides allowed, too many pixels
      {8192, 16, false},   // at the side's bound: decoded (and the short data fails)
      {16, 8192, false},
  };
  const std::string small = jpegOf(72, 128, kUpright);
  ASSERT_NE(small.find("\xFF\xC0"), std::string::npos);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    ui::VideoBoxTX box;
    box.SetPos({0, 0, 195, 381});
    box.portrait = 1;
    box.onFrame(compressed(box, small));
    const auto before = box.picture();
    LogCapture log;
    box.onFrame(compressed(box, declaring(small, c.width, c.height)));
    const auto tooLarge = log.lines("JPG size is too large: ");
    if (c.refused) {
      ASSERT_EQ(tooLarge.size(), 1u);
      EXPECT_NE(tooLarge[0].find(std::to_string(c.width) + "x" + std::to_string(c.height)), std::string::npos);
      EXPECT_EQ(box.picture(), before);
    } else {
      EXPECT_TRUE(tooLarge.empty());
    }
  }
}

TEST_F(VideoBoxTXTest, QueueKeepsThreeAndTheWorkerDecodesOnlyTheNewest) {
  std::mutex lock;
  std::condition_variable changed;
  bool inFirstFrame = false, release = false;
  int firstFrames = 0;
  LogCapture log;
  {
    ui::VideoBoxTX box;
    box.SetPos({0, 0, 195, 381});
    box.portrait = 1;
    box.onFirstFrame = [&] {
      std::unique_lock<std::mutex> hold(lock);
      ++firstFrames;
      inFirstFrame = true;
      changed.notify_all();
      changed.wait(hold, [&] { return release; });
    };
    // A failed decode is no first picture.
    box.queueFrame(compressed(box, "broken"));
    ASSERT_TRUE(waitUntil([&] { return log.text().find("Failed to decode JPG") != std::string::npos; }));
    // The worker is held in the first-picture callback while five more arrive.
    box.queueFrame(compressed(box, jpegOf(72, 128, {kRed, kRed, kRed, kRed})));
    {
      std::unique_lock<std::mutex> hold(lock);
      ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(5), [&] { return inFirstFrame; }));
    }
    for (int i = 0; i < 4; ++i) box.queueFrame(compressed(box, "skipped " + std::to_string(i)));
    box.queueFrame(compressed(box, jpegOf(72, 128, {kBlue, kBlue, kBlue, kBlue})));
    EXPECT_EQ(box.queuedFrames(), 3u);
    {
      std::lock_guard<std::mutex> hold(lock);
      release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(waitUntil([&] { return box.picture() && shownBy(box.picture()).topLeft.b > 200; }));
    EXPECT_EQ(box.queuedFrames(), 0u);
  }
  EXPECT_EQ(firstFrames, 1);
  // Only the first broken picture was ever decoded: the skipped ones never reached the decoder.
  EXPECT_EQ(log.lines("Failed to decode JPG").size(), 1u);
}

}  // namespace
}  // namespace video_test
