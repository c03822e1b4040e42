// The PC's camera and microphone as phones ask for them, and screenshots.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "service/phones/simulated_phone.h"
#include "session_fixture.h"
#include "vendor_test_support.h"

namespace session_test {
namespace {

// The three values lie at least 60 apart, so with the tolerance of 24 used below, swapped channels
// fail the test.
constexpr std::uint8_t kCameraBlue = 40, kCameraGreen = 160, kCameraRed = 220;

// Gives the engine a made-up camera and microphone for the whole suite and stops the clock for
// each test. Tests then play the phone's part with request, wait for the session's answer in the
// log or the claim, and read through media what reached the phone.
class QiracoreSessionMediaTest : public SessionTest {
 protected:
  static void SetUpTestSuite() {
    SessionTest::SetUpTestSuite();
    qiracore::GeneratedCamera camera;
    camera.info = {"Test Camera", "camera-0"};
    camera.draw = [](std::uint8_t* bgra, int stride, std::int64_t) {
      for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
          // Rows are stepped by the stride given, not by 320 * 4, because a row in the buffer may
          // be longer than its pixels.
          std::uint8_t* p = bgra + y * stride + x * 4;
          p[0] = kCameraBlue, p[1] = kCameraGreen, p[2] = kCameraRed, p[3] = 255;
        }
      }
    };
    qiracore::GeneratedMicrophone microphone;
    microphone.info = {"Test Microphone", "microphone-0"};
    microphone.fill = [](std::int16_t* samples, std::size_t count, std::int64_t first) {
      for (std::size_t i = 0; i < count; ++i) {
        // The phase comes from the running sample number first + i, so the 440 Hz tone goes on
        // without a jump from one call to the next. The peak of 8000 is about 0.24 of the 16-bit
        // range, well above the 0.1 the camera test waits for.
        samples[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * double(first + i) / 44100));
      }
    };
    qiracore::QiracoreEngine::instance()->installCameras({camera});
    qiracore::QiracoreEngine::instance()->installMicrophones({microphone});
  }
  void SetUp() override {
    SessionTest::SetUp();
    // With the clock fixed, the two-second limit on repeats moves only by advanceTimeForTesting,
    // and the time stamp in a screenshot's name can be worked out beforehand. The base class's
    // TearDown lets the clock go again.
    utils::setTimeForTesting(1'800'000'000'000);
  }
  void TearDown() override {
    // TearDown also runs after a failed ASSERT, so a group set up by a test cannot carry over to
    // the next one.
    deleteService("/_test/eventSync");
    SessionTest::TearDown();
  }

  // True means only that the service accepted the order to make the phone ask. The session hears
  // of it later, so callers go on to wait with logged or claimHeldBy.
  bool request(const std::string& padCode, const char* kind, bool open) {
    Json::Value body;
    body["kind"] = kind;
    body["open"] = open;
    return postService("/_test/phone/" + padCode + "/request", body);
  }
  // Waits for the session to have written the line that many times.
  bool logged(const std::string& part, int times = 1) {
    // Counts from the last clear in SetUp, not from this call. A line that was already written
    // once therefore has to be awaited with times = 2.
    return runUntil([&] { return LogLines::instance().count(part) >= times; }, std::chrono::seconds(5));
  }
  // Returns a copy of the state at this moment, so a wait has to call it again in its condition.
  CaptureClaim::State claim() { return GlobalData::instance().captureClaim().state(); }
  // The session logs a change before it takes or gives back the claim.
  bool claimHeldBy(const std::string& padCode) {
    return runUntil([&] { return claim().captureOwnerPadCode == padCode; });
  }
  service::phones::DecodedMedia media(const std::string& padCode = kPad) {
    return service_->phone(padCode)->media();
  }
};

