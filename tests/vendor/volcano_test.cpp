// The Volcano engine against the simulated phones.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/vendor/link/codec.h"
#include "platform/vendor/link/h264_decoder.h"
#include "platform/vendor/link/pc_devices.h"
#include "platform/vendor/volcano/ve_engine.h"
#include "service/phones/phone_link_server.h"
#include "service/phones/simulated_phone.h"
#include "vendor_test_support.h"

namespace vendor_test {
namespace {

// Drives single Volcano sessions against simulated phones, covering pictures, input, refusals,
// reconnecting, recycling, capture, logs and calls that wait for a peer that reads nothing. The
// fixture keeps one service for the suite and makes an engine and a token for each test. One
// recorder usually serves a session as both listener and sink: callbacks become lines of text or
// counters under a mutex, and the test polls them by prefix. A recorder is a local that dies
// before the engine does, so a started session is stopped before its test ends.
class SessionEvents : public vecommon::ISessionListener, public vecommon::VeExternalVideoSink {
 public:
  void onStartSuccess(int) override { add("start success"); }
  void onPodExited(int reason, const char*) override { add("pod exited " + std::to_string(reason)); }
  void onFirstVideoFrame(const char* pod) override { add(std::string("first frame ") + pod); }
  void onStreamHealthChanged(int state) override { add("health " + std::to_string(state)); }
  void onRemoteAudioStartRequest() override { add("remote audio start"); }
  // Statistics replace each other instead of becoming lines, so a test sees the latest value only.
  void onVideoStats(const VolcanoVideoStats& s) override {
    std::lock_guard<std::mutex> hold(lock_);
    lastRtt_ = s.rttMs;
    lastStatsWidth_ = s.width;
  }
  void onScreenShot(int result, int, const char* url) override {
    // A null url becomes an empty text, since appending a null pointer to a string is undefined.
    add("screenshot " + std::to_string(result) + " " + (url ? url : ""));
  }
  void onError(int code, const char*) override { add("error " + std::to_string(code)); }
  void onRemoteRotation(int degrees) override { add("rotation " + std::to_string(degrees)); }
  void onPadMessage(const char* text) override { add(std::string("pad message ") + text); }
  void onPodJoined(const char* pod) override { add(std::string("pod joined ") + pod); }
  void onAudioInjectionResponse(int result, const char* msg) override {
    add("injection response " + std::to_string(result) + " " + msg);
  }
  void onAudioInjectionStateChanged(const char* user, bool state, int code, const char*) override {
    add(std::string("injection state ") + user + " " + (state ? "1" : "0") + " " + std::to_string(code));
  }
  void onGetAudioInjectionState(bool state, int code, const char*) override {
    add(std::string("injection query ") + (state ? "1" : "0") + " " + std::to_string(code));
  }
  void onAutoRecycleChanged(const char* user, int code, int seconds) override {
    add(std::string("recycle changed ") + user + " " + std::to_string(code) + " " + std::to_string(seconds));
  }
  void onAutoRecycleQueryResult(int code, int seconds) override {
    add("recycle query " + std::to_string(code) + " " + std::to_string(seconds));
  }
  void onFrame(vecommon::VeVideoFrame* frame) override {
    std::lock_guard<std::mutex> hold(lock_);
    ++frames_;
    // A match is remembered until the next expect(), so a trace seen in one frame is enough. The
    // check runs with the lock held and must not call this object's own methods, which would lock
    // it again.
    if (check_ && check_(*frame)) matched_ = true;
    width_ = frame->width();
  }

  // Matches the start of a line, so "first frame" fits whichever pod it names. The search covers
  // all lines since the start, so an event that already happened satisfies it at once.
  bool wait(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return waitUntil([&] {
      std::lock_guard<std::mutex> hold(lock_);
      for (const auto& l : lines_) {
        if (l.rfind(prefix, 0) == 0) return true;
      }
      return false;
    }, timeout);
  }
  // The earliest line with that prefix, or an empty string when there is none.
  std::string first(const std::string& prefix) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& l : lines_) {
      if (l.rfind(prefix, 0) == 0) return l;
    }
    return {};
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }
  // The old result is cleared and the new check set under one lock, so a frame judged by the
  // previous check cannot count for this one.
  void expect(std::function<bool(vecommon::VeVideoFrame&)> check) {
    std::lock_guard<std::mutex> hold(lock_);
    matched_ = false;
    check_ = std::move(check);
  }
  bool matched() {
    std::lock_guard<std::mutex> hold(lock_);
    return matched_;
  }
  int frames() {
    std::lock_guard<std::mutex> hold(lock_);
    return frames_;
  }
  int lastRtt() {
    std::lock_guard<std::mutex> hold(lock_);
    return lastRtt_;
  }

