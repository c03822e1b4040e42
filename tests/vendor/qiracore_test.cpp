// The Qiracore library against the simulated phones.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/vendor/link/event_loop.h"
#include "platform/vendor/qiracore/qiracore.h"
#include "service/phones/credentials.h"
#include "service/phones/phone_link_server.h"
#include "service/phones/simulated_phone.h"
#include "vendor_test_support.h"

namespace vendor_test {
namespace {

// Every observer call as a line, and what came with it.
class Recorder : public qiracore::SessionObserver, public qiracore::VideoRenderSink {
 public:
  void onWSStatus(const std::string& s) override { add("ws " + s); }
  void onConnected() override { add("connected"); }
  void onDisconnected() override { add("disconnected"); }
  void onClose() override { add("close"); }
  void onRemoteRotation(int w, int h, int r) override {
    add("rotation " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(r));
  }
  void onClipboardMessage(const std::string& t) override { add("clipboard " + t); }
  void onFirstVideoFrame() override { add("first frame"); }
  void onScreenshot(std::shared_ptr<qiracore::VideoFrame> f) override {
    add("screenshot " + std::to_string(f->width) + "x" + std::to_string(f->height));
  }
  // Kept as a value instead of a line, because the test compares the newest delay with a
  // threshold.
  void onNetworkDelay(int ms) override {
    std::lock_guard<std::mutex> hold(lock_);
    lastDelay_ = ms;
  }
  void onIdleTimeout() override { add("idle"); }
  void onError(int code, const std::string&) override { add("error " + std::to_string(code)); }
  void onCameraChanged(bool front, bool open) override {
    add(std::string("camera ") + (front ? "front " : "back ") + (open ? "open" : "close"));
  }
  void onMicrophoneChanged(bool open) override { add(std::string("microphone ") + (open ? "open" : "close")); }
  void onInjectVideoStreamResult(int, int, int, const std::string&) override {}
  void onInjectVideoStats(const std::string&) override {}
  void onVideoCaptureResult(int code, const std::string&) override { add("video capture " + std::to_string(code)); }
  void onAudioCaptureResult(int code, const std::string&) override { add("audio capture " + std::to_string(code)); }
  void onImeInputState(bool, int) override {}
  void onCommandResult(int result, const std::string& content) override {
    add("result " + std::to_string(result) + " " + content);
  }
  // Only the newest frame is held, and sharing it keeps its pixels alive until a check has read
  // them.
  void onFrame(std::shared_ptr<qiracore::VideoFrame> frame) override {
    std::lock_guard<std::mutex> hold(lock_);
    ++frames_;
    last_ = std::move(frame);
  }

  // Searches everything recorded so far, so a line that came before the call counts as well. For
  // the same reason it cannot tell a second occurrence from the first.
  bool waitLine(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return waitUntil([&] {
      std::lock_guard<std::mutex> hold(lock_);
      return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }, timeout);
  }
  // Waits for a delivered frame that passes the check.
  bool waitFrame(const std::function<bool(const qiracore::VideoFrame&)>& check,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    // The check runs with lock_ held, so it must not call back into the recorder, and a callback
    // that needs the lock waits meanwhile. A frame replaced between two looks is never checked, so
    // wait for a lasting state, not a passing one.
    return waitUntil([&] {
      std::lock_guard<std::mutex> hold(lock_);
      return last_ && check(*last_);
    }, timeout);
  }
  int frames() {
    std::lock_guard<std::mutex> hold(lock_);
    return frames_;
  }
  int lastDelay() {
    std::lock_guard<std::mutex> hold(lock_);
    return lastDelay_;
  }

