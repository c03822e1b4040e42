// A macro made in a Volcano phone window and played on two phones: the phone opened from its
// card, the recording asked for in the macro list, two taps and a swipe made on the picture, the
// macro saved and listed, two cards ticked, and the macro run from its row, after which both
// phones receive the same touches, in order and in place; run again and stopped while a finger
// rests on the phones, the finger is lifted on both.
#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>
#include <thread>

#include "journey.h"

// Named, so that its helpers do not meet the other journeys' in the unity build.
namespace journey::macro_journey {
namespace {

using namespace std::chrono_literals;

struct Device {
  std::string id;
  std::string padCode;
};

// Running type "4" devices of the demo account, one of which is recorded on.
const std::vector<Device> kRunningVolcano4 = {
    {"231", "VF0000231"}, {"103", "VE0000103"}, {"211", "VF0000211"}, {"251", "VF0000251"}};
// Every running Volcano device of the demo account (types "2" and "4", cvmStatus 100 or 101).
const std::vector<Device> kRunningVolcano = {
    {"231", "VF0000231"}, {"103", "VE0000103"}, {"211", "VF0000211"}, {"251", "VF0000251"},
    {"207", "VF0000207"}, {"227", "VF0000227"}, {"247", "VF0000247"}, {"202", "VE0000202"},
    {"102", "VE0000102"}, {"206", "VE0000206"}, {"222", "VE0000222"}, {"226", "VE0000226"},
    {"242", "VE0000242"}, {"246", "VE0000246"}, {"262", "VE0000262"}};

std::string padCodeOf(const std::string& id) {
  for (const auto& device : kRunningVolcano) {
    if (device.id == id) return device.padCode;
  }
  return {};
}

// The gestures, at fractions of the phone picture.
struct Spot {
  double fx;
  double fy;
};
constexpr Spot kTapA{0.3, 0.2};
constexpr Spot kTapB{0.7, 0.45};
constexpr Spot kSwipeFrom{0.5, 0.75};
constexpr Spot kSwipeTo{0.5, 0.35};
constexpr int kSwipeSteps = 6;
constexpr auto kRest = std::chrono::seconds(5);

enum Action { kDown = 0, kUp = 1, kMove = 2 };

struct Touch {
  int action = -1;
  int x = 0;
  int y = 0;
};

// The touches among a phone's input lines ("touch 0 0:359,384"), from line `from` on.
std::vector<Touch> touchesFrom(const std::vector<std::string>& lines, size_t from) {
  std::vector<Touch> out;
  for (size_t i = from; i < lines.size(); ++i) {
    Touch t;
    int pointer = -1;
    if (std::sscanf(lines[i].c_str(), "touch %d %d:%d,%d", &t.action, &pointer, &t.x, &t.y) == 4) out.push_back(t);
  }
  return out;
}

// Within 2 % of the phone's size.
bool near(const Touch& t, double x, double y) {
  return std::abs(t.x - x) <= 0.02 * kPhoneWidth && std::abs(t.y - y) <= 0.02 * kPhoneHeight;
}

bool near(const Touch& t, Spot s) { return near(t, s.fx * kPhoneWidth, s.fy * kPhoneHeight); }

std::string describe(const std::vector<Touch>& touches) {
  std::ostringstream out;
  for (const auto& t : touches) out << "[" << t.action << " " << t.x << "," << t.y << "] ";
  return out.str();
}

// What was done on the picture: tap A, tap B, then a swipe as a down, moves towards its end and an
// up there. Empty when the touches are that; otherwise what differs.
std::string gestureMismatch(const std::vector<Touch>& t) {
  if (t.size() < 7) return "too few touches";
  if (t[0].action != kDown || !near(t[0], kTapA) || t[1].action != kUp || !near(t[1], kTapA)) return "first tap";
  if (t[2].action != kDown || !near(t[2], kTapB) || t[3].action != kUp || !near(t[3], kTapB)) return "second tap";
  if (t[4].action != kDown || !near(t[4], kSwipeFrom)) return "swipe's down";
  if (t.back().action != kUp || !near(t.back(), kSwipeTo)) return "swipe's up";
  int lastY = t[4].y;
  for (size_t i = 5; i + 1 < t.size(); ++i) {
    if (t[i].action != kMove) return "a swipe touch between down and up is no move";
    if (!near(t[i], kSwipeFrom.fx * kPhoneWidth, t[i].y) || t[i].y > lastY) return "a swipe move off its line";
    lastY = t[i].y;
  }
  return {};
}

// The replayed touches against the recorded ones: the same actions in the same order, each within
// 2 % of the recorded position.
std::string replayMismatch(const std::vector<Touch>& replayed, const std::vector<Touch>& recorded) {
  if (replayed.size() != recorded.size()) {
    return std::to_string(replayed.size()) + " touches for " + std::to_string(recorded.size()) + " recorded";
  }
  for (size_t i = 0; i < recorded.size(); ++i) {
    if (replayed[i].action != recorded[i].action || !near(replayed[i], recorded[i].x, recorded[i].y)) {
      return "touch " + std::to_string(i) + " differs";
    }
  }
  return {};
}

bool endsWithUp(const std::vector<Touch>& touches) { return !touches.empty() && touches.back().action == kUp; }

// The control among `candidates` that lies on the same list row as `anchor`.
std::optional<ControlInfo> onRowOf(const std::vector<ControlInfo>& candidates, const ControlInfo& anchor) {
  const int y = anchor.rect.centre().y;
  std::optional<ControlInfo> best;
  for (const auto& c : candidates) {
    const int distance = std::abs(c.rect.centre().y - y);
    if (!c.takesClick || distance > (anchor.rect.h + c.rect.h) / 2) continue;
    if (!best || distance < std::abs(best->rect.centre().y - y)) best = c;
  }
  return best;
}

std::optional<ControlInfo> withText(const std::vector<ControlInfo>& controls, const std::string& text) {
  for (const auto& c : controls) {
    if (c.shown && c.text == text) return c;
  }
  return std::nullopt;
}

TEST_F(Journey, MacroRecordedInAVolcanoWindowReplaysOnTwoTickedPhones) {
  openMainWindow();
  if (HasFatalFailure()) return;
  const auto onScreen = [&](Point p) {
    return p.x >= 0 && p.y >= 0 && p.x < screen_.width() && p.y < screen_.height();
  };

  // The phone opened from its card, as a person first looks at it.
  std::vector<std::string> ids;
  for (const auto& device : kRunningVolcano4) ids.push_back(device.id);
  const auto card = waitCardOf(ids);
  ASSERT_TRUE(card) << "no running type \"4\" Volcano card in view";
  const std::string recordedId = card->dataId;
  const std::string recordedPad = padCodeOf(recordedId);
  screen_.click(card->shownRect.centre());
  ASSERT_TRUE(waitWindow("PadFormVE")) << "no phone window after a click on the card";

  // The macro list asks which device to record on; the phone's window comes back with its
  // recording bar.
  clickControl("MainForm", "btn_macro_recording");
  ASSERT_TRUE(waitWindow("MacroRecordingFrom")) << "no macro list after its button";
  std::optional<ControlInfo> startButton;
  ASSERT_TRUE(waitFor([&] {
    for (const char* name : {"btn_strat_recording_2", "btn_strat_recording_1"}) {
      for (const auto& c : controls("MacroRecordingFrom", name)) {
        if (c.takesClick) {
          startButton = c;
          return true;
        }
      }
    }
    return false;
  })) << "the macro list shows no start button";
  screen_.click(startButton->shownRect.centre());
  ASSERT_TRUE(waitWindow("MacroRecordingSelectFrom")) << "no device choice after the start button";
  clickControl("MacroRecordingSelectFrom", "rich_macro_recording_select");
  screen_.type(recordedId);
  const std::string deviceNumber = std::string(11 - recordedId.size(), '0') + recordedId;
  std::optional<ControlInfo> deviceTick;
  ASSERT_TRUE(waitFor([&] {
    const auto labels = controls("MacroRecordingSelectFrom", "label_macro_recording_id");
    for (const auto& label : labels) {
      if (!label.shown || label.text.size() < deviceNumber.size() ||
          label.text.compare(label.text.size() - deviceNumber.size(), deviceNumber.size(), deviceNumber) != 0) {
        continue;
      }
      deviceTick = onRowOf(controls("MacroRecordingSelectFrom", "chkbox_show"), label);
      if (deviceTick) return true;
    }
    return false;
  })) << "device " << deviceNumber << " is not offered for recording";
  screen_.click(deviceTick->shownRect.centre());

  const auto start = waitControl("PadFormVE", "btn_strat_recording");
  ASSERT_TRUE(start) << "the phone window came back without its recording bar";
  ASSERT_TRUE(onScreen(start->shownRect.centre()))
      << "the recording bar lies off the screen at y " << start->shownRect.y << " (screen height " << screen_.height()
      << "): the phone window opened partly below the screen edge";
  const auto video = waitControl("PadFormVE", "videobox");
  ASSERT_TRUE(video);
  EXPECT_TRUE(waitFor([&] { return strongColourShare(video->shownRect) > 0.15; }, 20s))
      << "the phone's picture never showed";
  screen_.click(start->shownRect.centre());
  const auto stop = waitControl("PadFormVE", "btn_stop_recording");
  ASSERT_TRUE(waitControl("PadFormVE", "btn_pause_recording") && stop) << "the recording did not start";

  // Two taps and a swipe, each waited for until the phone has it.
  const size_t liveFrom = service_.phoneInput(recordedPad).size();
  const auto touchesNow = [&] { return touchesFrom(service_.phoneInput(recordedPad), liveFrom).size(); };
  const auto waitUp = [&](size_t before) {
    return waitPhoneInput(recordedPad, [&](const auto& lines) {
      const auto t = touchesFrom(lines, liveFrom);
      return t.size() > before && endsWithUp(t);
    });
  };
  for (Spot tap : {kTapA, kTapB}) {
    const size_t before = touchesNow();
    screen_.click(video->rect.at(tap.fx, tap.fy));
    waitUp(before);
  }
  const size_t beforeSwipe = touchesNow();
  screen_.press(video->rect.at(kSwipeFrom.fx, kSwipeFrom.fy));
  for (int i = 1; i <= kSwipeSteps; ++i) {
    const size_t before = touchesNow();
    const double fy = kSwipeFrom.fy + (kSwipeTo.fy - kSwipeFrom.fy) * i / kSwipeSteps;
    screen_.moveTo(video->rect.at(kSwipeFrom.fx, fy));
    waitPhoneInput(recordedPad, [&](const auto& lines) { return touchesFrom(lines, liveFrom).size() > before; });
  }
  // The finger rests at the swipe's end before it lifts: a replay stopped meanwhile has put a
  // finger down on every phone and not lifted it. The rest is part of the gesture recorded.
  std::this_thread::sleep_for(kRest);
  screen_.release(video->rect.at(kSwipeTo.fx, kSwipeTo.fy));
  const std::vector<Touch> live = touchesFrom(waitUp(beforeSwipe), liveFrom);
  ASSERT_EQ(gestureMismatch(live), "") << "the phone in the window received " << describe(live);

  // Stopped: the window closes, the file goes to the cloud and the list shows the new macro.
  screen_.click(stop->shownRect.centre());
  EXPECT_TRUE(waitWindowGone("PadFormVE")) << "the phone window stayed after the recording stopped";
  ASSERT_TRUE(waitFor([&] { return !service_.requestsTo("/quenvar/api/macro/add").empty(); }))
      << "the recording was never registered";
  Json::Value added;
  Json::Reader().parse(service_.requestsTo("/quenvar/api/macro/add").front().body, added);
  const std::string name = added["name"].asString();
  EXPECT_EQ(name.rfind("录制", 0), 0u) << "name \"" << name << "\"";
  EXPECT_FALSE(added["link"].asString().empty()) << "the file was not uploaded";
  EXPECT_TRUE(added["timeSeconds"].isInt()) << added.toStyledString();
  EXPECT_TRUE(waitFor([&] {
    return withText(controls("MacroRecordingFrom", "label_macro_recording_name"), name).has_value();
  }))
      << "the macro list does not show \"" << name << "\"";
  clickControl("MacroRecordingFrom", "closebtn");
  ASSERT_TRUE(waitWindowGone("MacroRecordingFrom"));

  // Two phones ticked: the recorded one and another running Volcano phone in view.
  std::string otherId;
  ASSERT_TRUE(waitFor([&] {
    for (const auto& device : kRunningVolcano) {
      if (device.id == recordedId) continue;
      for (const auto& tick : controls("MainForm", "chk_select", device.id)) {
        if (tick.takesClick) {
          otherId = device.id;
          return true;
        }
      }
    }
    return false;
  })) << "no second running Volcano card in view";
  for (const std::string& id : {recordedId, otherId}) {
    clickControl("MainForm", "chk_select", id);
    EXPECT_TRUE(waitFor([&] {
      const auto tick = controls("MainForm", "chk_select", id);
      return !tick.empty() && tick.front().selected;
    }, 5s)) << "card " << id << " did not take the tick";
  }

  // Run from the macro's row with the run dialog's defaults (once).
  const std::vector<std::string> pads = {recordedPad, padCodeOf(otherId)};
  std::vector<size_t> replayFrom;
  for (const auto& pad : pads) replayFrom.push_back(service_.phoneInput(pad).size());
  clickControl("MainForm", "btn_macro_recording");
  ASSERT_TRUE(waitWindow("MacroRecordingFrom"));
  std::optional<ControlInfo> run;
  ASSERT_TRUE(waitFor([&] {
    const auto label = withText(controls("MacroRecordingFrom", "label_macro_recording_name"), name);
    if (label) run = onRowOf(controls("MacroRecordingFrom", "btn_macro_recording_run"), *label);
    return run.has_value();
  })) << "no run button on the row of \"" << name << "\"";
  screen_.click(run->shownRect.centre());
  ASSERT_TRUE(waitWindow("MacroRecordingLoopFrom")) << "no run dialog after the run button";
  clickControl("MacroRecordingLoopFrom", "btn_loop_run");
  EXPECT_TRUE(waitWindowGone("MacroRecordingLoopFrom"));

  // The player keeps the recorded spacing, so the last touch comes as long after the run starts
  // as it came after the recording started.
  for (size_t i = 0; i < pads.size(); ++i) {
    const auto replayed = touchesFrom(waitPhoneInput(pads[i], [&](const auto& lines) {
      const auto t = touchesFrom(lines, replayFrom[i]);
      return t.size() >= live.size() && endsWithUp(t);
    }, 120s), replayFrom[i]);
    EXPECT_EQ(replayMismatch(replayed, live), "")
        << pads[i] << " received " << describe(replayed) << "; recorded " << describe(live);
  }

  // Played again and stopped while the swipe's finger rests on the phones: every phone that got
  // the finger down gets it lifted where it rests.
  std::vector<size_t> againFrom;
  for (const auto& pad : pads) againFrom.push_back(service_.phoneInput(pad).size());
  std::optional<ControlInfo> runAgain;
  ASSERT_TRUE(waitFor([&] {
    const auto label = withText(controls("MacroRecordingFrom", "label_macro_recording_name"), name);
    if (label) runAgain = onRowOf(controls("MacroRecordingFrom", "btn_macro_recording_run"), *label);
    return runAgain.has_value();
  })) << "the run button did not come back after the first run";
  screen_.click(runAgain->shownRect.centre());
  ASSERT_TRUE(waitWindow("MacroRecordingLoopFrom")) << "no run dialog after the run button";
  clickControl("MacroRecordingLoopFrom", "btn_loop_run");
  // The stop button is found while the run starts, so that the click follows the finger at once.
  std::optional<ControlInfo> stopRun;
  ASSERT_TRUE(waitFor([&] {
    const auto label = withText(controls("MacroRecordingFrom", "label_macro_recording_name"), name);
    if (label) stopRun = onRowOf(controls("MacroRecordingFrom", "btn_macro_recording_stop"), *label);
    return stopRun.has_value();
  }, 10s)) << "no stop button on the running macro's row";
  // Resting: the swipe's last move has come, at its end, and no up after it.
  const auto rests = [](const std::vector<Touch>& t) {
    return t.size() > 5 && t.back().action == kMove && near(t.back(), kSwipeTo);
  };
  for (size_t i = 0; i < pads.size(); ++i) {
    const auto resting = touchesFrom(waitPhoneInput(pads[i], [&](const auto& lines) {
      const auto t = touchesFrom(lines, againFrom[i]);
      return rests(t) || (t.size() > 5 && endsWithUp(t));
    }, 60s), againFrom[i]);
    ASSERT_TRUE(rests(resting)) << pads[i] << " is not resting its finger: " << describe(resting);
  }
  screen_.click(stopRun->shownRect.centre());
  for (size_t i = 0; i < pads.size(); ++i) {
    const auto stopped = touchesFrom(waitPhoneInput(pads[i], [&](const auto& lines) {
      return endsWithUp(touchesFrom(lines, againFrom[i]));
    }, 15s), againFrom[i]);
    ASSERT_TRUE(endsWithUp(stopped)) << pads[i] << " kept the finger down: " << describe(stopped);
    EXPECT_LE(stopped.size(), live.size()) << pads[i] << " received " << describe(stopped);
    EXPECT_TRUE(near(stopped.back(), kSwipeTo)) << pads[i] << " received " << describe(stopped);
  }
}

}  // namespace
}  // namespace journey::macro_journey
