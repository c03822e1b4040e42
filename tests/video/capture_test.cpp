// Microphone and camera capture and the local media sender, over a tone and a clip: what the
// phone receives, in which order, and that stopping never waits for ever.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <unistd.h>

#include "capture_test_support.h"
#include "platform/vendor/baidu/sw_player.h"
#include "service/phones/simulated_phone.h"
#include "tests/support/deadline.h"
#include "vendor_test_support.h"
#include "platform/vendor/link/aac.h"
#include "video/cloud_phone_sender.h"

namespace video_test {
namespace {

// Every delivery of one sink, copied.
class Deliveries {
 public:
  // Copies by length, not up to a zero byte, since encoded data is full of zeros. The lock is
  // needed because deliveries arrive while the test reads.
  void add(int kind, const char* data, int length) {
    std::lock_guard<std::mutex> hold(lock_);
    items_.push_back({kind, std::string(data, static_cast<std::size_t>(length))});
  }
  // Returns a copy, so a test can walk the list while further deliveries are being added.
  std::vector<std::pair<int, std::string>> items() const {
    std::lock_guard<std::mutex> hold(lock_);
    return items_;
  }
  std::size_t size() const {
    std::lock_guard<std::mutex> hold(lock_);
    return items_.size();
  }
  // The sink points at this object, which therefore has to outlive the capture it is given to.
  auto sink() {
    return [this](int kind, const char* data, int length) { add(kind, data, length); };
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::pair<int, std::string>> items_;
};

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000) {
  const auto deadline = test_support::deadlineIn(std::chrono::milliseconds(timeoutMs));
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return condition();
}

std::string hex(const std::string& bytes) {
  std::string out;
  char buffer[4];
  // Read as unsigned char because a signed 0xFF would widen to a negative int and print as
  // FFFFFFFF, which the buffer of two digits, a space and the end mark would cut off.
  for (unsigned char c : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X ", c);
    out += buffer;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// The process id keeps test processes running at the same time from writing each other's files.
std::filesystem::path tempFile(const std::string& name) {
  return std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
}

TEST(AudioCapturer, AdtsHeaderDescribesRateChannelsAndLargestFrame) {
  struct Case {
    int rate, channels;
    unsigned maxBytes;
    const char* bytes;
  };
  // The length field holds the largest frame plus the 7 header bytes. For 1536 that is 1543: its
  // upper bits, 1543 / 8 = 192, give C0, and the remainder 7 fills the top three bits of the next
  // byte, giving FF. For mono, 768 + 7 = 775 gives 96, or 60 in hex. The third byte holds the rate
  // index, 4 for 44100 (50) and 3 for 48000 (4C); the fourth starts with the channel count, 80 for
  // two and 40 for one.
  const Case cases[] = {{44100, 2, 1536, "FF F1 50 80 C0 FF FC"},
                        {44100, 1, 768, "FF F1 50 40 60 FF FC"},
                        {48000, 2, 1536, "FF F1 4C 80 C0 FF FC"}};
  for (const Case& c : cases) {
    std::uint8_t header[7];
    AudioCapturer::buildAdtsHeader(c.rate, c.channels, c.maxBytes, header);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(header), 7)), c.bytes) << c.rate << " " << c.channels;
  }
}

TEST(AudioCapturer, FailuresLeaveTheirTexts) {
  auto state = std::make_shared<ToneInput::State>();
  {
    // The inner scope destroys the capturer before the counts below are compared, so its own
    // clean-up is included in them.
    AudioCapturer capturer(std::make_unique<ToneInput>(state));
    Deliveries d;
    EXPECT_FALSE(capturer.start(d.sink()));
    EXPECT_EQ(capturer.getLastError(), "音频采集器未初始化");
    EXPECT_FALSE(capturer.init(44100, 0, 128000));
    EXPECT_EQ(capturer.getLastError(), "FAAC编码器打开失败");
    // 12345 is not one of the AAC sample rates, so the encoder opens but refuses its
    // configuration.
    EXPECT_FALSE(capturer.init(12345, 2, 128000));
    EXPECT_EQ(capturer.getLastError(), "设置FAAC配置失败");
    state->failInitialize = -9999;
    EXPECT_FALSE(capturer.init(44100, 2, 128000));
    EXPECT_EQ(capturer.getLastError(), "PortAudio初始化失败: Test input failure");
    state->failInitialize = 0;

    // This one init serves all the starts below: a start that fails must leave the capturer ready
    // to be started again once the cause is gone.
    ASSERT_TRUE(capturer.init(44100, 2, 128000));
    state->noDevice = true;
    EXPECT_FALSE(capturer.start(d.sink()));
    EXPECT_EQ(capturer.getLastError(), "没有找到默认音频输入设备");
    state->noDevice = false;
    state->failOpen = -9998;
    EXPECT_FALSE(capturer.start(d.sink()));
    EXPECT_EQ(capturer.getLastError(), "打开音频流失败: Test input failure");
    state->failOpen = 0;
    state->failStart = -9997;
    EXPECT_FALSE(capturer.start(d.sink()));
    EXPECT_EQ(capturer.getLastError(), "启动音频流失败: Test input failure");
    state->failStart = 0;
    ASSERT_TRUE(capturer.start(d.sink()));
    // The refused second start must not end the first, because the init below is meant to meet a
    // running capture.
    EXPECT_FALSE(capturer.start(d.sink()));
    EXPECT_EQ(capturer.getLastError(), "音频采集器已经在运行");
    // A repeated init while running stops first and starts the library afresh.
    EXPECT_TRUE(capturer.init(44100, 2, 128000));
  }
  // Equal counts mean that every start of the input library was paired with its shutdown, on the
  // failing paths and the repeated init as well.
  EXPECT_EQ(state->initialized.load(), state->terminated.load());
}

TEST(AudioCapturer, HeaderComesFirstAndAStopDuringCallbacksReturns) {
  auto state = std::make_shared<ToneInput::State>();
  state->callbackDelayMs = 3;
  AudioCapturer capturer(std::make_unique<ToneInput>(state));
  ASSERT_TRUE(capturer.init(44100, 2, 128000));
  // All rounds share the init above, so start and stop must be repeatable without another one, and
  // each round has to begin with its own header.
  for (int round = 0; round < 3; ++round) {
    Deliveries d;
    ASSERT_TRUE(capturer.start(d.sink()));
    ASSERT_TRUE(waitFor([&] { return d.size() > 5; }));
    capturer.stop();
    // Taken once stop has returned; a callback still running after that would make the list grow
    // during the sleep.
    const std::size_t atStop = d.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(d.size(), atStop);  // nothing after stop returned
    auto items = d.items();
    EXPECT_EQ(items[0].first, 0);
    EXPECT_EQ(hex(items[0].second), "FF F1 50 80 C0 FF FC");
    for (std::size_t i = 1; i < items.size(); ++i) {
      EXPECT_EQ(items[i].first, 1);
      // 1536 bytes is the largest stereo frame, 768 for each channel, the same limit the header
      // announces.
      EXPECT_LE(items[i].second.size(), 1536u);
    }
  }
}

TEST(AudioCapturer, ToneFramesDecodeAsAacLcStereo) {
  auto state = std::make_shared<ToneInput::State>();
  AudioCapturer capturer(std::make_unique<ToneInput>(state));
  ASSERT_TRUE(capturer.init(44100, 2, 128000));
  Deliveries d;
  ASSERT_TRUE(capturer.start(d.sink()));
  // The header and at least 80 frames. An AAC-LC frame holds 1024 samples, so 80 of them are about
  // 1.9 seconds of sound at 44100 Hz.
  ASSERT_TRUE(waitFor([&] { return d.size() > 80; }));
  capturer.stop();
  auto items = d.items();
  const std::filesystem::path file = tempFile("tone.aac");
  {
    // The braces close the file, so all of it is written before ffprobe opens it.
    std::ofstream out(file, std::ios::binary);
    // Starts at 1 because item 0 is the stream header. The frames come without headers, and an
    // ADTS header gives the length of its own frame, so each frame gets one built from the stream
    // header and its size.
    for (std::size_t i = 1; i < items.size(); ++i) {
      out << phonelink::adtsHeaderFor(items[0].second, items[i].second.size()) << items[i].second;
    }
  }
  const std::string probe = runCommand(
      "ffprobe -v error -show_entries stream=codec_name,profile,sample_rate,channels -of default=nw=1 '" +
      file.string() + "'");
  EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
  EXPECT_NE(probe.find("profile=LC"), std::string::npos) << probe;
  EXPECT_NE(probe.find("sample_rate=44100"), std::string::npos) << probe;
  EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
  // The error output is joined to the normal output so that runCommand returns it; an empty text
  // means that the decoder had nothing to complain about.
  const std::string errors = runCommand("ffmpeg -v error -i '" + file.string() + "' -f null - 2>&1");
  EXPECT_EQ(errors, "");
  std::filesystem::remove(file);
}

// A camera's NAL units: start code, then the unit's type in the low five bits.
int nalType(const std::string& unit) {
  // The length 4 is given because the literal begins with zeros and would otherwise make an empty
  // string. Anything without the four-byte code is taken to have the three-byte one; hasStartCode
  // is the check for that. For 00 00 00 01 67 the type is 0x67 & 0x1F = 7, a sequence parameter
  // set.
  std::size_t at = unit.compare(0, 4, std::string("\0\0\0\1", 4)) == 0 ? 4 : 3;
  return unit.size() > at ? unit[at] & 0x1F : -1;
}
// A slice that starts a picture: its first macroblock is 0, coded as the single bit 1.
bool startsPicture(const std::string& unit) {
  std::size_t at = unit.compare(0, 4, std::string("\0\0\0\1", 4)) == 0 ? 4 : 3;
  const int type = nalType(unit);
  // Types 1 and 5 are the slices of ordinary and key pictures. The first macroblock number comes
  // right after the type byte, so the single bit 1 is the top bit of the next byte.
  return (type == 1 || type == 5) && unit.size() > at + 1 && (static_cast<unsigned char>(unit[at + 1]) & 0x80);
}
int pictures(const std::vector<std::pair<int, std::string>>& items) {
  int count = 0;
  // Counts only the slices that begin a picture, so a picture cut into several slices counts once.
  for (const auto& item : items) count += startsPicture(item.second);
  return count;
}
bool hasStartCode(const std::string& unit) {
  return unit.compare(0, 4, std::string("\0\0\0\1", 4)) == 0 || unit.compare(0, 3, std::string("\0\0\1", 3)) == 0;
}

TEST(CameraCapturer, ClipBecomesConstrainedBaselineWithParameterSetsFirst) {
  auto state = std::make_shared<ClipCamera::State>();
  CameraCapturer capturer(std::make_unique<ClipCamera>(state));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(capturer.init(0, 1280, 720, 30, 2000000)) << capturer.getLastError();
  const std::string printed = testing::internal::GetCapturedStdout();
  // The test asks for 1280x720 at 30, and init must settle for what the clip camera offers and say
  // so.
  EXPECT_NE(printed.find("调整视频分辨率为: 640x480"), std::string::npos) << printed;
  EXPECT_NE(printed.find("调整帧率为: 25"), std::string::npos) << printed;
  Deliveries d;
  ASSERT_TRUE(capturer.start(d.sink()));
  // More than 70 pictures go past the limit of 60 checked below, so the run must contain a second
  // key picture for the check to pass.
  ASSERT_TRUE(waitFor([&] { return pictures(d.items()) > 70; }, 20000));
  capturer.stop();
  auto items = d.items();
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(items[0].first, 0);
  EXPECT_EQ(items[1].first, 1);
  EXPECT_EQ(items[2].first, 2);
  int sinceKey = 0, longestRun = 0;
  // Delivery kind to NAL type: 0 is the sequence parameter set, 1 the picture parameter set, 2 a
  // key picture and 3 any other. A kind outside the table makes at() throw, which fails the test.
  const std::map<int, int> typeOfKind{{0, 7}, {1, 8}, {2, 5}, {3, 1}};
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_TRUE(hasStartCode(items[i].second)) << i;
    EXPECT_EQ(nalType(items[i].second), typeOfKind.at(items[i].first)) << i;
    // The parameter sets come once, at the start; from the fourth delivery on only pictures may
    // follow.
    if (i >= 3) {
      EXPECT_GE(items[i].first, 2) << i;
    }
    if (startsPicture(items[i].second)) {
      // A key picture resets the run. With keys at pictures 0 and 60, picture 59 brings the run to
      // 59, the largest value that passes; one more ordinary picture would make it 60 and fail.
      sinceKey = items[i].first == 2 ? 0 : sinceKey + 1;
      longestRun = std::max(longestRun, sinceKey);
    }
  }
  EXPECT_LT(longestRun, 60);  // a key picture at least every 60 pictures
  const std::filesystem::path file = tempFile("camera.h264");
  {
    std::ofstream out(file, std::ios::binary);
    // Each unit already carries its start code, so the units written one after another are a
    // playable H.264 stream.
    for (auto& item : items) out << item.second;
  }
  const std::string probe = runCommand(
      "ffprobe -v error -show_entries stream=codec_name,profile,width,height,has_b_frames -of default=nw=1 '" +
      file.string() + "'");
  EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
  EXPECT_NE(probe.find("profile=Constrained Baseline"), std::string::npos) << probe;
  EXPECT_NE(probe.find("width=640"), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=480"), std::string::npos) << probe;
  // Without B pictures the phone can show each picture as soon as it is decoded, with no
  // reordering.
  EXPECT_NE(probe.find("has_b_frames=0"), std::string::npos) << probe;
  std::filesystem::remove(file);
}

TEST(CameraCapturer, FramesOfAnotherSizeAreScaledNotOverread) {
  auto state = std::make_shared<ClipCamera::State>();
  state->scaleTo = 320;
  CameraCapturer capturer(std::make_unique<ClipCamera>(state));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(capturer.init(0, 640, 480, 30, 2000000));
  testing::internal::GetCapturedStdout();
  Deliveries d;
  ASSERT_TRUE(capturer.start(d.sink()));
  ASSERT_TRUE(waitFor([&] { return d.size() > 10; }));
  capturer.stop();
  // Index 2 exists because the wait asked for more than ten deliveries; the first picture after
  // the two parameter sets must be a key picture.
  EXPECT_EQ(d.items()[2].first, 2);
}

TEST(CameraCapturer, FailuresLeaveTheirTexts) {
  auto state = std::make_shared<ClipCamera::State>();
  CameraCapturer capturer(std::make_unique<ClipCamera>(state));
  Deliveries d;
  EXPECT_FALSE(capturer.start(d.sink()));
  EXPECT_EQ(capturer.getLastError(), "视频采集器未初始化");
  state->failOpen = true;
  // A failed open must not spoil the capturer: the same object is initialised and started further
  // down.
  EXPECT_FALSE(capturer.init(3, 640, 480, 30, 2000000));
  EXPECT_EQ(capturer.getLastError(), "无法打开摄像头设备");
  state->failOpen = false;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(capturer.init(0, 640, 480, 30, 2000000));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(capturer.start(d.sink()));
  EXPECT_FALSE(capturer.start(d.sink()));
  EXPECT_EQ(capturer.getLastError(), "视频采集器已经在运行");
  capturer.stop();
  // The second stop finds nothing running and has to return all the same.
  capturer.stop();
}

// An external sender that records, and can refuse one delivery or dawdle over each.
class RecordingSender : public IDataSender {
 public:
  int sendAudioData(int kind, const char* data, int length) override { return take("a", kind, data, length); }
  int sendVideoData(int kind, const char* data, int length) override { return take("v", kind, data, length); }
  std::vector<std::string> kinds() const {
    std::lock_guard<std::mutex> hold(lock_);
    return kinds_;
  }
  std::atomic<int> refuseNext{0};
  std::atomic<int> delayMs{0};

