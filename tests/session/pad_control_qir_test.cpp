// The Qiracore session's life against a real simulated phone: start, first frame, the phone's
// switches, stop, and the stream quality.
#include "core/storage_manager.h"
#include "core/system_info.h"
#include "platform/vendor/qiracore/qiracore.h"
#include "session_fixture.h"

namespace session_test {
namespace {

using PadControlQirTest = SessionTest;

TEST_F(PadControlQirTest, StartsWithItsClientIdAndRunsFromTheFirstFrame) {
  RecordingForm window;
  auto s = session(pad(), &window);
  const int hellosBefore = static_cast<int>(phoneHellos().size());
  s->start();
  // Starting until the first frame, which the phone's own thread may already have brought on a
  // busy machine: it marks the session running before it clears the starting state.
  const int state = s->state();
  EXPECT_TRUE(state == 1 || s->isRunning()) << "state " << state;

  ASSERT_TRUE(runUntil([&] { return window.has("first frame") && window.has("success"); }));
  EXPECT_TRUE(s->isRunning());
  EXPECT_EQ(s->state(), 0);
  EXPECT_EQ(window.threadOf("first frame"), 0);
  // Pictures reach the renderer on the client's drawing thread, after the first-frame notice.
  EXPECT_TRUE(runUntil([&] { return window.renderer.frames() > 0; }));

  const Json::Value hellos = phoneHellos();
  ASSERT_EQ(static_cast<int>(hellos.size()), hellosBefore + 1);
  EXPECT_EQ(hellos[hellos.size() - 1]["clientId"].asString(),
            "pc_" + utils::getMachineGuid() + "_" + std::to_string(kUser) + "_" + std::to_string(s->startSeq()));

  ASSERT_TRUE(runUntil([&] { return playEvents().size() >= 2; }));
  // Each event is its own upload; they may arrive in either order.
  auto events = playEvents();
  if (events[0]["label"].asString() != "start") std::swap(events[0], events[1]);
  EXPECT_EQ(events[0]["label"].asString(), "start");
  EXPECT_EQ(events[0]["str1"].asString(), "pro");
  EXPECT_EQ(events[0]["str2"].asString(), "hd");
  EXPECT_EQ(events[0]["str3"].asString(), "multiWindow");
  EXPECT_EQ(events[0]["str4"].asString(), "local");
  EXPECT_EQ(events[1]["label"].asString(), "success");
  EXPECT_TRUE(events[1].isMember("duration"));

  s->stop2();
  EXPECT_FALSE(s->isRunning());
  EXPECT_EQ(s->state(), 0);
  EXPECT_TRUE(runUntil([&] { return phoneStreams() == 0; }));
}

// Each way the phone ends a running stream reaches the window as its own call.
TEST_F(PadControlQirTest, PhoneEndingTheStreamReachesTheWindow) {
  struct Case {
    const char* pad;
    const char* route;
    Json::Value body;
    const char* call;
    bool onUiThread;
  };
  Json::Value off;
  off["off"] = true;
  Json::Value cut;
  cut["bytes"] = 0;
  const Case cases[] = {
      {kPad, "cut", cut, "error -2", true},
      {kPad, "off", off, "error -3", true},
      {kPad, "idle", Json::Value(Json::objectValue), "error 196614 空闲超时", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    RecordingForm window;
    auto s = running(window, c.pad);
    ASSERT_TRUE(postService(std::string("/_test/phone/") + c.pad + "/" + c.route, c.body));
    ASSERT_TRUE(runUntil([&] { return window.has(c.call); })) << ::testing::PrintToString(window.calls());
    EXPECT_FALSE(s->isRunning());
    EXPECT_EQ(s->state(), 0);
    if (c.onUiThread) {
      EXPECT_EQ(window.threadOf(c.call), 0);
    }
    // A cut stream leaves no connection at the phone.
    EXPECT_TRUE(runUntil([&] { return phoneStreams(c.pad) == 0; }));
    Json::Value on;
    on["off"] = false;
    postService(std::string("/_test/phone/") + c.pad + "/off", on);
  }
}

TEST_F(PadControlQirTest, VendorErrorGivesCodeMessageAndFailedPlay) {
  RecordingForm window;
  auto s = session(pad(kOtherUsersPad), &window);
  s->start();
  const std::string call = "error " + std::to_string(qiracore::kErrorNotUsersPhone) + " not the user's phone";
  ASSERT_TRUE(runUntil([&] { return window.has(call); })) << ::testing::PrintToString(window.calls());
  EXPECT_EQ(s->state(), 0);
  EXPECT_EQ(LogLines::instance().errorCount("PadControlQir::onError"), 1);
  Json::Value failed;
  ASSERT_TRUE(runUntil([&] {
    for (const auto& e : playEvents(kOtherUsersPad)) {
      if (e["label"].asString() == "failed") failed = e;
    }
    return !failed.isNull();
  }));
  EXPECT_EQ(failed["label"].asString(), "failed");
  EXPECT_EQ(failed["str1"].asString(), std::to_string(qiracore::kErrorNotUsersPhone));
  EXPECT_EQ(failed["str2"].asString(), "not the user's phone");
  EXPECT_TRUE(failed.isMember("duration"));
}

TEST_F(PadControlQirTest, NoLinkEndpointPostsMinusOne) {
  qiracore::QiracoreEngine::instance()->setLinkAddress("", 0);
  RecordingForm window;
  auto s = session(pad(), &window);
  s->start();
  EXPECT_EQ(s->state(), 0);
  EXPECT_EQ(LogLines::instance().errorCount("PadControlQir::start createPhoneClient failed"), 1);
  ASSERT_TRUE(runUntil([&] { return window.has("error -1"); }));
  EXPECT_EQ(window.threadOf("error -1"), 0);
}

TEST_F(PadControlQirTest, RefusedStarts) {
  RecordingForm window;
  {
    // A second start while the first is under way makes no second connection.
    const int before = static_cast<int>(phoneHellos().size());
    auto s = session(pad(), &window);
    s->start();
    s->start();
    EXPECT_EQ(LogLines::instance().count("PadControlQir::start early return already running"), 1);
    ASSERT_TRUE(runUntil([&] { return s->isRunning(); }));
    EXPECT_EQ(static_cast<int>(phoneHellos().size()), before + 1);
  }
  struct Case {
    int status;
    int cvmStatus;
    std::string padCode;
  };
  for (const Case& c : {Case{1, 103, kPad}, Case{2, 100, kPad}, Case{1, 100, ""}}) {
    SCOPED_TRACE(c.cvmStatus);
    LogLines::instance().clear();
    const int before = static_cast<int>(phoneHellos().size());
    auto s = session(pad(c.padCode, c.status, c.cvmStatus), &window);
    s->start();
    EXPECT_EQ(LogLines::instance().count("PadControlQir::start early return padCode="), 1);
    EXPECT_EQ(s->state(), 0);
    runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(static_cast<int>(phoneHellos().size()), before);
  }
}

TEST_F(PadControlQirTest, StopOfANeverStartedSessionStaysIdle) {
  auto s = session(pad(), nullptr);
  s->stop2();
  EXPECT_EQ(LogLines::instance().count("PadControlQir::stop2 skip seq=0 padCode=QR0000104 reason=not_running"), 1);
  EXPECT_EQ(s->state(), 0);
  EXPECT_FALSE(s->isRunning());
}

TEST_F(PadControlQirTest, FirstFrameWithoutConnectedLogsDeltaMinusOne) {
  auto s = session(pad(), nullptr);
  s->onFirstVideoFrame();
  EXPECT_EQ(LogLines::instance().count("connectedDelta=-1ms"), 1);
}

// The record's pad code is read on every use; losing it must not leave the stream running.
TEST_F(PadControlQirTest, StopWithAnEmptyPadCodeStillStopsTheStream) {
  RecordingForm window;
  auto info = pad();
  auto s = session(info, &window);
  s->start();
  ASSERT_TRUE(runUntil([&] { return s->isRunning() && phoneStreams() == 1; }));
  info->padCode.clear();
  s->stop2();
  EXPECT_FALSE(s->isRunning());
  EXPECT_EQ(s->state(), 0);
  EXPECT_TRUE(runUntil([&] { return phoneStreams(kPad) == 0; }));
}

TEST_F(PadControlQirTest, QualityLevelsReachThePhone) {
  struct Case {
    int level;
    int width, height, fps, kbps;
    const char* name;
  };
  // The library's profiles of the levels' codes: those of the stream profiles, so that a level
  // streams as the other backends' level of that name does.
  const Case cases[] = {
      {0, 720, 1280, 20, 2000, "uhd"},
      {4, 288, 512, 1, 200, "hd"},
      {7, 540, 960, 15, 1000, "hd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    clearTelemetry();
    StorageManager::instance().setInt("quality_level", c.level);
    RecordingForm window;
    auto s = running(window);
    const Json::Value hellos = phoneHellos();
    const Json::Value last = hellos[hellos.size() - 1];
    EXPECT_EQ(last["width"].asInt(), c.width);
    EXPECT_EQ(last["height"].asInt(), c.height);
    EXPECT_EQ(last["fps"].asInt(), c.fps);
    EXPECT_EQ(last["kbps"].asInt(), c.kbps);
    std::string name;
    ASSERT_TRUE(runUntil([&] {
      for (const auto& e : playEvents()) {
        if (e["label"].asString() == "start") name = e["str2"].asString();
      }
      return !name.empty();
    }));
    EXPECT_EQ(name, c.name);
    s->stop2();
  }
}

TEST_F(PadControlQirTest, SetVideoLevelSwitchesARunningStream) {
  RecordingForm window;
  auto s = running(window);
  // The first-frame notice comes before the frame reaches the renderer.
  ASSERT_TRUE(runUntil([&] { return window.renderer.lastWidth() == 540; })) << window.renderer.lastWidth();
  s->setVideoLevel(2);
  EXPECT_TRUE(runUntil([&] { return window.renderer.lastWidth() == 360; }));
  s->stop2();
}

TEST_F(PadControlQirTest, RotationReachesTheWindowAndOnlyZeroOrTwoSeventyTurnTheFlag) {
  RecordingForm window;
  auto s = running(window);
  // 0 turns it upright, 270 sideways; the angles between leave it as it was.
  for (int degrees : {270, 90, 0, 180}) {
    Json::Value body;
    body["degrees"] = degrees;
    ASSERT_TRUE(postService(std::string("/_test/phone/") + kPad + "/rotate", body));
    ASSERT_TRUE(runUntil([&] { return window.has("rotation " + std::to_string(degrees)); }));
    EXPECT_EQ(s->isPortrait(), degrees == 270 ? 0 : (degrees == 90 ? 0 : 1)) << degrees;
  }
  s->stop2();
}

}  // namespace
}  // namespace session_test