 private:
  void add(std::string l) {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.push_back(std::move(l));
  }
  std::mutex lock_;
  std::vector<std::string> lines_;
  std::function<bool(vecommon::VeVideoFrame&)> check_;
  bool matched_ = false;
  // The round trip starts at -1, below what the slow-link test waits for, until statistics arrive.
  int frames_ = 0, width_ = 0, lastRtt_ = -1, lastStatsWidth_ = 0;
};

// The point is in pixels of the full 720-wide picture, so a frame of another width is turned down
// before its pixels are looked at.
bool frameShowsTrace(vecommon::VeVideoFrame& f, int x, int y, int pointer) {
  return f.width() == 720 && traceAt(f.data(0), f.stride(0), x, y, pointer);
}

// Phones keep what a test does to them, so tests undo it or later ones use another pad. The engine
// is new each time, and with it its sessions and link address.
class VolcanoTest : public ::testing::Test {
 protected:
  // Six extra phones and a control limit of 3, which the session limit test reaches with three
  // sessions before trying a fourth.
  static void SetUpTestSuite() { service_ = new LinkService(6, "2", 3); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    engine_ = CreateVeCloudRenderX();
    engine_->setLinkAddress("127.0.0.1", service_->linkPort());
    token_ = service_->volcanoToken(kUserId);
  }
  void TearDown() override { delete engine_; }

  // A session created as the session object does, from texts that die right after the call.
  VolcanoEngineSession* createSession(const std::string& pod, SessionEvents& events, int profile = 7502) {
    VolcanoSessionConfig config;
    {
      std::string user = "pc_machine_10001", token = token_, podId = pod, product = "product";
      // Frames are to go to the sink set below; the window test passes 0 here along with a window
      // handle.
      config.externalSink = 1;
      config.autoRecycleSeconds = 1800;
      config.streamProfileId = profile;
      config.userId = user.c_str();
      config.token = token.c_str();
      config.podId = podId.c_str();
      config.productId = product.c_str();
      VolcanoEngineSession* session = engine_->createSession(config, &events);
      // The caller reassigns its texts: the engine must not be reading them any more.
      std::fill(user.begin(), user.end(), 'x');
      std::fill(token.begin(), token.end(), 'x');
      std::fill(podId.begin(), podId.end(), 'x');
      // The listener also takes the frames, so the caller's object must stay alive while the
      // session runs.
      session->setVideoSink(&events);
      return session;
    }
  }

  static LinkService* service_;
  VeCloudRender* engine_ = nullptr;
  std::string token_;
};
LinkService* VolcanoTest::service_ = nullptr;

