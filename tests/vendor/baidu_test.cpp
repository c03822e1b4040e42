// The Baidu player library against the simulated phones, with connection data from the
// service's token route.
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "platform/vendor/baidu/sw_player.h"
#include "platform/vendor/link/aac.h"
#include "service/phones/phone_link_server.h"
#include "service/phones/simulated_phone.h"
#include "vendor_test_support.h"

namespace vendor_test {
namespace {

// Port 0 means that the token route gave no address; startFlow tests for it.
struct Token {
  std::string sessionId;
  std::string ip;
  int port = 0;
};

// "/pcPadManage/getSingleToken" for one pad, signed in as the fixture's first account.
Token singleToken(service::Service& svc, const std::string& pad) {
  httplib::SSLClient client("127.0.0.1", svc.port());
  client.set_ca_cert_path((service::certDir() / "ca.pem").c_str());
  client.enable_server_certificate_verification(true);
  auto res = client.Post("/quenvar/api/pcPadManage/getSingleToken",
                         {{"userId", "10001"}, {"token", "tok-10001-a1b2c3"}},
                         "{\"instanceCodeList\":[\"" + pad + "\"]}", "application/json");
  Token token;
  // Without a reply the token keeps port 0, the same sign as an item without connection data.
  if (!res) return token;
  Json::Value reply;
  Json::Reader().parse(res->body, reply);
  const Json::Value& item = reply["data"][0];
  // Members absent from the item read as null in JsonCpp, which converts to an empty text and to
  // port 0 rather than failing.
  token.sessionId = item["sessionId"].asString();
  token.ip = item["controlList"][0]["controlInfoList"][0]["controlIp"].asString();
  token.port = item["controlList"][0]["controlInfoList"][0]["controlPort"].asInt();
  return token;
}

// Turns the library's callbacks into lines of text that a test can wait for or count. The lock is
// needed because callbacks add lines while the test thread reads them.
class Listener : public SWDataSourceListener {
 public:
  void onReconnecting(int n) override { add("reconnecting " + std::to_string(n)); }
  void onConnected() override { add("connected"); }
  void onDisconnected(int code, int) override { add("disconnected " + std::to_string(code)); }
  // Both overloads write the same line, so a test need not know which one the library calls; the
  // second number of the other overload is dropped.
  void onDisconnected(int code) override { add("disconnected " + std::to_string(code)); }
  void onNetworkDelay(const char* json) override { add(std::string("delay ") + json); }
  void onControlVideo(int, int) override { add("control video"); }
  void onPadMessage(const char* data, int length) override { add("clipboard " + std::string(data, length)); }
  void onVideoQualityChange(const char*) override {}

  // Looks through the lines from the start, so one that came before the call counts too. It
  // matches a prefix: after a reconnect, "connected" is satisfied by the first connection, and a
  // test for the second has to use count, which compares whole lines.
  bool wait(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return waitUntil([&] {
      // Taken anew for each look and not across the wait, or the callbacks could not add the line
      // that is awaited.
      std::lock_guard<std::mutex> hold(lock_);
      for (const auto& l : lines_) {
        if (l.rfind(prefix, 0) == 0) return true;
      }
      return false;
    }, timeout);
  }
  int count(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
  }

