// Sessions used from several threads at once (run under ThreadSanitizer): two phones asking for
// the PC's camera at the same instant, and start and stop racing phone events and macro replay.
#include <atomic>
#include <barrier>
#include <thread>

#include "core/global_data.h"
#include "core/time_utils.h"
#include "session_fixture.h"

namespace session_test {
namespace {

using PadControlQirRaceTest = SessionTest;

TEST_F(PadControlQirRaceTest, TwoPhonesAskingAtOnceNeverBothHoldTheCamera) {
  RecordingForm windowA, windowB;
  auto a = session(pad(kPad), &windowA);
  auto b = session(pad(kOtherPad), &windowB);
  auto& claim = GlobalData::instance().captureClaim();
  utils::setTimeForTesting(1'800'000'000'000);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const int skipsBefore = LogLines::instance().count("onCameraChanged skip open because other pad is capturing");
    std::barrier together(2);
    std::thread other([&] {
      together.arrive_and_wait();
      b->onCameraChanged(false, true);
    });
    together.arrive_and_wait();
    a->onCameraChanged(false, true);
    other.join();
    const std::string owner = claim.state().captureOwnerPadCode;
    ASSERT_TRUE(owner == kPad || owner == kOtherPad) << owner;
    ASSERT_EQ(LogLines::instance().count("onCameraChanged skip open because other pad is capturing"), skipsBefore + 1);
    // Past the duplicate window, the holder lets go for the next round.
    utils::advanceTimeForTesting(2001);
    (owner == kPad ? a : b)->onCameraChanged(false, false);
    ASSERT_EQ(claim.state().captureOwnerPadCode, "");
    utils::advanceTimeForTesting(2001);
    LogLines::instance().clear();
  }
}

TEST_F(PadControlQirRaceTest, StartAndStopRacePhoneEventsAndMacroReplay) {
  RecordingForm window;
  auto s = session(pad(), &window);
  std::atomic<bool> done{false};
  std::thread macro([&] {
    int i = 0;
    while (!done) {
      s->sendNormalizedTouch(i % 3, 1, 0.25f, 0.75f, 720, 1280, 0.0f, -1, kPad);
      s->sendNavigationKey(1 + i % 3, kPad);
      s->canSendInteractiveInput("race");
      ++i;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread phone([&] {
    int degrees = 0;
    while (!done) {
      Json::Value body;
      body["degrees"] = degrees = degrees == 0 ? 270 : 0;
      postService(std::string("/_test/phone/") + kPad + "/rotate", body);
      Json::Value text;
      text["text"] = "race";
      postService(std::string("/_test/phone/") + kPad + "/clipboard", text);
    }
  });
  for (int cycle = 0; cycle < 6; ++cycle) {
    s->start();
    // No ASSERT while the two threads run: leaving early would destroy them joinable.
    if (cycle % 2 == 0) EXPECT_TRUE(runUntil([&] { return s->isRunning(); })) << "cycle " << cycle;
    s->setVideoLevel(cycle % 4);
    s->stop2();
    EXPECT_FALSE(s->isRunning());
    EXPECT_EQ(s->state(), 0);
  }
  done = true;
  macro.join();
  phone.join();
  EXPECT_TRUE(runUntil([&] { return phoneStreams() == 0; }));
}

}  // namespace
}  // namespace session_test