TEST_F(VolcanoTest, SessionStreamsBgraToItsSinkAndTouchesLandInItsUnits) {
  SessionEvents events;
  VolcanoEngineSession* session = createSession("GEN00001", events);
  // 0 before the start and 3 once pictures arrive are the two states the tests rely on.
  EXPECT_EQ(session->connectionState(), 0);
  session->startSession();
  ASSERT_TRUE(events.wait("pod joined GEN00001"));
  // Compares the earliest health line, so a different state reported before 2 would fail here.
  EXPECT_EQ(events.first("health"), "health 2");
  EXPECT_TRUE(events.wait("start success"));
  EXPECT_TRUE(events.wait("first frame GEN00001"));
  EXPECT_EQ(session->connectionState(), 3);
  // 0..65535 of the picture: (16384, 8192) is (180, 160) on the 720 x 1280 screen.
  events.expect([](vecommon::VeVideoFrame& f) { return frameShowsTrace(f, 180, 160, 3); });
  // The check is already in place when the touch goes out, so the first frame with the trace
  // cannot be missed. The finger is lifted only after the match.
  session->sendTouchPoint({16384, 8192, 3, 0});
  EXPECT_TRUE(waitUntil([&] { return events.matched(); }));
  session->sendTouchPoint({16384, 8192, 3, 1});
  session->sendAndroidKey(4, true);
  session->sendAndroidKey(4, false);
  std::string text = "typed";
  session->inputTextRecord(VolcanoTextRecord{0, text.c_str(), 0, 0, 0});
  session->copyTextToRemote("copied");
  auto phone = service_->phone("GEN00001");
  // Waits for six inputs and then compares the whole list, so a wrong order or an extra input
  // already recorded fails too.
  EXPECT_TRUE(waitUntil([&] { return phone->inputs().size() >= 6; }));
  // In a touch line the action comes before the pointer: {16384, 8192, 3, 0} is recorded as "touch
  // 0 3:180,160". A key press is recorded as 0 and its release as 1.
  std::vector<std::string> expected = {"touch 0 3:180,160", "touch 1 3:180,160", "key 0 0 4",
                                       "key 1 0 4", "text typed", "clipboard copied"};
  EXPECT_EQ(phone->inputs(), expected);
  // The opposite direction: a clipboard change on the phone comes back through onPadMessage.
  service_->phones().setClipboard("GEN00001", "from phone");
  EXPECT_TRUE(events.wait("pad message from phone"));
  service_->phones().rotate("GEN00001", 90);
  EXPECT_TRUE(events.wait("rotation 90"));
  // Turns the shared phone upright again for the tests that follow.
  service_->phones().rotate("GEN00001", 0);
  session->stopSession();
}

// A window's session goes when the window lets go of its share, at the next session made: each
// window has a listener of its own and never asks for that pod again, so the engine alone would
// keep every closed window's session, decoder and pictures. One never shared is the caller's
// until it shares it; one still shared stays.
TEST_F(VolcanoTest, ASessionLetGoOfByItsWindowGoesWithTheNextSessionMade) {
  SessionEvents closed, open, unshared, next;
  // shareSession turns the plain pointer into a shared one; the engine keeps a share of its own,
  // as the check after reset() shows.
  std::shared_ptr<VolcanoEngineSession> closedShare = engine_->shareSession(createSession("GEN00001", closed));
  std::shared_ptr<VolcanoEngineSession> openShare = engine_->shareSession(createSession("GEN00002", open));
  VolcanoEngineSession* neverShared = createSession("GEN00003", unshared);
  // This session really streams before it is let go, so what goes is one that has had pictures,
  // not just an unused object.
  closedShare->startSession();
  ASSERT_TRUE(closed.wait("first frame GEN00001"));
  closedShare->stopSession();
  // Weak pointers show whether a session still exists without keeping it alive.
  const std::weak_ptr<VolcanoEngineSession> closedWeak = closedShare, openWeak = openShare;
  closedShare.reset();
  EXPECT_FALSE(closedWeak.expired());  // nothing made since
  // Creating this session is what clears out the closed one; it needs no start.
  createSession("GEN00004", next);
  EXPECT_TRUE(closedWeak.expired());
  EXPECT_FALSE(openWeak.expired());
  // Sharing it now still works, so the clearing passed over a session that had never been shared.
  EXPECT_NE(engine_->shareSession(neverShared), nullptr);
}

// Each configured level reaches the phone as its profile says, and the pictures come at that size.
TEST_F(VolcanoTest, EachProfileAsksThePhoneForItsLevel) {
  struct Case {
    int profile, width, height, fps, kbps;
  };
  // Columns are profile, width, height, frames a second and kbps. 4242 is expected to get the same
  // level as 15103.
  const Case cases[] = {{7513, 144, 256, 1, 200},     {9815, 288, 512, 15, 600},
                        {10815, 360, 640, 15, 600},   {12801, 540, 960, 15, 1000},
                        {15103, 720, 1280, 20, 2000}, {4242, 720, 1280, 20, 2000}};
  auto phone = service_->phone("GEN00002");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    const VeProfile profile = veProfile(c.profile);
    EXPECT_EQ(profile.width, c.width);
    EXPECT_EQ(profile.height, c.height);
    // A new recorder per case, so a match from the previous size cannot carry over.
    SessionEvents events;
    events.expect([&c](vecommon::VeVideoFrame& f) { return f.width() == c.width && f.height() == c.height; });
    VolcanoEngineSession* session = createSession("GEN00002", events, c.profile);
    session->startSession();
    EXPECT_TRUE(waitUntil([&] { return events.matched(); }));
    // The same phone serves all the cases and keeps earlier hellos, so the last one belongs to
    // this case. It is there once a picture has matched.
    const phonelink::Hello hello = phone->hellos().back();
    EXPECT_EQ(hello.width, c.width);
    EXPECT_EQ(hello.height, c.height);
    EXPECT_EQ(hello.fps, c.fps);
    EXPECT_EQ(static_cast<int>(hello.kbps), c.kbps);
    // Stopped before events, which the session still points to, goes out of scope at the end of
    // the round.
    session->stopSession();
  }
}