TEST_F(QiracoreSessionMediaTest, CameraRequestTakesTheClaimAndThePhoneSeesTheCamera) {
  RecordingForm window;
  auto s = running(window);
  ASSERT_TRUE(request(kPad, "camera", true));
  ASSERT_TRUE(logged("onCameraChanged apply padCode=QR0000104 isOpen=true"));
  EXPECT_TRUE(claimHeldBy(kPad));
  EXPECT_TRUE(claim().cameraBusy);
  // A request for the camera alone takes the microphone too, and sound reaches the phone along
  // with the picture.
  EXPECT_TRUE(claim().microphoneBusy);
  ASSERT_TRUE(runUntil([&] { return media().cameraFrames > 0 && media().audioFrames > 0; }));
  const auto centre = media().cameraCentre;
  // The picture is decoded from what the phone received, so its colours are only near those drawn.
  EXPECT_NEAR(centre.r, kCameraRed, 24);
  EXPECT_NEAR(centre.g, kCameraGreen, 24);
  EXPECT_NEAR(centre.b, kCameraBlue, 24);
  EXPECT_TRUE(runUntil([&] { return media().audioPeak > 0.1f; }));

  // Stopping a running session gives the devices back.
  s->stop2();
  // Read without waiting, which means stop2 must have given the claim back by the time it returns.
  EXPECT_EQ(claim().captureOwnerPadCode, "");
  EXPECT_FALSE(claim().cameraBusy);
  EXPECT_FALSE(claim().microphoneBusy);
}

// A repeat is ignored up to and including 2000 ms after the last request that was applied, and
// taken from 2001 ms on. The limit holds for the same request only, and camera and microphone are
// tracked apart.
TEST_F(QiracoreSessionMediaTest, RepeatedRequestsWithinTwoSecondsAreIgnored) {
  RecordingForm window;
  auto s = running(window);
  ASSERT_TRUE(request(kPad, "camera", true));
  ASSERT_TRUE(logged("onCameraChanged apply padCode=QR0000104 isOpen=true"));
  utils::advanceTimeForTesting(2000);
  ASSERT_TRUE(request(kPad, "camera", true));
  ASSERT_TRUE(logged("onCameraChanged ignore duplicate padCode=QR0000104 isOpen=true isFront=false delta=2000ms"));
  // The ignored request at 2000 ms must not restart the window. If it did, this one would be 1 ms
  // after it and be ignored too, instead of being applied at 2001 ms.
  utils::advanceTimeForTesting(1);
  ASSERT_TRUE(request(kPad, "camera", true));
  ASSERT_TRUE(logged("onCameraChanged apply padCode=QR0000104 isOpen=true", 2));
  // A close right after an open is a change, not a repeat.
  ASSERT_TRUE(request(kPad, "camera", false));
  ASSERT_TRUE(logged("onCameraChanged apply padCode=QR0000104 isOpen=false"));
  EXPECT_TRUE(claimHeldBy(""));

  ASSERT_TRUE(request(kPad, "microphone", true));
  ASSERT_TRUE(logged("onMicrophoneChanged apply padCode=QR0000104 isOpen=true"));
  EXPECT_TRUE(claimHeldBy(kPad));
  // Unlike a camera request, a microphone request marks only the microphone as busy.
  EXPECT_FALSE(claim().cameraBusy);
  EXPECT_TRUE(claim().microphoneBusy);
  ASSERT_TRUE(request(kPad, "microphone", true));
  ASSERT_TRUE(logged("onMicrophoneChanged ignore duplicate padCode=QR0000104 isOpen=true delta=0ms"));
  ASSERT_TRUE(request(kPad, "microphone", false));
  ASSERT_TRUE(logged("onMicrophoneChanged apply padCode=QR0000104 isOpen=false"));
  EXPECT_TRUE(claimHeldBy(""));
  s->stop2();
}

// The camera request took both devices, so the microphone can be closed without having been asked
// for by itself, and the phone stays the owner while its camera runs.
TEST_F(QiracoreSessionMediaTest, ClosingTheMicrophoneLeavesTheStreamingCameraBusy) {
  RecordingForm window;
  auto s = running(window);
  ASSERT_TRUE(request(kPad, "camera", true));
  ASSERT_TRUE(logged("onCameraChanged apply padCode=QR0000104 isOpen=true"));
  ASSERT_TRUE(request(kPad, "microphone", false));
  ASSERT_TRUE(logged("onMicrophoneChanged apply padCode=QR0000104 isOpen=false"));
  // The session logs the change before it gives the microphone back.
  EXPECT_TRUE(runUntil([&] { return !claim().microphoneBusy; }));
  EXPECT_EQ(claim().captureOwnerPadCode, kPad);
  EXPECT_TRUE(claim().cameraBusy);
  // The camera still reaches the phone; closing it too ends the claim.
  const int frames = media().cameraFrames;
  EXPECT_TRUE(runUntil([&] { return media().cameraFrames > frames; }));
  utils::advanceTimeForTesting(2001);
  ASSERT_TRUE(request(kPad, "camera", false));
  EXPECT_TRUE(claimHeldBy(""));
  EXPECT_FALSE(claim().cameraBusy);
  s->stop2();
}