 private:
  int take(const char* what, int kind, const char*, int) {
    // Sleeps before taking the lock, so a slow delivery does not block kinds() in the test thread.
    if (int delay = delayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::lock_guard<std::mutex> hold(lock_);
    // Written as stream and kind, so "a0" is the audio header and "v2" a key picture.
    kinds_.push_back(std::string(what) + std::to_string(kind));
    // Hands out the refusal and clears it in one step, so exactly one delivery gets it even when
    // sound and picture arrive together.
    return refuseNext.exchange(0);
  }
  mutable std::mutex lock_;
  std::vector<std::string> kinds_;
};

// The fixture has the name of the class it tests, so the real sender has to be written with a
// leading :: inside it.
class CloudPhoneSender : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    sender_ = std::make_unique<::CloudPhoneSender>(std::make_unique<ToneInput>(tone_),
                                                 std::make_unique<ClipCamera>(camera_));
  }
  void TearDown() override {
    // Destroyed before the capture of stdout ends, so what the sender prints while shutting down
    // is swallowed as well, and while the external sender it points to still exists.
    sender_.reset();
    testing::internal::GetCapturedStdout();
  }
  std::size_t count(const std::string& kind) {
    auto all = external_.kinds();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), kind));
  }

  std::shared_ptr<ToneInput::State> tone_ = std::make_shared<ToneInput::State>();
  std::shared_ptr<ClipCamera::State> camera_ = std::make_shared<ClipCamera::State>();
  RecordingSender external_;
  std::unique_ptr<::CloudPhoneSender> sender_;
};