 private:
  void add(std::string l) {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.push_back(std::move(l));
  }
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// A display as the boxes use it: reads its buffer under the buffer lock when told a frame is ready.
class Display : public VideoDisplayWinBase {
 public:
  Display(int width, int height, int flag) { setDstFormat(-1, width, height, flag); }
  void onOrientationChanged(int o) override { orientation = o; }
  void onFrameReady() override {
    lockFrameBuffer();
    // matched stays true once a single frame has passed the check, so a test may look at it later
    // than that frame.
    if (check && check(getFrameBuffer(), getFrameWidth(), getFrameHeight())) matched = true;
    unlockFrameBuffer();
    ++frames;
  }
  // Read in onFrameReady without a lock of its own, so set it before the flow starts. When empty,
  // frames are only counted.
  std::function<bool(const std::uint8_t*, int, int)> check;
  std::atomic<bool> matched{false};
  std::atomic<int> frames{0};
  std::atomic<int> orientation{-1};
};

// One service and its phones serve the whole suite, so a phone's state carries over from test to
// test. A test that slows a phone or turns it off has to undo that.
class BaiduTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new LinkService(5, "1", 3); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  struct Flow {
    std::shared_ptr<SWPlayer> player;
    std::shared_ptr<SWDataSource> source;
    // Stops the player even when an ASSERT leaves the test early. The flow holds plain pointers to
    // the listener and the display, so declare both before it: locals are destroyed in reverse
    // order, and the stop then comes while they still exist.
    ~Flow() {
      if (player) player->stop();
    }
  };
  // A flow as the session starts one: preview when previewLevel, else control.
  std::unique_ptr<Flow> startFlow(const std::string& pad, Listener& l, VideoDisplay* display,
                                  bool preview, std::string sessionId = {}) {
    Token token = singleToken(service_->service(), pad);
    if (!sessionId.empty()) token.sessionId = sessionId;
    // With no address from the token route, the flow goes straight to the link port with the
    // caller's session id. That way a refusal can come from the link itself, as for a pad of
    // another user.
    if (token.port == 0) token = {sessionId, "127.0.0.1", service_->linkPort()};
    auto flow = std::make_unique<Flow>();
    flow->player = std::make_shared<SWPlayer>();
    flow->player->setDisplay(display);
    flow->source = std::make_shared<SWDataSource>(flow->player->getId(), &l);
    // Display, source, login and play parameters are all in place before start() at the end.
    flow->player->setDataSource(flow->source);
    flow->source->setLoginParams(token.ip, static_cast<std::uint16_t>(token.port), 10001, token.sessionId, pad, 0);
    if (preview) {
      flow->source->setPlayParams("", -1, 288, 512, 10, 10, 512, 40, -1, -1, 0, 2, 0);
    } else {
      flow->source->setPlayParams("", -1, 0, 0, 0, 0, 0, 0, -1, -1, 0, 2, 0);
      // A control flow passes zeros as sizes above and names its 720 x 1280 picture here; a
      // preview gives its 288 x 512 in the play parameters.
      flow->source->setVideoLevel(2, 0, 720, 1280, 0, 2000, 20);
    }
    flow->source->setBusinessType(0);
    flow->source->setReconnectable(true);
    flow->source->setAutoControlVideoQuality(0);
    flow->player->enableHWaccel();
    flow->player->start();
    return flow;
  }
  static LinkService* service_;
};
LinkService* BaiduTest::service_ = nullptr;

TEST_F(BaiduTest, FramesFillTheDisplayBufferInEitherRowOrder) {
  // Flag 1 (preview boxes): bottom row first; flag 0 (window renderer): top row first.
  struct Case {
    int flag;
    int width, height;
  };
  for (Case c : {Case{1, 288, 512}, Case{0, 720, 1280}}) {
    SCOPED_TRACE(c.flag);
    Listener l;
    Display display(c.width, c.height, c.flag);
    // A touch in the phone's own pixels at (360, 160): near the top of the screen.
    const int x = c.width / 2, y = c.height / 8;
    // Set before startFlow, because frames may arrive as soon as the flow runs.
    display.check = [&](const std::uint8_t* buffer, int w, int h) {
      // The phone's (360, 160) on 720 x 1280 scales to (144, 64) on 288 x 512. With the bottom row
      // first, that is buffer row 512 - 1 - 64 = 447; in the window's buffer it stays row 160.
      int row = c.flag == 1 ? h - 1 - y : y;
      return w == c.width && traceAt(buffer, w * 4, x, row, 0);
    };
    auto flow = startFlow(kBaiduPad, l, &display, c.flag == 1);
    ASSERT_TRUE(l.wait("connected"));
    ASSERT_TRUE(waitUntil([&] { return display.frames > 0; }));
    VideoLevel level;
    ASSERT_EQ(flow->source->getVideoLevelResult(level), 0);
    // The level is 720 x 1280 in both cases, also for the preview with its buffer of 288 x 512.
    EXPECT_EQ(level.width, 720);
    EXPECT_EQ(level.height, 1280);
    int xs[] = {360}, ys[] = {160};
    float pressure[] = {1.0f};
    flow->source->sendTouchEvent(0, 1, xs, ys, pressure);
    EXPECT_TRUE(waitUntil([&] { return display.matched.load(); }));
    flow->source->sendTouchEvent(1, 0, xs, ys, pressure);
  }
}

// A window's renderer: it presents each picture, and each present waits until the test lets
// it go, as a present on a busy machine's software GL may take seconds.
class HeldWindowDisplay : public VideoDisplayWinBase {
 public:
  HeldWindowDisplay() { setDstFormat(-1, 720, 1280, 0); }
  void onOrientationChanged(int) override {}
  bool presentsEachPicture() const override { return true; }
  void onFrameReady() override {
    std::unique_lock<std::mutex> hold(lock_);
    ++presenting_;
    changed_.notify_all();
    // The wait gives up the lock, so presenting() and release() can run meanwhile. released_ is
    // never set back, so presents after the release return at once.
    changed_.wait(hold, [this] { return released_; });
  }
  bool presenting() {
    std::lock_guard<std::mutex> hold(lock_);
    return presenting_ > 0;
  }
  void release() {
    std::lock_guard<std::mutex> hold(lock_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int presenting_ = 0;
  bool released_ = false;
};

TEST_F(BaiduTest, AWindowHeldInItsPresentHoldsNotThePhonesMessages) {
  Listener l;
  HeldWindowDisplay display;
  auto flow = startFlow("GEN00003", l, &display, false);
  // Let go before the flow stops: stopping waits for the present under way.
  struct Release {
    HeldWindowDisplay& display;
    // Declared after the flow, this is destroyed before it, also when an ASSERT returns early.
    // Otherwise the flow's stop would wait for a present that nobody lets go.
    ~Release() { display.release(); }
  } release{display};
  ASSERT_TRUE(l.wait("connected"));
  ASSERT_TRUE(waitUntil([&] { return display.presenting(); }));
  // Pictures behind the one being presented, then the phone's text behind them.
  auto phone = service_->phone("GEN00003");
  const std::int64_t sent = phone->videoFramesSent();
  // Counts from the present under way, so at least three more pictures have been sent before the
  // text.
  ASSERT_TRUE(waitUntil([&] { return phone->videoFramesSent() >= sent + 3; }));
  service_->phones().setClipboard("GEN00003", "while a present waits");
  // The display is still held here, as its release comes only at the end of the scope. The text
  // must therefore pass the waiting pictures.
  EXPECT_TRUE(l.wait(R"(clipboard {"content":"while a present waits"})"));
}

TEST_F(BaiduTest, InputClipboardBothWaysAndAudioReachThePhone) {
  Listener l;
  Display display(288, 512, 1);
  auto flow = startFlow("GEN00001", l, &display, false);
  ASSERT_TRUE(l.wait("connected"));
  auto phone = service_->phone("GEN00001");
  flow->source->sendKeyEvent(3, 115);
  // The library's key actions are 1 down and 2 up; any other number is refused.
  EXPECT_EQ(flow->source->sendKeyEvent(0, 29), -1);
  flow->source->sendKeyEvent(1, 29);
  flow->source->sendKeyEvent(2, 29);
  flow->source->sendInputString("hello", 5);
  flow->source->copyToRemote("pc text", 7, false);
  flow->source->sendActiveKeyboard(4, 0);
  ASSERT_TRUE(waitUntil([&] { return phone->inputs().size() >= 6; }));
  // Seven calls leave six inputs, as the refused key event must not reach the phone. Actions 1 and
  // 2 arrive as 0 and 1, while the 3 of the first call arrives as 3.
  std::vector<std::string> expected = {"key 3 1 115", "key 0 1 29",        "key 1 1 29",
                                       "text hello",  "clipboard pc text", "command 13 1 "};
  EXPECT_EQ(phone->inputs(), expected);
  service_->phones().setClipboard("GEN00001", "phone text");
  EXPECT_TRUE(l.wait(R"(clipboard {"content":"phone text"})"));
  service_->phones().slow("GEN00001", 120, 0);
  // The line is given with its closing brace, so the prefix match accepts 122 and not, say, 1220.
  EXPECT_TRUE(l.wait("delay {\"delayTime\":122}"));
  service_->phones().slow("GEN00001", 0, 0);

  // The caller sends the 7-byte header once, then bare frames.
  phonelink::AacEncoder aac(44100, 1);
  // A quarter of a second is 11025 samples. At 1024 samples to an AAC frame that makes more than
  // ten frames, well above the three asked for below.
  std::vector<std::int16_t> tone(44100 / 4);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(14000 * std::sin(i * 0.07));
  std::vector<std::string> frames;
  aac.encode(tone.data(), tone.size(), frames);
  ASSERT_GT(frames.size(), 3u);
  flow->source->sendAudio(1, frames[0].data(), 7);
  for (const auto& f : frames) flow->source->sendAudio(1, f.data() + 7, static_cast<int>(f.size() - 7));
  EXPECT_TRUE(waitUntil([&] {
    auto m = phone->media();
    // Up to two frames may be missing. The tone's peak is 14000 / 32768, about 0.43, so 0.2 leaves
    // room for coding loss but not for silence.
    return m.audioFrames >= static_cast<int>(frames.size()) - 2 && m.audioPeak > 0.2f;
  }));
}

TEST_F(BaiduTest, RefusalsAndSwitchesReachTheListenerWithTheirCodes) {
  using Server = service::phones::PhoneLinkServer;
  struct Case {
    const char* name;
    std::string pad;
    std::string session;  // empty: the token route's
    // Null when the login itself is to be refused; otherwise it is what happens to the flow once
    // it is connected.
    std::function<void(Server&, const std::string&)> after;
    std::string line;
  };
  const Case cases[] = {
      {"an unknown session id", "GEN00002", "forged", nullptr, "disconnected 196621"},
      {"another user's pad", kOtherUsersPad, service_->baiduSession(kUserId, kOtherUsersPad), nullptr,
       "disconnected 196616"},
      {"idle", "GEN00002", "", [](Server& s, const std::string& p) { s.idleNow(p); }, "disconnected 196614"},
      {"expired token", "GEN00002", "", [](Server& s, const std::string& p) { s.expireTokens(p); },
       "disconnected 196621"},
      {"phone off", "GEN00003", "", [](Server& s, const std::string& p) { s.setOff(p, true); },
       "disconnected 196618"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Listener l;
    Display display(288, 512, 1);
    auto flow = startFlow(c.pad, l, &display, false, c.session);
    if (c.after) {
      ASSERT_TRUE(l.wait("connected"));
      c.after(service_->phones(), c.pad);
    }
    EXPECT_TRUE(l.wait(c.line));
    // The flow is reconnectable, yet these endings are final: the listener must hear the code
    // without a first attempt to reconnect.
    EXPECT_EQ(l.count("reconnecting 1"), 0);
    // The suite shares its phones: one left off would refuse the tests after this one.
    service_->phones().setOff(c.pad, false);
  }
  // Three control flows of the account are the fixture's limit.
  Listener a, b, c, d;
  Display display(288, 512, 1);
  auto one = startFlow("GEN00001", a, &display, false);
  auto two = startFlow("GEN00004", b, &display, false);
  auto three = startFlow(kBaiduPad, c, &display, false);
  // All three must be connected before the fourth starts, or it might take one of the places and
  // another flow be refused.
  ASSERT_TRUE(a.wait("connected") && b.wait("connected") && c.wait("connected"));
  auto four = startFlow("BD0000107", d, &display, false);
  EXPECT_TRUE(d.wait("disconnected 196613"));
}

TEST_F(BaiduTest, ACutFlowReconnectsByItselfAndStreamsAgain) {
  Listener l;
  Display display(288, 512, 1);
  auto flow = startFlow("GEN00004", l, &display, true);
  ASSERT_TRUE(l.wait("connected"));
  ASSERT_TRUE(waitUntil([&] { return display.frames > 2; }));
  service_->phones().cutAfter("GEN00004", 50);
  EXPECT_TRUE(l.wait("reconnecting 1"));
  // Needs the exact count, since the line of the first connection is still in the list.
  EXPECT_TRUE(waitUntil([&] { return l.count("connected") == 2; }));
  // Taken after the second connection, so the frames awaited next show that pictures flow again
  // and are not just those from before the cut.
  int before = display.frames;
  EXPECT_TRUE(waitUntil([&] { return display.frames > before + 3; }));
}

TEST_F(BaiduTest, ASendWaitingForADeafPhoneHoldsUpNoOtherCallAndStopEndsIt) {
  DeafPhone phone;
  Listener l;
  // Built by hand instead of with startFlow, because the source has to reach the deaf phone's port
  // and not the service's.
  auto player = std::make_shared<SWPlayer>();
  auto source = std::make_shared<SWDataSource>(player->getId(), &l);
  player->setDataSource(source);
  source->setLoginParams("127.0.0.1", static_cast<std::uint16_t>(phone.port()), 10001, "session", "GEN00001", 0);
  source->setPlayParams("", -1, 0, 0, 0, 0, 0, 0, -1, -1, 0, 2, 0);
  player->start();
  ASSERT_TRUE(waitUntil([&] { return phone.accepted(); }));
  // Camera pictures until the queue is full and the sender waits for the phone to read.
  WaitingSender sender([&source, picture = std::string(1 << 20, 'x')] {
    return source->sendVideo(0, picture.data(), static_cast<int>(picture.size()));
  });
  ASSERT_TRUE(waitUntil([&] { return sender.waiting(); }));
  // The source's lock is free: its other calls (and the link's handlers) do not wait for it.
  VideoLevel level;
  // No level is known from this phone, hence -1. What matters is that the call returns while the
  // send is stuck.
  EXPECT_EQ(source->getVideoLevelResult(level), -1);
  // Shows that the send was still waiting when the call above came back; without this, the call
  // would prove nothing about the lock.
  EXPECT_TRUE(sender.inSend()) << "the sender is no longer waiting";
  // Stopping ends the wait at once rather than after the send time-out.
  std::atomic<bool> stopped{false};
  // stop() runs on its own thread so that the test can put a limit of three seconds on it and on
  // the send together.
  std::thread stopper([&] {
    player->stop();
    stopped = true;
  });
  EXPECT_TRUE(waitUntil([&] { return stopped && sender.finished(); }, std::chrono::seconds(3)));
  stopper.join();
}

TEST_F(BaiduTest, ARecordedPreviewDecodesIndependently) {
  if (runProgram("command -v ffprobe").empty()) GTEST_SKIP() << "ffprobe is not installed";
  // The process id keeps runs at the same time out of each other's folder.
  auto folder = std::filesystem::temp_directory_path() / ("baidu-rec-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  // The folder is a static setting of SWPlayer and not of one player, so it is set before the flow
  // starts.
  SWPlayer::recordStreamsTo(folder.string());
  Listener l;
  Display display(288, 512, 1);
  // A phone of its own: the refusals turn others off or cut them.
  auto flow = startFlow("GEN00005", l, &display, true);
  SWPlayer::recordStreamsTo("");
  ASSERT_TRUE(l.wait("connected"));
  EXPECT_TRUE(waitUntil([&] { return display.frames.load() >= 25; }, std::chrono::seconds(30)));
  // Stopped before the file is read and the frames are counted, so that neither still grows.
  flow->player->stop();
  std::filesystem::path file;
  for (const auto& e : std::filesystem::directory_iterator(folder)) file = e.path();
  ASSERT_FALSE(file.empty());
  std::string probe = runProgram("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                 "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " +
                                 file.string());
  // Expects one line such as "h264,288,512,25": the file must hold exactly as many decodable
  // frames as the display was shown.
  EXPECT_EQ(probe, "h264,288,512," + std::to_string(display.frames.load()) + "\n");
  EXPECT_GE(display.frames.load(), 25);
  // Decodes the whole file and discards the pictures. Errors are the only output at this log
  // level, and 2>&1 brings them into the text, so an empty text means there were none.
  EXPECT_EQ(runProgram("ffmpeg -v error -i " + file.string() + " -f null - 2>&1"), "");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vendor_test