// Two ways for a stream to end without stop2: the phone ends it with an error code, or the phone
// is switched off. Both must free the claim.
TEST_F(QiracoreSessionMediaTest, StreamThatEndsInAnErrorGivesTheDevicesBack) {
  struct Case {
    const char* route;
    Json::Value body;
  };
  Json::Value code;
  code["code"] = 196613;
  Json::Value off;
  off["off"] = true;
  const Case cases[] = {{"end", code}, {"off", off}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    // Switched on at the start of each round, so that neither an earlier round nor an earlier test
    // leaves the phone off for running below.
    postService("/_test/phone/" + std::string(kPad) + "/off", [] {
      Json::Value on;
      on["off"] = false;
      return on;
    }());
    RecordingForm window;
    auto s = running(window);
    ASSERT_TRUE(request(kPad, "camera", true));
    ASSERT_TRUE(claimHeldBy(kPad));
    ASSERT_TRUE(postService("/_test/phone/" + std::string(kPad) + "/" + c.route, c.body));
    // The claim may be freed after the session stops running, so that is waited for separately
    // instead of being read at once.
    EXPECT_TRUE(runUntil([&] { return !s->isRunning(); }));
    // Another phone may now have the camera.
    EXPECT_TRUE(claimHeldBy(""));
    EXPECT_FALSE(claim().cameraBusy);
    EXPECT_FALSE(claim().microphoneBusy);
    s.reset();
    // Moves past the two-second window, so the camera request of the next round cannot count as a
    // repeat of this one.
    utils::advanceTimeForTesting(5000);
  }
  // The last round left the phone off, and later tests use the same phone.
  postService("/_test/phone/" + std::string(kPad) + "/off", [] {
    Json::Value on;
    on["off"] = false;
    return on;
  }());
}

// The claim has one owner at a time. An open from another phone is skipped for either device, and
// neither a close from that phone nor the end of its session touches the owner's claim.
TEST_F(QiracoreSessionMediaTest, SecondPhoneAskingWhileTheFirstHoldsTheClaimChangesNothing) {
  RecordingForm first, second;
  auto a = running(first, kPad);
  auto b = running(second, kOtherPad);
  ASSERT_TRUE(request(kPad, "camera", true));
  ASSERT_TRUE(logged("onCameraChanged apply padCode=QR0000104 isOpen=true"));
  for (const char* kind : {"camera", "microphone"}) {
    ASSERT_TRUE(request(kOtherPad, kind, true));
  }
  ASSERT_TRUE(logged("onCameraChanged skip open because other pad is capturing currentPad=GEN00001 capturePad=QR0000104"));
  ASSERT_TRUE(
      logged("onMicrophoneChanged skip open because other pad is capturing currentPad=GEN00001 capturePad=QR0000104"));
  // The other phone cannot close what it does not hold.
  ASSERT_TRUE(request(kOtherPad, "camera", false));
  // The log says apply for this close although the phone holds nothing, so only the claim itself
  // can show that nothing changed.
  ASSERT_TRUE(logged("onCameraChanged apply padCode=GEN00001 isOpen=false"));
  EXPECT_EQ(claim().captureOwnerPadCode, kPad);
  EXPECT_TRUE(claim().cameraBusy);
  // Leaves 300 ms for frames to reach the second phone by mistake before the check that it got
  // none.
  runUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(media(kOtherPad).cameraFrames, 0);
  b->stop2();
  EXPECT_EQ(claim().captureOwnerPadCode, kPad);
  a->stop2();
  EXPECT_EQ(claim().captureOwnerPadCode, "");
}