TEST_F(CloudPhoneSender, StartNeedsAnExternalSenderAndAnInit) {
  // Neither the external sender nor the init has been given, and the text shows that the external
  // sender is checked first.
  EXPECT_FALSE(sender_->start());
  EXPECT_EQ(sender_->getLastError(), "未设置外部发送器，请先调用setExternalSender");
  sender_->setExternalSender(&external_);
  EXPECT_FALSE(sender_->start());
  // The sender puts its own prefix before the capturer's text, so the message names both the
  // failed step and its cause.
  EXPECT_EQ(sender_->getLastError(), "启动音频采集失败: 音频采集器未初始化");
  camera_->failOpen = true;
  EXPECT_FALSE(sender_->init(0, 1280, 720, 44100, 2));
  EXPECT_EQ(sender_->getLastError(), "视频采集器初始化失败: 无法打开摄像头设备");
  EXPECT_TRUE(external_.kinds().empty());
}

TEST_F(CloudPhoneSender, HeaderReachesThePhoneBeforeTheFirstFrameAndNothingAfterStop) {
  sender_->setExternalSender(&external_);
  ASSERT_TRUE(sender_->init(0, 1280, 720, 44100, 2));
  ASSERT_TRUE(sender_->start());
  EXPECT_FALSE(sender_->start());
  EXPECT_EQ(sender_->getLastError(), "发送器已经在运行");
  ASSERT_TRUE(waitFor([&] { return count("a1") > 3 && count("v2") > 0; }));
  sender_->stop();
  auto kinds = external_.kinds();
  std::vector<std::string> audio;
  // Sound and picture come from separate captures and may mix in any order, so only the order
  // within the audio is checked.
  for (auto& k : kinds) {
    if (k[0] == 'a') audio.push_back(k);
  }
  ASSERT_FALSE(audio.empty());
  EXPECT_EQ(audio[0], "a0");
  const std::size_t atStop = kinds.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(external_.kinds().size(), atStop);

  // Switched on again: the parameter sets and the stream header come again.
  ASSERT_TRUE(sender_->init(0, 1280, 720, 44100, 2));
  ASSERT_TRUE(sender_->start());
  // The recorder is not cleared between the runs, so exactly 2 of each means one set of headers
  // for each start.
  ASSERT_TRUE(waitFor([&] { return count("v0") == 2 && count("v1") == 2 && count("a0") == 2; }));
  sender_->stop();
}