// A sink that holds the first picture until released, as a renderer stuck on a slow device would.
class HeldSink : public SessionEvents {
 public:
  // Blocks the thread that delivers the frame until release(). The base is called only afterwards,
  // so frames() stays 0 while the picture is held; later frames pass straight through because
  // open_ stays true.
  void onFrame(vecommon::VeVideoFrame* frame) override {
    {
      std::unique_lock<std::mutex> hold(gate_);
      held_ = true;
      opened_.wait(hold, [this] { return open_; });
    }
    SessionEvents::onFrame(frame);
  }
  // True from the moment a frame is at the gate; the wait gives up the mutex, so this call does
  // not block behind it.
  bool holding() {
    std::lock_guard<std::mutex> hold(gate_);
    return held_;
  }
  void release() {
    {
      std::lock_guard<std::mutex> hold(gate_);
      // Set under the same mutex the wait uses, so a release just before the wait begins is not
      // lost.
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex gate_;
  std::condition_variable opened_;
  bool held_ = false, open_ = false;
};

TEST_F(VolcanoTest, ASinkHoldingAPictureHoldsUpNoReply) {
  HeldSink events;
  VolcanoEngineSession* session = createSession("GEN00003", events);
  session->startSession();
  ASSERT_TRUE(waitUntil([&] { return events.holding(); }));
  // The reply must come by a path that does not pass through the blocked sink; the frame count of
  // 0 afterwards shows the sink was still held.
  session->queryAutoRecycleSeconds();
  EXPECT_TRUE(events.wait("recycle query 0"));
  EXPECT_EQ(events.frames(), 0);
  events.release();
  // More than one frame shows that the stream goes on after the held picture, not just that the
  // held one came through.
  EXPECT_TRUE(waitUntil([&] { return events.frames() > 1; }));
  session->stopSession();
}

// A sink that takes frames only while it says so, and reads each one it takes at a card's size.
class ChoosySink : public SessionEvents {
 public:
  // Counts the questions as well, so the test can tell that frames were on offer and turned away.
  bool wantsFrame() override {
    ++asked;
    return wanted.load();
  }
  void onFrame(vecommon::VeVideoFrame* frame) override {
    // 90 x 160 pixels of four bytes are 57600 bytes, with 256 to spare.
    std::vector<std::uint8_t> card(90 * 160 * 4 + 256);
    if (frame->copyScaled(card.data(), 90, 160, false)) ++read;
    SessionEvents::onFrame(frame);
  }
  std::atomic<bool> wanted{false};
  std::atomic<int> asked{0}, read{0};
};

TEST_F(VolcanoTest, AFrameTheSinkWouldDropIsNeitherConvertedNorHandedOn) {
  ChoosySink sink;
  // The counter takes no session as an argument, so the test works with the difference from this
  // starting value.
  const std::uint64_t before = phonelink::bgraConversions();
  VolcanoEngineSession* session = createSession("GEN00004", sink);
  session->startSession();
  // The first-frame event comes even though the sink takes no frame, so it does not depend on a
  // delivery.
  ASSERT_TRUE(sink.wait("first frame GEN00004"));
  ASSERT_TRUE(waitUntil([&] { return sink.asked >= 5; }));
  EXPECT_EQ(sink.frames(), 0);
  EXPECT_EQ(phonelink::bgraConversions(), before);

  // From here each frame taken is read by one copyScaled, which is where its single conversion is
  // expected.
  sink.wanted = true;
  ASSERT_TRUE(waitUntil([&] { return sink.read >= 3; }));
  // The sink is taken off first, so that the counters stand still while they are compared.
  session->setVideoSink(nullptr);
  // One conversion per frame taken, at the sink's size: none for the frames turned away.
  EXPECT_EQ(phonelink::bgraConversions() - before, static_cast<std::uint64_t>(sink.read.load()));
  EXPECT_EQ(sink.frames(), sink.read.load());
  session->stopSession();
}

TEST_F(VolcanoTest, RefusalsAndSwitchesReachOnErrorAndTheHealthStates) {
  using Server = service::phones::PhoneLinkServer;
  // A null after means the refusal is expected at the start; otherwise it is run on the service
  // once the first picture is there.
  struct Case {
    const char* name;
    std::string pad;
    std::function<void(Server&, const std::string&)> after;
    std::string line;
  };
  // The first four cases end in an error code, while the cut must be recovered from. Expiring the
  // tokens of GEN00003 outlasts this test, as the service is shared.
  const Case cases[] = {
      {"another user's pad", kOtherUsersPad, nullptr, "error 30008005"},
      {"idle", "GEN00002", [](Server& s, const std::string& p) { s.idleNow(p); }, "error 30008003"},
      {"phone off", "GEN00002", [](Server& s, const std::string& p) { s.setOff(p, true); }, "error 30008009"},
      {"expired token", "GEN00003", [](Server& s, const std::string& p) { s.expireTokens(p); }, "error 30008001"},
      {"cut", "GEN00004", [](Server& s, const std::string& p) { s.cutAfter(p, 100); }, "health 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionEvents events;
    VolcanoEngineSession* session = createSession(c.pad, events);
    session->startSession();
    if (c.after) {
      ASSERT_TRUE(events.wait("first frame"));
      c.after(service_->phones(), c.pad);
    }
    EXPECT_TRUE(events.wait(c.line));
    // Recovery must also have reported the reconnecting state, 4; only its presence is checked,
    // not its place.
    if (c.line == "health 5") {
      auto lines = events.lines();
      EXPECT_NE(std::find(lines.begin(), lines.end(), "health 4"), lines.end());
    }
    session->stopSession();
    // Undoes the "phone off" case, so that the shared phone is up again afterwards.
    service_->phones().setOff(c.pad, false);
  }
}

TEST_F(VolcanoTest, APhoneOutOfReachIsReconnectedOnceItIsBackWithoutAnError) {
  const std::string pad = "GEN00004";
  SessionEvents events;
  VolcanoEngineSession* session = createSession(pad, events);
  session->startSession();
  ASSERT_TRUE(events.wait("first frame"));
  auto phone = service_->phones().phone(pad);
  ASSERT_TRUE(phone);
  // Made unreachable before the cut, otherwise the first attempt to reconnect could succeed and
  // the test would never see the outage.
  phone->setUnreachable(true);
  service_->phones().cutAfter(pad, 0);
  // The phone comes back only after reconnecting has been reported, so the recovery follows at
  // least the start of an outage.
  ASSERT_TRUE(events.wait("health 4"));
  phone->setUnreachable(false);
  EXPECT_TRUE(events.wait("health 5"));
  const auto lines = events.lines();
  // Counts lines that begin with "error", whatever their code.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("error", 0) == 0; }), 0);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "health 4"), 1) << "reconnecting is told once per cut";
  session->stopSession();
}

TEST_F(VolcanoTest, APhoneThatStaysOutOfReachEndsAsLostWithTheConnectError) {
  // Not a pad whose tokens an earlier test of the suite's shared service expired.
  const std::string pad = "GEN00006";
  SessionEvents events;
  VolcanoEngineSession* session = createSession(pad, events);
  session->startSession();
  ASSERT_TRUE(events.wait("first frame"));
  auto phone = service_->phones().phone(pad);
  ASSERT_TRUE(phone);
  // As in the test before, the phone is out of reach before the cut, but this time it stays so
  // until the session has given up.
  phone->setUnreachable(true);
  service_->phones().cutAfter(pad, 0);
  ASSERT_TRUE(events.wait("health 4"));
  // The engine's reconnecting is bounded: a stream gone for good is an error, not a frozen picture.
  EXPECT_TRUE(events.wait("error 30008010", std::chrono::seconds(30)));
  // Health 6 comes with the final loss, where a successful reconnect gives 5.
  EXPECT_TRUE(events.wait("health 6"));
  session->stopSession();
  // Reachable again for later tests, which use this pad too.
  phone->setUnreachable(false);
}

TEST_F(VolcanoTest, StoppingWhileASendWaitsForADeafPhoneReturnsAtOnce) {
  DeafPhone phone;
  // Points the engine away from the suite's service, so this session reaches the phone that
  // accepts and reads nothing.
  engine_->setLinkAddress("127.0.0.1", phone.port());
  SessionEvents events;
  VolcanoEngineSession* session = createSession("GEN00001", events);
  session->startSession();
  ASSERT_TRUE(waitUntil([&] { return phone.accepted(); }));
  // Clipboard texts until the queue is full and the sender waits for the phone to read.
  WaitingSender sender([session, text = std::string(512 * 1024, 'x')] {
    // The result goes back to the sender, which repeats the call until one fails. At 512 KiB a
    // text, a few calls are enough to fill what lies between the two ends.
    return session->copyTextToRemote(text.c_str());
  });
  // True only when a send after a successful one is under way and its thread sleeps, so the stop
  // below meets a send that is really blocked.
  ASSERT_TRUE(waitUntil([&] { return sender.waiting(); }));
  // Well within the send time-out: the stop neither waits for the session's lock nor the phone.
  std::atomic<bool> stopped{false};
  // Runs on a thread of its own so that the test can time it.
  std::thread stopper([&] {
    session->stopSession();
    stopped = true;
  });
  // Both must end: the stop returns, and the blocked send comes back with a failure.
  EXPECT_TRUE(waitUntil([&] { return stopped && sender.finished(); }, std::chrono::seconds(3)));
  stopper.join();
}

TEST_F(VolcanoTest, TheRecycleTimeIsThePhonesIdleTimeOut) {
  SessionEvents events;
  VolcanoEngineSession* session = createSession("GEN00004", events);
  // Set before the stream is up, it goes with the hello.
  EXPECT_EQ(session->setAutoRecycleSeconds(1), 0);
  session->startSession();
  ASSERT_TRUE(events.wait("first frame"));
  // One second without input is enough for the phone to end the stream, with the same code as the
  // idle case above; four seconds leave room for delays.
  EXPECT_TRUE(events.wait("error 30008003", std::chrono::seconds(4)));
  session->stopSession();
}

TEST_F(VolcanoTest, SessionLimitAndSlowLinkStatistics) {
  SessionEvents a, b, c, d;
  VolcanoEngineSession* s1 = createSession("GEN00001", a);
  VolcanoEngineSession* s2 = createSession("GEN00005", b);
  VolcanoEngineSession* s3 = createSession("GEN00006", c);
  for (auto* s : {s1, s2, s3}) s->startSession();
  // Waiting for all three pictures makes sure the limit of 3 is used up before the fourth session
  // starts.
  ASSERT_TRUE(a.wait("first frame") && b.wait("first frame") && c.wait("first frame"));
  // A different pad from the other three, so the limit is shown to hold across phones and not for
  // one phone alone.
  VolcanoEngineSession* s4 = createSession(kVolcanoPad, d);
  s4->startSession();
  EXPECT_TRUE(d.wait("error 196613"));
  service_->phones().slow("GEN00001", 200, 0);
  // A delay of 200 is expected to show as a round trip of at least 400, once for each direction.
  EXPECT_TRUE(waitUntil([&] { return a.lastRtt() >= 400; }, std::chrono::seconds(4)));
  service_->phones().slow("GEN00001", 0, 0);
  for (auto* s : {s1, s2, s3, s4}) s->stopSession();
}

TEST_F(VolcanoTest, CommandsScreenshotsRecycleTimeAndAudioInjection) {
  SessionEvents one, two;
  VolcanoEngineSession* first = createSession("GEN00005", one);
  // A second client on the same phone, to see which events reach both and which answer one.
  VolcanoEngineSession* second = createSession("GEN00005", two);
  first->startSession();
  second->startSession();
  ASSERT_TRUE(one.wait("first frame") && two.wait("first frame"));

  // The 0 says only that the request was accepted; the result and the address arrive later through
  // onScreenShot.
  EXPECT_EQ(first->takeScreenshot(0), 0);
  ASSERT_TRUE(one.wait("screenshot 0 https://"));
  // "screenshot 0 " is 13 characters long, so what remains is the address.
  std::string url = one.first("screenshot 0 ").substr(13);
  // Only the path from "/files/" on is used, fetched from the local service over TLS with its
  // certificate checked against the test CA.
  httplib::SSLClient client("127.0.0.1", service_->service().port());
  client.set_ca_cert_path((service::certDir() / "ca.pem").c_str());
  client.enable_server_certificate_verification(true);
  auto png = client.Get(url.substr(url.find("/files/")));
  ASSERT_TRUE(png);
  // A PNG file begins with one non-text byte followed by the letters PNG.
  EXPECT_EQ(png->body.substr(1, 3), "PNG");

  // A recycle change reaches every client of the phone, with the user id of the one that set it.
  EXPECT_EQ(first->setAutoRecycleSeconds(86400), 0);
  EXPECT_TRUE(one.wait("recycle changed pc_machine_10001 0 86400"));
  EXPECT_TRUE(two.wait("recycle changed pc_machine_10001 0 86400"));
  second->queryAutoRecycleSeconds();
  EXPECT_TRUE(two.wait("recycle query 0 86400"));
  // A time of 0 is refused through the return value.
  EXPECT_EQ(first->setAutoRecycleSeconds(0), -1);

  first->sendAudioInjectionEvent(1, "/etc/blow.pcm");
  EXPECT_TRUE(one.wait("injection response 0 /etc/blow.pcm"));  // refused while the state is off
  // Once the state is on, the same event is answered with 1 instead of 0, so the two waits cannot
  // be satisfied by one line.
  first->setAudioInjectionEnabled(true);
  EXPECT_TRUE(one.wait("injection state pc_machine_10001 1 0"));
  first->queryAudioInjectionState();
  EXPECT_TRUE(one.wait("injection query 1 0"));
  first->sendAudioInjectionEvent(1, "/etc/blow.pcm");
  EXPECT_TRUE(one.wait("injection response 1 /etc/blow.pcm"));

  // Here the phone asks the PC side, and the session passes it on as a callback.
  service_->phones().request("GEN00005", phonelink::Request{phonelink::RequestKind::RemoteAudio, 1, {}});
  EXPECT_TRUE(one.wait("remote audio start"));
  first->shakeDevice(1800);
  first->raiseVolume();
  auto phone = service_->phone("GEN00005");
  EXPECT_TRUE(waitUntil([&] {
    auto in = phone->inputs();
    // The size check comes first because size() - 2 would wrap around on a shorter list. Only the
    // last two inputs are compared.
    return in.size() >= 2 && in[in.size() - 2] == "command 3 1800 " && in.back() == "command 1 0 ";
  }));
  first->stopSession();
  second->stopSession();
}

TEST_F(VolcanoTest, ThePcMicrophoneAndCameraReachThePhone) {
  phonelink::GeneratedMicrophone microphone;
  microphone.info = {"Test microphone", "mic0"};
  // A sine of height 12000 out of 32768 peaks at about 0.37, well above the 0.2 the phone must
  // measure. Counting on from first keeps the wave unbroken between calls.
  microphone.fill = [](std::int16_t* s, std::size_t n, std::int64_t first) {
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(12000 * std::sin((first + i) * 0.05));
  };
  phonelink::GeneratedCamera camera;
  camera.info = {"Test camera", "cam0"};
  // A plain 320 x 240 picture in B,G,R,A order, so the centre the phone reports should have blue
  // near 220.
  camera.draw = [](std::uint8_t* bgra, int stride, std::int64_t) {
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 320; ++x) {
        std::uint8_t* p = bgra + y * stride + x * 4;
        p[0] = 220, p[1] = 60, p[2] = 60, p[3] = 255;
      }
    }
  };
  // Generated devices take the place of the PC's own in a shared instance, so no hardware is
  // needed; they are in place before capture starts.
  phonelink::PcDevices::instance().installMicrophones({microphone});
  phonelink::PcDevices::instance().installCameras({camera});
  SessionEvents events;
  VolcanoEngineSession* session = createSession("GEN00006", events);
  session->startSession();
  ASSERT_TRUE(events.wait("first frame"));
  session->startAudioCapture();
  session->startCameraCapture();
  auto phone = service_->phone("GEN00006");
  EXPECT_TRUE(waitUntil([&] {
    auto m = phone->media();
    return m.audioFrames > 3 && m.audioPeak > 0.2f && m.cameraFrames > 3 && std::abs(m.cameraCentre.b - 220) < 30;
  }));
  session->stopAudioCapture();
  session->stopCameraCapture();
  session->stopSession();
  // Emptied again so that later tests in this process do not find the generated devices.
  phonelink::PcDevices::instance().installMicrophones({});
  phonelink::PcDevices::instance().installCameras({});
}

TEST_F(VolcanoTest, LogConfigWritesTheEngineLogIntoTheFolder) {
  // The process id keeps runs at the same time out of each other's folder.
  auto folder = std::filesystem::temp_directory_path() / ("verender-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  engine_->setLogConfig(1, folder.string().c_str());
  SessionEvents events;
  VolcanoEngineSession* session = createSession("GEN00006", events);
  session->startSession();
  ASSERT_TRUE(events.wait("pod joined"));
  session->stopSession();
  int logs = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    std::string name = e.path().filename().string();
    if (name.rfind("verender_", 0) == 0 && e.path().extension() == ".log") ++logs;
    // Each file in the folder is read, not just the engine's log, and none may contain the
    // session's token.
    std::ifstream in(e.path());
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all.find(token_), std::string::npos) << "credentials in the log";
  }
  EXPECT_EQ(logs, 1);
  std::filesystem::remove_all(folder);
}

