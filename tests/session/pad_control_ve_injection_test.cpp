// Audio injection against a simulated phone, its delayed checks on the hand clock: turning it
// on and off, then one row per way the phone can misbehave, each ending in one report.
#include <utility>

#include "core/system_info.h"
#include "service/phones/simulated_phone.h"
#include "vendor_test_support.h"
#include "volcano_fixture.h"

namespace volcano_test {
namespace {

using namespace std::chrono_literals;

class PadControlVeInjection : public VolcanoTest {
 protected:
  void switches(const Json::Value& body) {
    ASSERT_TRUE(postService("/_test/phone/" + std::string(kPad2) + "/injection", body));
  }
  void TearDown() override {
    switches(Json::Value(Json::objectValue));
    VolcanoTest::TearDown();
  }
  // The reports the window got, waiting until there are n of them: each comes after several
  // round trips to the phone, which on a loaded machine take seconds.
  std::vector<std::string> reports(RecordingVeForm& window, int n) {
    runUntil([&] { return window.count("injection ") >= n; });
    return window.callsStartingWith("injection ");
  }
  // Moves the hand clock once the session has logged the line. Each step that schedules a check or
  // a time-out logs under the session's injection lock and schedules before letting it go, so
  // taking that lock after the line shows means the work this advance makes due is in place:
  // the phone's replies arrive when they will, on a loaded machine later than any fixed wait.
  void advanceAfter(PadControlVe& s, const std::string& line, std::chrono::milliseconds delta) {
    if (!line.empty()) {
      ASSERT_TRUE(runUntil([&] { return LogLines::instance().count(line) > 0; })) << "no \"" << line << "\"";
      s.audioInjectionTransition();
    }
    advance(delta);
  }
};

TEST_F(PadControlVeInjection, TurnsOnAndOffWithOneReportEach) {
  RecordingVeForm window;
  auto s = joined(window);
  ASSERT_TRUE(s->requestAudioInjection(true));
  EXPECT_EQ(reports(window, 1), std::vector<std::string>{"injection active ok /etc/blow.pcm"});
  EXPECT_TRUE(s->audioInjectionActive());
  EXPECT_TRUE(service_->phone(kPad2)->audioInjection());

  // Already on: told at once.
  ASSERT_TRUE(s->requestAudioInjection(true));
  EXPECT_EQ(reports(window, 2).back(), "injection active ok audio injection is already active");

  ASSERT_TRUE(s->requestAudioInjection(false));
  EXPECT_EQ(reports(window, 3).back(), "injection inactive ok audio injection stopped");
  EXPECT_FALSE(service_->phone(kPad2)->audioInjection());
  // The checks scheduled on the way are stale by now.
  advance(3000ms);
  advance(3000ms);
  EXPECT_EQ(window.count("injection "), 3);
  s->stop2();
}

TEST_F(PadControlVeInjection, EachWayThePhoneMisbehavesEndsInOneReport) {
  struct Case {
    const char* name;
    const char* switchOn;
    bool startActive;  // the case begins with injection on and turns it off
    // The hand clock's moves, each once the session logged the step that scheduled its work.
    std::vector<std::pair<std::string, int>> advances;
    std::string report;
  } cases[] = {
      {"state refused", "refuseState", false, {}, "injection active failed audio injection state refused"},
      {"push from another user, found by the query", "pushAsOther", false,
       {{"onAudioInjectionStateChanged ignored", 700}}, "injection active ok /etc/blow.pcm"},
      {"silent phone", "silent", false,
       {{"", 700},
        {"getAudioInjectionState fallback transition=1", 2500},
        {"setAudioInjectionState state=false", 700},
        {"getAudioInjectionState fallback transition=4", 2500}},
       "injection active failed audio injection state disable timed out"},
      {"START rejected", "rejectStart", false, {}, "injection inactive failed START rejected"},
      {"STOP rejected", "rejectStop", true, {}, "injection active failed STOP rejected"},
      {"state stays enabled", "stayEnabled", true,
       {{"setAudioInjectionState state=false", 700}, {"retry disable attempt=1", 700}},
       "injection active failed cloud audio injection state did not become disabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogLines::instance().clear();
    RecordingVeForm window;
    auto s = joined(window);
    int expected = 1;
    if (c.startActive) {
      ASSERT_TRUE(s->requestAudioInjection(true));
      ASSERT_EQ(reports(window, 1).size(), 1u);
      expected = 2;
    }
    Json::Value sw;
    sw[c.switchOn] = true;
    switches(sw);
    ASSERT_TRUE(s->requestAudioInjection(!c.startActive));
    for (const auto& [line, ms] : c.advances) {
      advanceAfter(*s, line, std::chrono::milliseconds(ms));
    }
    const auto got = reports(window, expected);
    ASSERT_EQ(static_cast<int>(got.size()), expected);
    EXPECT_EQ(got.back(), c.report);
    EXPECT_EQ(s->audioInjectionTransition(), 0);
    // Nothing more comes later.
    advance(3000ms);
    advance(3000ms);
    EXPECT_EQ(window.count("injection "), expected);
    s->stop2();
    switches(Json::Value(Json::objectValue));
    service_->phone(kPad2)->setAudioInjection(false);
  }
}

TEST_F(PadControlVeInjection, ALateStartResponseIsIgnoredAndASecondRequestRefused) {
  RecordingVeForm window;
  auto s = joined(window);
  Json::Value sw;
  sw["silent"] = true;
  switches(sw);
  ASSERT_TRUE(s->requestAudioInjection(true));
  EXPECT_FALSE(s->requestAudioInjection(true));
  EXPECT_FALSE(s->requestAudioInjection(false));
  // The state push this client is waiting for, as the engine would deliver it.
  const std::string me = "pc_" + utils::getMachineGuid() + "_" + std::to_string(kUser);
  s->onAudioInjectionStateChanged(me.c_str(), true, 0, "");
  EXPECT_EQ(s->audioInjectionTransition(), 2);
  advance(3000ms);
  EXPECT_TRUE(runUntil([&] { return s->audioInjectionTransition() == 4; })) << s->audioInjectionTransition();
  s->onAudioInjectionResponse(1, "late");
  EXPECT_EQ(s->audioInjectionTransition(), 4);
  EXPECT_EQ(window.count("injection "), 0);
  // The disabling runs its course: a check, then its time-out.
  advance(700ms);
  advanceAfter(*s, "getAudioInjectionState fallback transition=4", 2500ms);
  EXPECT_EQ(reports(window, 1), std::vector<std::string>{"injection active failed audio injection state disable timed out"});
  s->stop2();
}

TEST_F(PadControlVeInjection, AStopDuringATransitionTellsTheWindowNothing) {
  RecordingVeForm window;
  auto s = joined(window);
  Json::Value sw;
  sw["silent"] = true;
  switches(sw);
  ASSERT_TRUE(s->requestAudioInjection(true));
  s->stop2();
  EXPECT_EQ(s->audioInjectionTransition(), 0);
  for (int i = 0; i < 4; ++i) advance(3000ms);
  ui_->RunUntilIdle();
  EXPECT_EQ(window.count("injection "), 0);
  EXPECT_FALSE(s->requestAudioInjection(true));  // no session any more
}

TEST_F(PadControlVeInjection, TheMicrophoneSwitchNeedsASession) {
  RecordingVeForm window;
  auto s = session(pad(kPad2), &window);
  EXPECT_FALSE(s->startVoice());
  EXPECT_FALSE(s->stopVoice());
  s = joined(window);
  EXPECT_TRUE(s->startVoice());
  EXPECT_TRUE(s->stopVoice());
  s->stop2();
}

}  // namespace
}  // namespace volcano_test