TEST_F(CloudPhoneSender, RefusedDeliveryIsReportedAndTheNextOnesGoOn) {
  sender_->setExternalSender(&external_);
  ASSERT_TRUE(sender_->init(0, 1280, 720, 44100, 2));
  // Set before the start, so the very first delivery uses it up. The microphone is started before
  // the camera, which is why the expected text names the audio.
  external_.refuseNext = -1;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(sender_->start());
  // The audio frames counted here come after the refused delivery, which shows that one refusal
  // does not end the stream.
  ASSERT_TRUE(waitFor([&] { return count("a1") > 3; }));
  sender_->stop();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("外部发送器音频发送失败，错误码: -1"), std::string::npos) << errors;
}

TEST_F(CloudPhoneSender, CameraThatCannotStartStopsTheMicrophoneAgain) {
  sender_->setExternalSender(&external_);
  ASSERT_TRUE(sender_->init(0, 1280, 720, 44100, 2));
  // Set after a successful init, so the failure shows up only in start, when the microphone is
  // already running.
  camera_->unplugged = true;
  EXPECT_FALSE(sender_->start());
  EXPECT_EQ(sender_->getLastError(), "启动视频采集失败: 视频采集器未初始化");
  // The failed start has returned, so the microphone must be silent by now; a count that grows
  // during the sleep would mean that it was left on.
  const int callbacks = tone_->callbacks.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(tone_->callbacks.load(), callbacks);  // the microphone stopped
  sender_->stop();  // not running: nothing to do
}