// A group peer that answers the hello and then reads nothing more.
class DeafGroupPeer : public vecommon::IEventSyncListener {
 public:
  DeafGroupPeer() {
    // Port 0 lets the system choose a free one, which port() then reports.
    listener_.start("127.0.0.1", 0, [this](int fd) {
      // A default Welcome is enough for the engine to count the target as joined, so the group
      // comes up.
      const std::string welcome = phonelink::encode(phonelink::Welcome{});
      [[maybe_unused]] auto n = ::write(fd, welcome.data(), welcome.size());
      // The connection is kept open but unread; closing it would end the sender's wait with an
      // error.
      accepted_ = fd;
    });
  }
  ~DeafGroupPeer() override {
    // The listener stops before the descriptor is closed, so that no new connection is taken
    // during the clean-up.
    listener_.stop();
    if (accepted_ >= 0) ::close(accepted_);
  }
  int port() const { return listener_.port(); }
  void onEventSyncError(int, const char*, const char*) override {}
  void onEventSyncResult(int, const std::vector<vecommon::SyncFailure>&) override {}
  void onMasterJoined() override {}
  void onTargetJoined(const char*) override {}
  void onTargetDropped(const char*) override {}

 private:
  phonelink::Listener listener_;
  std::atomic<int> accepted_{-1};
};