TEST_F(QiracoreSessionMediaTest, UnpublishingWhatWasNeverPublishedIsSkipped) {
  RecordingForm window;
  auto s = running(window);
  s->unPublishStream(1);
  s->unPublishStream(0);
  // The line holds the session's own start number, so a line from a different session would not
  // match.
  EXPECT_EQ(LogLines::instance().count("unPublishStream skip unpublished audio seq=" + std::to_string(s->startSeq()) +
                                       " padCode=QR0000104"),
            1);
  EXPECT_EQ(LogLines::instance().count("unPublishStream skip unpublished video"), 1);
  s->stop2();
}

// A session without a window still starts and runs, but it answers no request for a device, and so
// the claim stays free.
TEST_F(QiracoreSessionMediaTest, PreviewSessionIgnoresRequests) {
  auto s = session(pad(), nullptr);
  s->start();
  ASSERT_TRUE(runUntil([&] { return s->isRunning(); }));
  ASSERT_TRUE(request(kPad, "camera", true));
  ASSERT_TRUE(request(kPad, "microphone", true));
  ASSERT_TRUE(logged("onCameraChanged ignore preview client padCode=QR0000104 isOpen=true"));
  ASSERT_TRUE(logged("onMicrophoneChanged ignore preview client padCode=QR0000104 isOpen=true"));
  EXPECT_EQ(claim().captureOwnerPadCode, "");
  s->stop2();
}

// Under event sync a follower's request is logged as applied yet starts no capture. The master's
// request does start it, and the claim keeps no owner, as the group's capture does not go through
// it.
TEST_F(QiracoreSessionMediaTest, UnderEventSyncOnlyTheMasterStartsTheGroupCapture) {
  RecordingForm master, follower;
  auto m = running(master, kPad);
  auto f = running(follower, kOtherPad);
  Json::Value body;
  body["pads"].append(kPad);
  body["pads"].append(kOtherPad);
  ASSERT_TRUE(postService("/_test/eventSync", body));
  // The session side learns of the group some time after the post, so the master is named only
  // once event sync is on.
  ASSERT_TRUE(runUntil([] { return qiracore::GroupControl::instance()->isEventSync(); }));
  qiracore::GroupControl::instance()->setEventSyncMaster(kPad);
  // Frame counts may include those of earlier tests, so the checks compare against these starting
  // values.
  const int masterBefore = media(kPad).cameraFrames, followerBefore = media(kOtherPad).cameraFrames;

  ASSERT_TRUE(request(kOtherPad, "camera", true));
  ASSERT_TRUE(logged("onCameraChanged apply padCode=GEN00001 isOpen=true"));
  runUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(media(kOtherPad).cameraFrames, followerBefore);
  EXPECT_EQ(media(kPad).cameraFrames, masterBefore);

  ASSERT_TRUE(request(kPad, "camera", true));
  ASSERT_TRUE(logged("onCameraChanged apply padCode=QR0000104 isOpen=true"));
  ASSERT_TRUE(runUntil([&] { return media(kPad).cameraFrames > masterBefore; }));
  EXPECT_EQ(claim().captureOwnerPadCode, "");
  ASSERT_TRUE(request(kPad, "camera", false));
  ASSERT_TRUE(logged("onCameraChanged apply padCode=QR0000104 isOpen=false"));
  const int frames = media(kPad).cameraFrames;
  runUntil([] { return false; }, std::chrono::milliseconds(400));
  // Up to two frames that were already on their way when the capture closed may still arrive. More
  // than that would mean it is still running.
  EXPECT_LE(media(kPad).cameraFrames, frames + 2);
  // GroupControl is one instance for the whole process, so the master has to be cleared for the
  // tests that follow.
  qiracore::GroupControl::instance()->setEventSyncMaster("");
  m->stop2();
  f->stop2();
}

// Asking for 4 channels gives RGBA whatever the file holds. Bytes that cannot be decoded, such as
// a half-written file, give an empty vector, which the screenshot test takes as a sign to try
// again.
std::vector<std::uint8_t> decodePng(const std::string& bytes, int& w, int& h) {
  int channels = 0;
  stbi_uc* data = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                                        &w, &h, &channels, 4);
  std::vector<std::uint8_t> out;
  if (data) out.assign(data, data + static_cast<std::size_t>(w) * h * 4);
  stbi_image_free(data);
  return out;
}