TEST_F(CloudPhoneSender, StopWhileDeliveriesAreUnderWayReturns) {
  sender_->setExternalSender(&external_);
  ASSERT_TRUE(sender_->init(0, 1280, 720, 44100, 2));
  // Slow deliveries make it likely that stop arrives while one is still inside the external
  // sender.
  external_.delayMs = 15;
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(sender_->start());
    // The records add up over the rounds, so the mark rises with them: more than 5, then 10, then
    // 15.
    ASSERT_TRUE(waitFor([&] { return external_.kinds().size() > static_cast<std::size_t>(5 * (round + 1)); }));
    sender_->stop();
    const std::size_t atStop = external_.kinds().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(external_.kinds().size(), atStop);
  }
}

class ConnectedListener : public SWDataSourceListener {
 public:
  void onReconnecting(int) override {}
  void onConnected() override { connected = true; }
  void onDisconnected(int, int) override {}
  void onDisconnected(int) override {}
  void onNetworkDelay(const char*) override {}
  void onControlVideo(int, int) override {}
  void onPadMessage(const char*, int) override {}
  void onVideoQualityChange(const char*) override {}
  // Atomic because the test polls it while the player's callbacks set it.
  std::atomic<bool> connected{false};
};

// What the Baidu phone window does with the sender's data: hand it to its session's data source.
class DataSourceSender : public IDataSender {
 public:
  explicit DataSourceSender(std::shared_ptr<SWDataSource> source) : source_(std::move(source)) {}
  int sendAudioData(int kind, const char* data, int length) override {
    // Empty data is refused with -1. The 0 below only says that the data was handed to the source,
    // not that it reached the phone.
    if (!data || length <= 0) return -1;
    source_->sendAudio(kind, data, length);
    return 0;
  }
  int sendVideoData(int kind, const char* data, int length) override {
    if (!data || length <= 0) return -1;
    source_->sendVideo(kind, data, length);
    return 0;
  }

