// What a camera may hand the camera capture (odd sizes, grey and B,G,R,A pictures, nothing for
// a long while), and the media sender initialised again while it runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "capture_test_support.h"
#include "tests/support/deadline.h"
#include "video/cloud_phone_sender.h"

namespace video_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Polls on the test's own thread, so a condition may only read atomics or locked state that the
// capture changes. It is checked before the deadline, so it gets at least one look even with a
// timeout of zero.
bool waitForCapture(const std::function<bool()>& condition, milliseconds timeout = milliseconds(10000)) {
  const auto deadline = test_support::deadlineIn(timeout);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// A camera that reports one size and hands pictures of another size and layout; its reads can
// be held until released, as a camera that stops delivering holds them.
class ScriptedCamera : public CameraSource {
 public:
  // Shared between the test and the camera, which moves into the capturer. The sizes and the type
  // are plain ints and have to be set before capturing starts; holdReads and the atomics may
  // change while it runs.
  struct State {
    int reportedWidth = 640, reportedHeight = 480;
    int frameWidth = 640, frameHeight = 480;
    int frameType = CV_8UC3;
    std::mutex lock;
    std::condition_variable released;
    bool holdReads = false;  // under lock
    std::atomic<int> reads{0};
    std::atomic<int> held{0};  // reads waiting now

    // The flag changes under the lock so that a read between its check and its wait cannot miss
    // the change.
    void hold(bool on) {
      {
        std::lock_guard<std::mutex> guard(lock);
        holdReads = on;
      }
      released.notify_all();
    }
  };
  explicit ScriptedCamera(std::shared_ptr<State> state) : state_(std::move(state)) {}

  bool open(int) override { return opened_ = true; }
  bool isOpened() const override { return opened_; }
  bool set(int, double) override { return true; }
  // Answers with the reported size even when the pictures have another, which is how a case makes
  // the two disagree.
  double get(int property) const override {
    if (property == cv::CAP_PROP_FRAME_WIDTH) return state_->reportedWidth;
    if (property == cv::CAP_PROP_FRAME_HEIGHT) return state_->reportedHeight;
    if (property == cv::CAP_PROP_FPS) return 30;
    return 0;
  }
  bool read(CameraFrame& frame) override {
    ++state_->reads;
    {
      std::unique_lock<std::mutex> guard(state_->lock);
      // Raised and lowered under the lock that hold() takes. Once hold(true) has returned, a count
      // of 1 therefore means a read that is really stuck, not one passing through.
      ++state_->held;
      state_->released.wait(guard, [this] { return !state_->holdReads; });
      --state_->held;
    }
    // The frame only points into this picture, so it is kept in a member to outlive the return.
    // The next read replaces it, which ends the life of the earlier frame's data.
    picture_ = cv::Mat(state_->frameHeight, state_->frameWidth, state_->frameType, cv::Scalar::all(128));
    frame = {picture_.data, picture_.cols, picture_.rows, picture_.channels(), picture_.step};
    return true;
  }
  void release() override { opened_ = false; }

 private:
  std::shared_ptr<State> state_;
  bool opened_ = false;
  cv::Mat picture_;
};

// Counts the key and other pictures a sink receives.
struct Pictures {
  std::atomic<int> count{0};
  std::atomic<bool> afterStop{false};
  std::atomic<bool> stopped{false};
  // The sink keeps a pointer to this object, so the capturer has to be stopped before the object
  // goes out of scope.
  CameraCapturer::Sink sink() {
    return [this](int kind, const char*, int) {
      if (stopped) afterStop = true;
      // Kinds 0 and 1 are the parameter sets and do not count as pictures.
      if (kind >= 2) ++count;
    };
  }
};

TEST(CameraFrames, OddSizesGreyAndFourChannelPicturesAreEncoded) {
  struct Case {
    const char* name;
    int reportedWidth, reportedHeight, frameWidth, frameHeight, frameType;
  };
  // Every case asks init for 640x480. Odd sides matter because 4:2:0 video halves both sides for
  // its colour planes, and 641 or 251 does not halve evenly.
  const Case cases[] = {
      {"odd camera size", 641, 481, 641, 481, CV_8UC3},
      {"odd pictures of an even camera", 640, 480, 333, 251, CV_8UC3},
      {"grey pictures", 640, 480, 640, 480, CV_8UC1},
      {"odd grey pictures", 321, 241, 321, 241, CV_8UC1},
      {"B,G,R,A pictures", 640, 480, 640, 480, CV_8UC4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = std::make_shared<ScriptedCamera::State>();
    state->reportedWidth = c.reportedWidth;
    state->reportedHeight = c.reportedHeight;
    state->frameWidth = c.frameWidth;
    state->frameHeight = c.frameHeight;
    state->frameType = c.frameType;
    CameraCapturer capturer(std::make_unique<ScriptedCamera>(state));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(capturer.init(0, 640, 480, 30, 1000000)) << capturer.getLastError();
    testing::internal::GetCapturedStdout();
    Pictures pictures;
    ASSERT_TRUE(capturer.start(pictures.sink()));
    // An EXPECT rather than an ASSERT, so a case that times out still reaches the stop below while
    // its pictures object exists.
    EXPECT_TRUE(waitForCapture([&] { return pictures.count >= 5; })) << capturer.getLastError();
    capturer.stop();
  }
}

TEST(CameraFrames, StopDoesNotWaitForAStalledReadAndNothingIsDeliveredAfterIt) {
  auto state = std::make_shared<ScriptedCamera::State>();
  CameraCapturer capturer(std::make_unique<ScriptedCamera>(state));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(capturer.init(0, 640, 480, 30, 1000000));
  testing::internal::GetCapturedStdout();
  Pictures pictures;
  ASSERT_TRUE(capturer.start(pictures.sink()));
  // Waiting for two pictures first puts the stall in the middle of a running capture, not in its
  // start.
  ASSERT_TRUE(waitForCapture([&] { return pictures.count >= 2; }));
  state->hold(true);
  ASSERT_TRUE(waitForCapture([&] { return state->held.load() == 1; }));

  const auto start = Clock::now();
  capturer.stop();
  // Set only after stop has returned, so a delivery still finishing inside stop is allowed and a
  // later one is caught by the sink.
  pictures.stopped = true;
  // The read is still held here, so a stop that waited for it would never return, let alone within
  // the limit.
  EXPECT_LT(Clock::now() - start, test_support::stretched(milliseconds(100)));

  // The read returns later; its picture goes nowhere, and the camera starts again afterwards.
  state->hold(false);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(capturer.init(0, 640, 480, 30, 1000000));
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(pictures.afterStop.load());
  // A second counter, so that pictures from the first run cannot satisfy the wait for the
  // restarted one.
  Pictures again;
  ASSERT_TRUE(capturer.start(again.sink()));
  EXPECT_TRUE(waitForCapture([&] { return again.count >= 2; }));
  capturer.stop();
}

class NullSender : public IDataSender {
 public:
  int sendAudioData(int, const char*, int) override { return 0; }
  int sendVideoData(int, const char*, int) override {
    ++video;
    return 0;
  }
  std::atomic<int> video{0};
};

TEST(CameraFrames, SenderInitialisedAgainWhileRunningStartsAgain) {
  auto tone = std::make_shared<ToneInput::State>();
  auto camera = std::make_shared<ScriptedCamera::State>();
  testing::internal::CaptureStdout();
  ::CloudPhoneSender sender(std::make_unique<ToneInput>(tone), std::make_unique<ScriptedCamera>(camera));
  NullSender external;
  sender.setExternalSender(&external);
  ASSERT_TRUE(sender.init(0, 640, 480, 44100, 2)) << sender.getLastError();
  ASSERT_TRUE(sender.start()) << sender.getLastError();
  // More than three deliveries cannot be parameter sets alone, so pictures are flowing when init
  // is called again.
  ASSERT_TRUE(waitForCapture([&] { return external.video > 3; }));
  // No stop comes before this init. A start while running is refused, so the start below succeeds
  // only if init has ended the first run.
  ASSERT_TRUE(sender.init(0, 640, 480, 44100, 2)) << sender.getLastError();
  EXPECT_TRUE(sender.start()) << sender.getLastError();
  // Taken after the restart: with 5 deliveries so far the wait needs 9. At most two of those four
  // can be parameter sets, so new pictures must arrive too.
  const int before = external.video;
  EXPECT_TRUE(waitForCapture([&] { return external.video > before + 3; }));
  sender.stop();
  testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace video_test