 private:
  void add(std::string line) {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.push_back(std::move(line));
  }
  // Guards the four fields below, which callbacks write while the test's thread reads them.
  std::mutex lock_;
  std::vector<std::string> lines_;
  std::shared_ptr<qiracore::VideoFrame> last_;
  int frames_ = 0;
  // Stays -1 until a delay is reported, so a wait for 150 or more cannot pass by accident.
  int lastDelay_ = -1;
};

class QiracoreTest : public ::testing::Test {
 protected:
  // One service serves the whole suite, so whatever a test changes on a phone stays for the next
  // one unless it is put back.
  static void SetUpTestSuite() { service_ = new LinkService(4, "7", 3); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  // The link address belongs to the engine, which the tests share. Some of them clear it or point
  // it elsewhere, so it is set again before each test.
  void SetUp() override { qiracore::QiracoreEngine::instance()->setLinkAddress("127.0.0.1", service_->linkPort()); }

  // A started client of the pad with the recorder as observer and sink.
  std::unique_ptr<qiracore::PhoneClient> startClient(const std::string& pad, Recorder& r,
                                                     const std::string& token = "",
                                                     std::int64_t user = kUserId) {
    // The caller owns the client, which is given plain pointers to the recorder. Declare the
    // recorder before the client, so that the client is destroyed first.
    std::unique_ptr<qiracore::PhoneClient> client(qiracore::QiracoreEngine::instance()->createPhoneClient());
    // Observer and sink are in place before start, so the earliest callbacks are recorded too.
    client->setSessionObserver(&r);
    client->setVideoSink(&r);
    qiracore::SessionConfig config;
    config.padCode = pad;
    config.userId = qiracoreClientId(user);
    config.token = token;
    config.deviceId = "machine-guid";
    client->start(config);
    return client;
  }
  static LinkService* service_;
};
LinkService* QiracoreTest::service_ = nullptr;

TEST_F(QiracoreTest, NoClientWithoutALinkAddress) {
  qiracore::QiracoreEngine::instance()->setLinkAddress("", 0);
  EXPECT_EQ(qiracore::QiracoreEngine::instance()->createPhoneClient(), nullptr);
}

TEST_F(QiracoreTest, StreamsBgraFramesAndATouchShowsAtItsPointInItsOwnUnits) {
  Recorder r;
  auto client = startClient("GEN00001", r);
  ASSERT_TRUE(r.waitLine("connected"));
  ASSERT_TRUE(r.waitLine("first frame"));
  // Four bytes a pixel without row padding: 720 * 1280 * 4 is 3,686,400 bytes.
  ASSERT_TRUE(r.waitFrame([](const qiracore::VideoFrame& f) {
    return f.width == 720 && f.height == 1280 && f.rotation == 0 && f.size == 720 * 1280 * 4;
  }));
  // Pixels in a 1080 x 1920 touch area: (540, 480) is (360, 320) on the phone.
  client->sendTouch(0, 540, 480, 1080, 1920);
  EXPECT_TRUE(r.waitFrame([](const qiracore::VideoFrame& f) {
    return f.width == 720 && traceAt(f.data.get(), f.width * 4, 360, 320, 0);
  }));
  client->sendTouch(2, 540, 480, 1080, 1920);
  // No wait is needed for the first input: its trace has already been seen in a frame. The second
  // touch may still be on its way, so only the first is compared.
  auto inputs = service_->phone("GEN00001")->inputs();
  ASSERT_GE(inputs.size(), 1u);
  EXPECT_EQ(inputs[0], "touch 0 0:360,320");
  client->stop();
}

TEST_F(QiracoreTest, KeysTextClipboardAndCommandsReachThePhoneAndBack) {
  Recorder r;
  auto client = startClient("GEN00002", r);
  ASSERT_TRUE(r.waitLine("first frame"));
  auto phone = service_->phone("GEN00002");
  client->sendKey(3);
  client->sendKeyAction(0, 24);
  client->sendInputText("abc");
  client->shake();
  client->volumeUp();
  client->sendMouseWheel(0, 10, 20, 720, 1280, -1);
  // The inputs travel over the link, so the list is compared only after all six have arrived.
  ASSERT_TRUE(waitUntil([&] { return phone->inputs().size() >= 6; }));
  // sendKey arrives with action 3, while sendKeyAction passes its own action through. Shake,
  // volume and wheel all arrive as commands 3, 1 and 5. The wheel carries its step of -1 as the
  // argument and the position and area as text; a command without text ends in a space.
  std::vector<std::string> expected = {"key 3 0 3", "key 0 0 24", "text abc", "command 3 0 ",
                                       "command 1 0 ", "command 5 -1 0 10 20 720 1280"};
  EXPECT_EQ(phone->inputs(), expected);

  service_->phones().setClipboard("GEN00002", "from the phone");
  EXPECT_TRUE(r.waitLine("clipboard from the phone"));

  // The argument chooses how the answer comes back: true brings the picture to onScreenshot, false
  // brings only a result line.
  client->screenshot(true);
  EXPECT_TRUE(r.waitLine("screenshot 720x1280"));
  client->screenshot(false);
  EXPECT_TRUE(r.waitLine("result 0 saved to album"));
  client->stop();
}

// The connect runs on the link's loop: a phone link that refuses ends with the connect error, and
// clients waiting for one that never answers keep no thread each.
TEST_F(QiracoreTest, AnUnreachableLinkEndsWithTheConnectErrorAndWaitingClientsKeepNoThread) {
  qiracore::QiracoreEngine::instance()->setLinkAddress("127.0.0.1", refusedPort());
  {
    Recorder r;
    auto client = startClient("GEN00003", r);
    EXPECT_TRUE(r.waitLine("error " + std::to_string(qiracore::kErrorConnect)));
    client->stop();
  }
  // Here, unlike the refused port, the attempt is left hanging, so all ten clients are waiting at
  // the time the threads are counted.
  SilentPort silent;
  qiracore::QiracoreEngine::instance()->setLinkAddress("127.0.0.1", silent.port());
  // Linux lists each thread of the process as an entry of this folder, so counting entries counts
  // threads.
  const auto threads = [] {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  // The shared loop must be running before the first count, or its start would be charged to the
  // clients.
  ASSERT_TRUE(waitUntil([] { return phonelink::EventLoop::shared().started(); }));
  const int before = threads();
  // Created at full size and never grown: a recorder holds a mutex and cannot be moved, and the
  // clients keep its address.
  std::vector<Recorder> recorders(10);
  std::vector<std::unique_ptr<qiracore::PhoneClient>> clients;
  for (Recorder& r : recorders) clients.push_back(startClient("GEN00003", r));
  // Up to three extra threads are tolerated. One thread for each waiting client would add ten and
  // fail.
  EXPECT_LT(threads(), before + 4);
  // The waiting clients end with the same error as the refused one, so a link that stays silent
  // does not leave them hanging.
  for (Recorder& r : recorders) EXPECT_TRUE(r.waitLine("error " + std::to_string(qiracore::kErrorConnect)));
  for (auto& client : clients) client->stop();
}

TEST_F(QiracoreTest, EachRefusalAndSwitchReachesItsCallback) {
  struct Case {
    const char* name;
    std::string pad;
    std::string token;
    std::function<void(service::phones::PhoneLinkServer&, const std::string& pad)> after;  // once streaming
    std::string line;
  };
  using Server = service::phones::PhoneLinkServer;
  // The first two cases are refused at the start and need no action. The others change a phone
  // that is already streaming. A forged token and one that expires in mid-stream end in the same
  // error, 196609.
  const Case cases[] = {
      {"a token nobody issued", "GEN00003", "forged", nullptr, "error 196609"},
      {"another user's pad", kOtherUsersPad, "", nullptr, "error 196615"},
      {"idle", "GEN00003", "",
       [](Server& s, const std::string& pad) { s.idleNow(pad); }, "idle"},
      {"phone off", "GEN00003", "",
       [](Server& s, const std::string& pad) { s.setOff(pad, true); }, "close"},
      {"cut", "GEN00003", "", [](Server& s, const std::string& pad) { s.cutAfter(pad, 100); },
       "disconnected"},
      {"expired token", "GEN00003", "",
       [](Server& s, const std::string& pad) { s.expireTokens(pad); }, "error 196609"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    auto client = startClient(c.pad, r, c.token);
    if (c.after) {
      // The action must hit a running stream. Before the first frame it could turn into a refusal
      // at the start, which is another path.
      ASSERT_TRUE(r.waitLine("first frame"));
      c.after(service_->phones(), c.pad);
    }
    EXPECT_TRUE(r.waitLine(c.line));
    client->stop();
    // GEN00003 serves five of the cases, so a phone left off or with expired tokens would spoil
    // the next one.
    service_->phones().setOff(c.pad, false);
    service_->service().context().store<service::phones::Credentials>().renewPad(c.pad);
  }
}

TEST_F(QiracoreTest, SessionLimitAndSlowLinkReachTheirCallbacks) {
  // Four recorders, one for each client, because the test must know which session was refused.
  Recorder a, b, c, d;
  auto one = startClient("GEN00001", a);
  auto two = startClient("GEN00002", b);
  auto three = startClient("GEN00003", c);
  // All three must be in before the fourth starts. Otherwise the service could see them in another
  // order and refuse one of the first three.
  ASSERT_TRUE(a.waitLine("connected") && b.waitLine("connected") && c.waitLine("connected"));
  auto four = startClient("GEN00004", d);
  EXPECT_TRUE(d.waitLine("error 196613"));

  // The slowdown is applied to a session that is already running, and its client must notice
  // without reconnecting.
  service_->phones().slow("GEN00001", 150, 0);
  EXPECT_TRUE(waitUntil([&] { return a.lastDelay() >= 150; }, std::chrono::seconds(4)));
  // Back to normal, since later tests stream from the same phone.
  service_->phones().slow("GEN00001", 0, 0);
}

TEST_F(QiracoreTest, RotationTurnsTheFramesAndIsReported) {
  Recorder r;
  auto client = startClient("GEN00004", r);
  ASSERT_TRUE(r.waitLine("first frame"));
  service_->phones().rotate("GEN00004", 90);
  // For a phone turned by 90 the observer is told 90, while the frames carry 270; the two add up
  // to a full turn. Width and height are swapped in both.
  EXPECT_TRUE(r.waitLine("rotation 1280x720 90"));
  EXPECT_TRUE(r.waitFrame([](const qiracore::VideoFrame& f) {
    return f.width == 1280 && f.height == 720 && f.rotation == 270;
  }));
  // Turning back checks the other direction and leaves the phone upright for the tests that
  // follow.
  service_->phones().rotate("GEN00004", 0);
  EXPECT_TRUE(r.waitFrame([](const qiracore::VideoFrame& f) { return f.width == 720 && f.rotation == 0; }));
}

TEST_F(QiracoreTest, GeneratedCameraAndMicrophoneArePublishedToThePhone) {
  qiracore::GeneratedCamera camera;
  camera.info = {"Test camera", "cam0"};
  camera.draw = [](std::uint8_t* bgra, int stride, std::int64_t) {
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 320; ++x) {
        // Rows are found through the stride, which may be larger than the 320 * 4 bytes of a row.
        std::uint8_t* p = bgra + y * stride + x * 4;
        p[0] = 40, p[1] = 200, p[2] = 40, p[3] = 255;
      }
    }
  };
  qiracore::GeneratedMicrophone microphone;
  microphone.info = {"Test microphone", "mic0"};
  microphone.fill = [](std::int16_t* s, std::size_t n, std::int64_t first) {
    // The phase comes from the running sample number, so one buffer continues the wave where the
    // last one ended. The amplitude is 12000 / 32768, about 0.37 of full scale, well above the 0.2
    // expected below.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(12000 * std::sin((first + i) * 0.05));
  };
  // Devices are installed on the engine, not on a client, so the end of the test takes them away
  // again.
  qiracore::QiracoreEngine::instance()->installCameras({camera});
  qiracore::QiracoreEngine::instance()->installMicrophones({microphone});

  Recorder r;
  auto client = startClient(kQiracorePad, r);
  ASSERT_TRUE(r.waitLine("first frame"));
  EXPECT_EQ(client->getCameraCount(), 1);
  std::string name, id;
  EXPECT_TRUE(client->getMicrophoneInfo(0, name, id));
  EXPECT_EQ(name, "Test microphone");
  // Index 1 is one past the only microphone and must be refused.
  EXPECT_FALSE(client->getMicrophoneInfo(1, name, id));

  // Argument 1 asks for the back camera to open. The HTTP test of the simulated phones shows the
  // front one as 3, so 1 stands for open and 2 for front.
  service_->phones().request(kQiracorePad, phonelink::Request{phonelink::RequestKind::Camera, 1, {}});
  EXPECT_TRUE(r.waitLine("camera back open"));
  // Each capture is started before its stream is published: stream 0 goes with the camera, stream
  // 1 with the microphone.
  client->startVideoCapture(0);
  client->publishStream(0);
  client->startAudioCapture(0);
  client->publishStream(1);
  EXPECT_TRUE(r.waitLine("video capture 0"));
  auto phone = service_->phone(kQiracorePad);
  EXPECT_TRUE(waitUntil([&] {
    // The colour and the sound have been through lossy coding, so green may be off by up to 30 and
    // the peak only has to pass a floor.
    auto m = phone->media();
    return m.cameraFrames > 3 && m.audioFrames > 3 && std::abs(m.cameraCentre.g - 200) < 30 &&
           m.audioPeak > 0.2f;
  }));
  // No microphone has index 5, and the failure comes through the callback as -1.
  client->startAudioCapture(5);
  EXPECT_TRUE(r.waitLine("audio capture -1"));
  client->stop();
  qiracore::QiracoreEngine::instance()->installCameras({});
  qiracore::QiracoreEngine::instance()->installMicrophones({});
}

TEST_F(QiracoreTest, GroupControlFollowsTheServicesEventSync) {
  Recorder r1, r2, r3;
  auto c1 = startClient("GEN00001", r1);
  auto c2 = startClient("GEN00002", r2);
  auto c3 = startClient("GEN00003", r3);
  ASSERT_TRUE(r1.waitLine("first frame") && r2.waitLine("first frame") && r3.waitLine("first frame"));
  auto* group = qiracore::GroupControl::instance();
  EXPECT_FALSE(group->isEventSync());
  service_->phones().startEventSync({"GEN00001", "GEN00002", "GEN00003"});
  // The client learns of the sync through the link, so its state is polled here and after each
  // later change.
  ASSERT_TRUE(waitUntil([&] { return group->isEventSync(); }));
  // A sync starts without a master; one has to be chosen before any touch is replayed.
  EXPECT_TRUE(group->isEventSyncMasterEmpty());
  group->setEventSyncMaster("GEN00001");
  ASSERT_TRUE(waitUntil([&] { return group->isEventSyncMaster("GEN00001"); }));
  // The touch area equals the screen, so the follower must show the same 100,200.
  c1->sendTouch(0, 100, 200, 720, 1280);
  auto follower = service_->phone("GEN00003");
  EXPECT_TRUE(waitUntil([&] {
    // The phones keep the inputs of earlier tests, so the last entry is compared and not the
    // first.
    auto in = follower->inputs();
    return !in.empty() && in.back() == "touch 0 0:100,200";
  }));
  group->sendInputText("GEN00002", "typed");
  EXPECT_TRUE(waitUntil([&] {
    auto in = service_->phone("GEN00002")->inputs();
    return !in.empty() && in.back() == "text typed";
  }));
  // An empty pad name takes the master away while the sync itself goes on.
  group->setEventSyncMaster("");
  EXPECT_TRUE(waitUntil([&] { return group->isEventSyncMasterEmpty(); }));
  service_->phones().stopEventSync();
  EXPECT_TRUE(waitUntil([&] { return !group->isEventSync(); }));
}

TEST_F(QiracoreTest, ARecordedStreamDecodesIndependently) {
  if (runProgram("command -v ffprobe").empty()) GTEST_SKIP() << "ffprobe is not installed";
  // The process id keeps test runs that share the temporary folder apart.
  auto folder = std::filesystem::temp_directory_path() / ("qiracore-rec-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  qiracore::QiracoreEngine::instance()->recordStreamsTo(folder.string());
  Recorder r;
  auto client = startClient("GEN00004", r);
  ASSERT_TRUE(r.waitLine("first frame"));
  EXPECT_TRUE(waitUntil([&] { return r.frames() >= 50; }, std::chrono::seconds(30)));
  // Stopped before the file is read, so that no more units are being added while ffprobe counts
  // them.
  client->stop();
  qiracore::QiracoreEngine::instance()->recordStreamsTo("");
  std::filesystem::path file;
  // One client was recorded, so the folder is expected to hold a single file.
  for (const auto& e : std::filesystem::directory_iterator(folder)) file = e.path();
  ASSERT_FALSE(file.empty());
  // Prints one line of the form codec,width,height,frames, for example h264,720,1280,57. With
  // -count_frames the last number comes from decoding the file, not from its headers.
  std::string probe = runProgram("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                 "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " +
                                 file.string());
  // Every unit is recorded; a picture that a newer one overtook is not drawn.
  const std::string kPrefix = "h264,720,1280,";
  // rfind with position 0 matches only at the start, so this is a prefix test.
  ASSERT_EQ(probe.rfind(kPrefix, 0), 0u) << probe;
  const int recorded = std::stoi(probe.substr(kPrefix.size()));
  EXPECT_GE(recorded, r.frames());
  EXPECT_GE(recorded, 50);
  // At this log level ffmpeg prints only errors. They go to the error stream, which is joined to
  // the output, so an empty result means that every unit decoded.
  EXPECT_EQ(runProgram("ffmpeg -v error -i " + file.string() + " -f null - 2>&1"), "");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vendor_test