 private:
  std::shared_ptr<SWDataSource> source_;
};

// End to end: through the Baidu player library's data source to a simulated Baidu phone, which
// decodes the sound and shows the camera picture.
TEST_F(CloudPhoneSender, SoundAndCameraReachASimulatedBaiduPhone) {
  vendor_test::LinkService link;
  ConnectedListener listener;
  auto player = std::make_shared<SWPlayer>();
  // The source needs the player's id, so the player is made first and the two are joined
  // afterwards.
  auto source = std::make_shared<SWDataSource>(player->getId(), &listener);
  player->setDataSource(source);
  source->setLoginParams("127.0.0.1", static_cast<std::uint16_t>(link.linkPort()), 10001,
                         link.baiduSession(vendor_test::kUserId, vendor_test::kBaiduPad), vendor_test::kBaiduPad, 0);
  source->setPlayParams("", -1, 0, 0, 0, 0, 0, 40, -1, -1, 0, 2, 0);
  player->start();
  // Media is sent only once the session is connected, so the counts below do not depend on how
  // long the login takes.
  ASSERT_TRUE(vendor_test::waitUntil([&] { return listener.connected.load(); }, std::chrono::seconds(10)));

  // This sender is local while sender_ belongs to the fixture and outlives it, so sender_ must be
  // stopped before the test returns.
  DataSourceSender external(source);
  sender_->setExternalSender(&external);
  ASSERT_TRUE(sender_->init(0, 1280, 720, 44100, 2)) << sender_->getLastError();
  ASSERT_TRUE(sender_->start()) << sender_->getLastError();
  auto phone = link.phone(vendor_test::kBaiduPad);
  EXPECT_TRUE(vendor_test::waitUntil([&] {
    const auto media = phone->media();
    // Both streams have to arrive in the same run; sound without picture, or the reverse, does not
    // pass.
    return media.audioFrames > 20 && media.cameraFrames > 10;
  }, std::chrono::seconds(20)));
  sender_->stop();
  // A peak above 0.1 tells the decoded tone from silence, which a count of frames alone could not
  // do.
  EXPECT_GT(phone->media().audioPeak, 0.1f);    // the tone, decoded
  EXPECT_GT(phone->snapshot().cameraWidth, 0);  // the clip on the phone's screen
  player->stop();
}

}  // namespace
}  // namespace video_test
