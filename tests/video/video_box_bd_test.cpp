// The Baidu boxes fed through their display part as the player library feeds them: render, then
// the ready report. The card box finds its device by its name in the session data store and
// reports its turns to the session turns the program installs.
#include <atomic>
#include <mutex>

#include "core/global_data.h"
#include "phone/pad_form_base.h"
#include "platform/vendor/link/h264_decoder.h"
#include "session/session_turns.h"
#include "tests/support/null_pad.h"
#include "video/device_turns.h"
#include "video/preview_diag.h"
#include "video/primary_screen.h"
#include "video/video_box_bd.h"
#include "video_test_support.h"

namespace video_test {
namespace {

constexpr int kDeviceId = 101;

// Rows are packed without padding, so the stride is exactly width * 4, matching the layout of
// quadrantPicture.
phonelink::Picture pictureOf(int width, int height, const Quadrants& q = kUpright) {
  phonelink::Picture p;
  p.width = width;
  p.height = height;
  p.stride = width * 4;
  p.bgra = quadrantPicture(width, height, q);
  return p;
}

void deliver(VideoDisplayWinBase& display, const phonelink::Picture& picture) {
  display.render(picture);
  display.onFrameReady();
}

// Registers one device in the global session tables and installs the listener that carries a box's
// turns to the pad controls. Both are process-wide, so tear-down has to undo them or they would
// leak into later tests.
class VideoBoxBDTest : public VideoTest {
 protected:
  void SetUp() override {
    VideoTest::SetUp();
    setPadCode("BD0000101");
    GlobalData::instance().padControls()->clear();
    installSessionTurns();
  }
  void TearDown() override {
    setDeviceTurnListener(nullptr);
    *GlobalData::instance().devices() = DeviceTables();
    GlobalData::instance().padControls()->clear();
    VideoTest::TearDown();
  }
  // Puts a new PadInfo in the table instead of editing the old one, so anyone still holding the
  // old pointer keeps the old code. Calling it in the middle of a test is how a device changes its
  // pad code.
  static void setPadCode(const std::string& padCode) {
    auto info = std::make_shared<PadInfo>();
    info->equipmentId = kDeviceId;
    info->padCode = padCode;
    GlobalData::instance().devices()->padInfos[kDeviceId] = info;
  }
};

TEST_F(VideoBoxBDTest, LibraryPictureIsScaledTurnedAndBlittedOneToOne) {
  ui::VideoBoxBD box;
  box.SetDataID(std::to_wstring(kDeviceId));
  // A sideways card: the portrait picture is scaled to 227 x 349 and then turned, which gives a
  // bitmap of 349 x 227, the size of the card itself.
  box.SetPos({0, 0, 349, 227});
  box.setPortrait(0);
  EXPECT_EQ(box.getFrameWidth(), 288);  // the card's library output
  EXPECT_EQ(box.getFrameHeight(), 512);
  deliver(box, pictureOf(720, 1280));
  const ui::VideoPicture picture = box.picture();
  EXPECT_EQ(picture.bufferWidth, 288);  // 227 x 349 fits the first buffer: kept
  EXPECT_EQ(picture.bufferHeight, 512);
  EXPECT_EQ(picture.width, 349);
  const BitmapInfo bitmap = bitmapInfo(picture);
  EXPECT_EQ(bitmap.width, 349);
  EXPECT_EQ(bitmap.height, 227);
  EXPECT_TRUE(quadrantsNear(bitmap.quadrants, kTurned270));
  EXPECT_TRUE(quadrantsNear(paint(box).quadrantsIn({0, 0, 349, 227}), kTurned270));

  // Upright, larger than the buffer: replaced by one of exactly the size needed.
  box.setPortrait(1);
  box.SetPos({0, 0, 400, 600});
  at(950000);
  deliver(box, pictureOf(720, 1280));
  EXPECT_EQ(box.picture().bufferWidth, 400);
  EXPECT_EQ(box.picture().bufferHeight, 600);
  EXPECT_TRUE(quadrantsNear(bitmapInfo(box.picture()).quadrants, kUpright));
  // One short of the 950000 spacing since the last shown picture, so this one is dropped and the
  // upright picture stays.
  at(950000 + 949999);
  deliver(box, pictureOf(720, 1280, kTurned90));
  EXPECT_TRUE(quadrantsNear(bitmapInfo(box.picture()).quadrants, kUpright));
}

TEST_F(VideoBoxBDTest, EveryPictureCoversItsWholeBitmapWhateverTheBuffersHeldBefore) {
  // The card's buffer is not cleared between pictures and its bitmap is refilled in place when
  // the size stays: nothing of the phone shown before may show through.
  struct Case {
    const char* name;
    ui::UiRect before, after;
    int portrait;
  };
  // Every size here fits the first 288 x 512 buffer, the sideways card as 227 x 349, so the buffer
  // that held red is used again for blue.
  const Case cases[] = {
      {"the same card: the bitmap refilled", {0, 0, 195, 381}, {0, 0, 195, 381}, 1},
      {"the same sideways card: the turned bitmap refilled", {0, 0, 349, 227}, {0, 0, 349, 227}, 0},
      {"a smaller card in the larger buffer", {0, 0, 250, 450}, {0, 0, 120, 200}, 1},
      {"a wider card: a new bitmap", {0, 0, 120, 200}, {0, 0, 200, 200}, 1},
  };
  // Time runs on across the cases: each delivery comes 950000 after the one before, so the
  // throttle drops none of them.
  std::int64_t now = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::VideoBoxBD box;
    box.setPortrait(c.portrait);
    box.SetPos(c.before);
    phonelink::Picture red = pictureOf(288, 512), blue = red;
    red.bgra = solidPicture(288, 512, kRed);
    blue.bgra = solidPicture(288, 512, kBlue);
    at(now += 950000);
    deliver(box, red);
    box.SetPos(c.after);
    at(now += 950000);
    deliver(box, blue);
    const ui::VideoPicture picture = box.picture();
    // The bitmap must match the card exactly, otherwise the scan below could pass while part of
    // the card is left uncovered.
    ASSERT_EQ(picture.bitmapWidth, c.after.GetWidth());
    ASSERT_EQ(picture.bitmapHeight, c.after.GetHeight());
    int notBlue = 0;
    for (int y = 0; y < picture.bitmapHeight; ++y) {
      for (int x = 0; x < picture.bitmapWidth; ++x) {
        const Rgb p = pixelOf(picture.bitmapPixels.data(), picture.bitmapWidth * 4, x, y);
        // Scaling may shift colours slightly, so a pixel passes while each channel is within 8 of
        // blue; leftover red lies far outside that.
        if (std::abs(p.r - kBlue.r) > 8 || std::abs(p.g - kBlue.g) > 8 || std::abs(p.b - kBlue.b) > 8) ++notBlue;
      }
    }
    EXPECT_EQ(notBlue, 0);
  }
}

TEST_F(VideoBoxBDTest, SourceNoticeFiresOncePerArmingForTheAwaitedPadCode) {
  ui::VideoBoxBD box;
  box.SetDataID(std::to_wstring(kDeviceId));
  box.SetPos({0, 0, 195, 381});
  std::mutex lock;
  std::vector<std::pair<int, std::string>> calls;
  auto record = [&](int id, const std::string& pad) {
    std::lock_guard<std::mutex> hold(lock);
    calls.emplace_back(id, pad);
  };
  const phonelink::Picture picture = pictureOf(288, 512);

  box.setSource("BD0000101", record);
  deliver(box, picture);
  deliver(box, picture);
  // The first picture uses up the notice and the second finds it spent. Setting the source again,
  // even with the same code, arms it for one more.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::pair<int, std::string>{kDeviceId, "BD0000101"}));
  box.setSource("BD0000101", record);  // armed again
  deliver(box, picture);
  EXPECT_EQ(calls.size(), 2u);

  // The device still has its old pad code: the new one's notice waits.
  box.setSource("BD0000999", record);
  deliver(box, picture);
  EXPECT_EQ(calls.size(), 2u);
  // The code is looked up as pictures arrive: the count stayed at 2 while the table held BD0000101
  // and reaches 3 with the first picture after the change.
  setPadCode("BD0000999");
  deliver(box, picture);
  EXPECT_EQ(calls.size(), 3u);

  // Withdraws the callback, so a further picture adds no call.
  box.setSource("", nullptr);
  deliver(box, picture);
  EXPECT_EQ(calls.size(), 3u);
}

TEST_F(VideoBoxBDTest, DataIdThatIsNoDecimalIdGivesNoDevice) {
  auto pad = std::make_shared<NullPad>();
  GlobalData::instance().padControls()->emplace(kDeviceId, pad);
  // Starts at 0 while the report below is portrait, so a box wrongly matched to this pad would be
  // seen to change it to 1.
  pad->setPortrait(0);
  // Near misses for device 101: trailing letters, a leading space, and a number too large for a
  // 32-bit int. A lenient parser would read 101 out of two of them and reach the pad.
  for (const wchar_t* name : {L"display_box", L"101abc", L"99999999999", L"", L" 101"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
    ui::VideoBoxBD box;
    box.SetDataID(name);
    box.SetPos({0, 0, 195, 381});
    int notices = 0;
    box.setSource("BD0000101", [&](int, const std::string&) { ++notices; });
    EXPECT_NO_THROW(deliver(box, pictureOf(288, 512)));
    EXPECT_NO_THROW(box.onOrientationChanged(kSWPortrait));
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(pad->isPortrait(), 0);
    EXPECT_NE(box.picture().bitmap, nullptr);  // pictures are still shown
  }
}

TEST_F(VideoBoxBDTest, OrientationReportTurnsTheDevicesSession) {
  auto pad = std::make_shared<NullPad>();
  GlobalData::instance().padControls()->emplace(kDeviceId, pad);
  ui::VideoBoxBD box;
  box.SetDataID(std::to_wstring(kDeviceId));
  const struct {
    int orientation;
    int portrait;
  } cases[] = {{kSWLandscape, 0}, {kSWPortrait, 1}, {kSWLandscape, 0}, {7, 1}};
  // The last value, 7, is neither orientation and counts as portrait. It follows a landscape
  // report, so the pad really has to move from 0 to 1 for the check to pass.
  for (const auto& c : cases) {
    box.onOrientationChanged(c.orientation);
    EXPECT_EQ(pad->isPortrait(), c.portrait) << c.orientation;
  }
  // Without a listener a turn reaches nobody.
  setDeviceTurnListener(nullptr);
  box.onOrientationChanged(kSWLandscape);
  // The pad was left at 1 by the last case, so a landscape report that got through would have made
  // it 0.
  EXPECT_EQ(pad->isPortrait(), 1);
}

TEST_F(VideoBoxBDTest, EveryCardBoxCountsItsFirstPictureEvenWithoutArea) {
  LogCapture log;
  PreviewDiag& diag = PreviewDiag::instance();
  // The counters belong to a process-wide instance and may carry totals from earlier tests. This
  // report sets the baseline, and the figures in brackets in the next one are the change since
  // then.
  diag.report("before");
  {
    ui::VideoBoxBD a, b;  // never laid out
    for (int i = 0; i < 2; ++i) {
      deliver(a, pictureOf(288, 512));
      deliver(b, pictureOf(288, 512));
    }
    EXPECT_EQ(a.picture().bitmap, nullptr);
  }
  diag.report("after");
  const auto lines = log.lines("supplier=baidu");
  ASSERT_EQ(lines.size(), 2u);
  // Four pictures received, none converted (no area), two first pictures.
  EXPECT_NE(lines[1].find("(+4) framesDispatched="), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("(+0) firstFrames="), std::string::npos) << lines[1];
  // Two boxes with two pictures each make four received but only two first pictures. The count of
  // first pictures ends the line, so its last four characters are compared.
  EXPECT_EQ(lines[1].substr(lines[1].size() - 4), "(+2)") << lines[1];
}

// A Baidu phone window as the window box meets it.
class BaiduWindow : public PadFormBase {
 public:
  std::wstring GetSkinFolder() override { return L""; }
  std::wstring GetSkinFile() override { return L""; }
  std::wstring GetWindowClassName() const override { return className; }
  void onScreenRotation(int degrees) override { rotations.push_back(degrees); }
  std::wstring className = L"PadFormBD";
  std::vector<int> rotations;
};

TEST_F(VideoBoxBDTest, WindowBoxConvertsEveryPictureAndTellsItsWindowOfTurns) {
  // Fixes the screen size, so the expected buffer size does not depend on the machine's monitor.
  video::pinPrimaryScreenForTesting(1920, 1080);
  auto pad = std::make_shared<NullPad>();
  GlobalData::instance().padControls()->emplace(kDeviceId, pad);
  // Declared outside the box's scope because the callback refers to it and must not outlive it;
  // atomic because the box may call from another thread.
  std::atomic<int> firstFrames{0};
  {
    ui::VideoBoxBDEx box;
    box.SetDataID(std::to_wstring(kDeviceId));
    EXPECT_EQ(box.getFrameWidth(), 720);
    EXPECT_EQ(box.getFrameHeight(), 1280);
    box.onFirstFrame = [&] { ++firstFrames; };
    box.SetPos({0, 0, 800, 1000});
    // Plain red, so the four quadrants seen later can only come from the second picture.
    deliver(box, pictureOf(720, 1280, {kRed, kRed, kRed, kRed}));
    // This box's bitmap need not be ready when deliver returns, so the test waits for it instead
    // of checking at once.
    ASSERT_TRUE(waitUntil([&] { return box.picture().bitmap != nullptr; }));
    EXPECT_EQ(box.picture().bufferWidth, 1600);
    EXPECT_EQ(box.picture().bufferHeight, 1000);
    // No throttle: the next picture at the same moment is shown too.
    deliver(box, pictureOf(720, 1280));
    ASSERT_TRUE(
        waitUntil([&] { return static_cast<bool>(quadrantsNear(bitmapInfo(box.picture()).quadrants, kUpright)); }));
    EXPECT_TRUE(quadrantsNear(bitmapInfo(box.picture()).quadrants, kUpright));

    // Outside a Baidu phone window the session is told; inside it the window, and only it.
    box.onOrientationChanged(kSWLandscape);
    EXPECT_EQ(pad->isPortrait(), 0);
    BaiduWindow window;
    box.SetWindow(&window);
    box.onOrientationChanged(kSWPortrait);
    EXPECT_EQ(window.rotations, std::vector<int>{kSWPortrait});
    // Still 0 from the landscape report: the portrait report went to the window and did not reach
    // the session.
    EXPECT_EQ(pad->isPortrait(), 0);
    // The window is declared after the box and so is destroyed before it; detaching here keeps the
    // box from holding a dangling pointer.
    box.SetWindow(nullptr);
  }
  // Read after the box is gone, when no late call can still arrive: two pictures gave one first
  // frame.
  EXPECT_EQ(firstFrames.load(), 1);
  video::releasePrimaryScreenForTesting();
}

}  // namespace
}  // namespace video_test