// A file that does not exist yet reads as an empty string, which decodePng in turn gives back as
// no pixels. Polling therefore needs no check for the file first.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(QiracoreSessionMediaTest, ScreenshotToThePcIsThePhonesScreen) {
  const std::filesystem::path folder = AppEnvironment::instance().screenshotDir();
  // The stopped clock gives the same file name on every run. A file left from an earlier run would
  // push the new one to a name ending in _1, and the old picture would be compared instead.
  std::filesystem::remove_all(folder);
  // The phone's picture is held still, because the two screenshots are taken at different moments
  // and must match in every byte. An empty body switches this on, and "on": false below switches
  // it off.
  ASSERT_TRUE(postService(std::string("/_test/phone/") + kPad + "/still", Json::Value(Json::objectValue)));
  RecordingForm window;
  auto s = running(window);
  const std::string name = utils::wideToUtf8(utils::formatTimestampCompact()) + ".png";
  s->screenshot(true);
  int w = 0, h = 0, pw = 0, ph = 0;
  std::vector<std::uint8_t> saved;
  // The file shows before its last byte is written.
  ASSERT_TRUE(runUntil([&] {
    saved = decodePng(readFile(folder / name), w, h);
    return !saved.empty();
  }));
  const auto phone = decodePng(service_->phone(kPad)->screenshotPng(), pw, ph);
  EXPECT_EQ(w, pw);
  EXPECT_EQ(h, ph);
  // Compared inside EXPECT_TRUE, so that a mismatch does not print the pixels of both pictures.
  EXPECT_TRUE(saved == phone);

  const int album = service_->phone(kPad)->albumCount();
  // With false the picture goes to the phone's album and not to the PC, which shows as one more
  // entry there.
  s->screenshot(false);
  EXPECT_TRUE(runUntil([&] { return service_->phone(kPad)->albumCount() == album + 1; }));
  Json::Value off;
  off["on"] = false;
  postService(std::string("/_test/phone/") + kPad + "/still", off);
  s->stop2();
}

// The stopped clock gives both files the same stamp, so the second has to take the suffix _1 and
// leave the first in place.
TEST_F(QiracoreSessionMediaTest, ScreenshotsInOneMillisecondAreBothKept) {
  const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "shots-same-ms";
  std::filesystem::remove_all(folder);
  qiracore::VideoFrame frame(4, 2);
  for (int i = 0; i < frame.size; i += 4) {
    // The frame holds blue 10, green 20, red 30, and the PNG read back must start with 30, 20, 10,
    // 255, so saving has to swap blue and red. At 4 by 2 pixels of 4 bytes, that is 32 bytes in
    // all.
    frame.data[i] = 10, frame.data[i + 1] = 20, frame.data[i + 2] = 30, frame.data[i + 3] = 255;
  }
  // saveScreenshot puts the file name straight after this text, so the closing slash is needed.
  // The folder was removed above and is made by the first save.
  const std::string dir = folder.string() + "/";
  const std::string first = PadControlQir::saveScreenshot(frame, dir);
  const std::string second = PadControlQir::saveScreenshot(frame, dir);
  const std::string stamp = utils::wideToUtf8(utils::formatTimestampCompact());
  EXPECT_EQ(first, dir + stamp + ".png");
  EXPECT_EQ(second, dir + stamp + "_1.png");
  int w = 0, h = 0;
  const auto pixels = decodePng(readFile(first), w, h);
  ASSERT_EQ(pixels.size(), 32u);
  EXPECT_EQ((std::vector<int>{pixels[0], pixels[1], pixels[2], pixels[3]}), (std::vector<int>{30, 20, 10, 255}));
  EXPECT_TRUE(std::filesystem::exists(second));

  // A folder that cannot be made (a file stands in its way) fails with an error line.
  std::ofstream(folder / "blocker") << "x";
  EXPECT_EQ(PadControlQir::saveScreenshot(frame, (folder / "blocker").string() + "/"), "");
  EXPECT_EQ(LogLines::instance().errorCount("PadControlQir::onScreenshot write failed"), 1);
}

}  // namespace
}  // namespace session_test