// Master changes are sent outside the engine's lock: while one waits for a group peer that does
// not read, the engine answers, and stopping the group ends the wait at once.
TEST_F(VolcanoTest, AMasterChangeWaitingForADeafGroupPeerHoldsUpNoOtherEngineCall) {
  DeafGroupPeer peer;
  engine_->setLinkAddress("127.0.0.1", peer.port());
  VolcanoBatchControlParams params;
  params.token = token_.c_str();
  params.userId = "pc_machine_10001";
  params.podIds.push_back(VeString(std::string(kVolcanoPad)));
  ASSERT_TRUE(engine_->startEventSync(params, &peer));
  // The group must be up first, so that the master changes below have a peer to go to.
  ASSERT_TRUE(waitUntil([&] { return engine_->getEventSyncStatus() == 2; }));
  // Each call sends a master change, here that there is none. The bool becomes 0 or -1, as the
  // sender goes on until a call fails.
  WaitingSender sender([this] { return engine_->setEventSyncMaster(nullptr) ? 0 : -1; });
  // The sender fills the socket and the queue, then sleeps waiting for room.
  ASSERT_TRUE(waitUntil([&] { return sender.waiting(); }, std::chrono::seconds(20)));
  // Starts at -1 to mark that no answer has come yet, as the expected status is 2.
  std::atomic<int> status{-1};
  // Asked on another thread, so a blocked call shows up as a failed wait within two seconds.
  std::thread asker([&] { status = engine_->getEventSyncStatus(); });
  // Well inside the send time-out that a call queued behind the sender would wait for.
  EXPECT_TRUE(waitUntil([&] { return status != -1; }, std::chrono::seconds(2)));
  EXPECT_EQ(status.load(), 2);
  engine_->stopEventSync();
  // The blocked call must return false soon after the group stops, which ends the sender's loop.
  EXPECT_TRUE(waitUntil([&] { return sender.finished(); }, std::chrono::seconds(2)));
  asker.join();
}

}  // namespace
}  // namespace vendor_test
