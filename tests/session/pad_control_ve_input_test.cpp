// Volcano input: the pointer slots and the landscape turn of macro touches (read from the
// no-route log of a session that has nowhere to send), and every route as the phones record it.
#include <thread>

#include "core/global_data.h"
#include "core/storage_manager.h"
#include "session/kavo_batch_control.h"
#include "volcano_fixture.h"

namespace volcano_test {
namespace {

using namespace std::chrono_literals;

// What the no-route log says of each send, in order: "slot=<n> sdk=(x,y)".
std::vector<std::string> sent() {
  // Each log line is cut down to two fields, each ended by the next blank. The 13 is the length of
  // "resolvedSlot=", so "resolvedSlot=3 ... sdk=(24575,24575) ..." becomes "slot=3
  // sdk=(24575,24575)". A change to the log's field names or separators has to be followed here.
  std::vector<std::string> out;
  for (const auto& line : LogLines::instance().matching("MacroReplay volcano send result=no-route")) {
    const auto slot = line.find("resolvedSlot=");
    const auto sdk = line.find("sdk=");
    out.push_back("slot=" + line.substr(slot + 13, line.find(' ', slot) - slot - 13) + " " +
                  line.substr(sdk, line.find(' ', sdk) - sdk));
  }
  return out;
}

using PadControlVeInput = VolcanoTest;

// Each case plays its steps on a fresh session that is never started, so a send ends in the
// no-route log. Recordings are 1000 by 1000 and sdk values are the fraction of 65535 rounded down:
// 0.375 gives 24575. In the sixth-down case slots 0 to 4 are taken, and 0.375 lies 0.025 from slot
// 3's 0.4 but 0.075 from slot 2's 0.3, so slot 3 is used again.
TEST_F(PadControlVeInput, MacroTouchesTakeTheirSlots) {
  // Actions are 0 for down, 1 for up and 2 for move. A pointerId of -1 leaves the choice of slot
  // to the session; 0 or more names the slot.
  struct Step {
    int action;
    float x, y;
    int pointerId;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> sent;
    const char* dropReason;  // nullptr: nothing dropped
  } cases[] = {
      {"two downs without ids take slots 0 and 1",
       {{0, 0.5f, 0.5f, -1}, {0, 0.25f, 0.25f, -1}},
       {"slot=0 sdk=(32767,32767)", "slot=1 sdk=(16383,16383)"},
       nullptr},
      {"a sixth down reuses the nearest active slot",
       {{0, 0.1f, 0.1f, -1}, {0, 0.2f, 0.2f, -1}, {0, 0.3f, 0.3f, -1}, {0, 0.4f, 0.4f, -1}, {0, 0.9f, 0.9f, -1},
        {0, 0.375f, 0.375f, -1}},
       {"slot=0 sdk=(6553,6553)", "slot=1 sdk=(13107,13107)", "slot=2 sdk=(19660,19660)", "slot=3 sdk=(26214,26214)",
        "slot=4 sdk=(58981,58981)", "slot=3 sdk=(24575,24575)"},
       nullptr},
      {"an up on an inactive explicit slot is dropped", {{1, 0.5f, 0.5f, 3}}, {}, "reason=inactive-explicit-slot"},
      {"an up with no active slot is dropped", {{1, 0.5f, 0.5f, -1}}, {}, "reason=no-active-slot-for-up"},
      {"a move with no active slot takes the first free one and holds it",
       {{2, 0.5f, 0.5f, -1}, {1, 0.6f, 0.6f, -1}},
       {"slot=0 sdk=(32767,32767)", "slot=0 sdk=(32767,32767)"},
       nullptr},
      {"an up goes at the slot's last point", {{0, 0.2f, 0.2f, 2}, {2, 0.3f, 0.3f, 2}, {1, 0.9f, 0.9f, 2}},
       {"slot=2 sdk=(13107,13107)", "slot=2 sdk=(19660,19660)", "slot=2 sdk=(19660,19660)"},
       nullptr},
      {"other actions are dropped", {{5, 0.5f, 0.5f, 1}, {5, 0.5f, 0.5f, -1}}, {}, "reason=unsupported-action"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is shared by the cases, so lines of the one before must go before anything is
    // counted.
    LogLines::instance().clear();
    auto s = session(pad(kPad2));
    for (const auto& step : c.steps) s->sendNormalizedTouch(step.action, 1, step.x, step.y, 1000, 1000, 1, step.pointerId, kPad2);
    // Compares the whole list in order, so an extra, missing or reordered send fails too. Cases
    // that drop all their steps expect an empty list.
    EXPECT_EQ(sent(), c.sent);
    if (c.dropReason) {
      // At least one, not exactly one: the unsupported-action case drops two steps for the same
      // reason.
      EXPECT_GE(LogLines::instance().count(c.dropReason), 1);
    }
    // Without a pad code nothing is logged.
    LogLines::instance().clear();
    s->sendNormalizedTouch(0, 1, 0.5f, 0.5f, 1000, 1000, 1, -1, "");
    EXPECT_TRUE(sent().empty());
  }
}

// A portrait recording is turned when the window is landscape: (0.25,0.75) of a 100x200 recording
// is logged as (0.75,0.75), and 0.75 of 65535 gives 49151. A 200x100 recording already fits and
// keeps its point. The 1 by 1 case shows that points are first brought down to whole recording
// pixels: 0.6 falls to pixel 0 and gives 0, while 1.0 gives 65535.
TEST_F(PadControlVeInput, MacroTouchesAreTurnedForALandscapeWindow) {
  struct Case {
    const char* name;
    bool window;
    float x, y;
    int width, height;
    const char* expected;  // normalized=(...) sdk=(...) of the log
  } cases[] = {
      {"portrait recording in a landscape window", true, 0.25f, 0.75f, 100, 200,
       "normalized=(0.750000,0.750000) sdk=(49151,49151) recordSize=100x200"},
      {"landscape recording in a landscape window", true, 0.25f, 0.5f, 200, 100,
       "normalized=(0.250000,0.500000) sdk=(16383,32767) recordSize=200x100"},
      {"a preview is always portrait", false, 0.25f, 0.75f, 100, 200,
       "normalized=(0.250000,0.750000) sdk=(16383,49151) recordSize=100x200"},
      {"a 1 by 1 recording gives the ends only", false, 0.6f, 1.0f, 1, 1,
       "normalized=(0.600000,1.000000) sdk=(0,65535) recordSize=1x1"},
      {"points outside are clamped", false, -0.5f, 1.5f, 100, 100,
       "normalized=(0.000000,1.000000) sdk=(0,65535) recordSize=100x100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogLines::instance().clear();
    // Declared before the session, so it is destroyed after it and the session's pointer to it
    // stays valid.
    RecordingVeForm window;
    auto s = session(pad(kPad2), c.window ? &window : nullptr);
    // The landscape flag is set in the preview cases as well; their points still come out
    // unturned, because there is no window.
    s->setOrientationFlag(0, true);
    s->sendNormalizedTouch(0, 1, c.x, c.y, c.width, c.height, 1, -1, kPad2);
    EXPECT_EQ(LogLines::instance().count(c.expected), 1);
  }
}

TEST_F(PadControlVeInput, EachRouteReachesThePhone) {
  // The window's own session.
  RecordingVeForm window;
  auto s = joined(window);
  // The last field is the action, here a down, which the phone records as "touch 0".
  s->sendTouch({100, 200, 1, 0});
  s->sendTouchDownUp(VolcanoPackedTouch{1, 0, 100, 200, 1});
  VolcanoMoveTouch move;
  move.slot = 2;
  s->sendTouchMove(move);
  // Windows key 8 is backspace and arrives as Android key 67; key 13 below is enter and arrives as
  // 66. The first number of a recorded key is 0 for down and 1 for up.
  s->sendWindowsKey(8, nullptr, true);
  s->sendWindowsKey(112, nullptr, true);  // F1 has no Android key
  s->sendWindowsKey(13, nullptr, false);
  s->sendInputString("你好", true);
  s->sendInputText("hi", kPad2);
  s->sendNavigationKey(2, kPad2);  // back reaches the phone's own session
  // The mode is stored first because applyInputMethodMode takes no argument; the phone then
  // records "command 13 1 ".
  StorageManager::instance().setInt("setting_input_method_mode", 1);
  s->applyInputMethodMode();
  s->volumeUp();
  const std::vector<std::string> expected = {
      "touch 0",     "touch 1",        "touch 2",         "key 0 0 67", "key 1 0 66",    "text 你好",
      "clipboard 你好", "text hi",        "clipboard hi",    "key 3 0 4",  "command 13 1 ", "command 1 0 ",
  };
  // Inputs arrive some time after the calls return, so the list is rebuilt from the phone's record
  // on each try until it matches in full and in order.
  EXPECT_TRUE(runUntil([&] {
    std::vector<std::string> got;
    // Touches are cut to "touch" and their action, leaving out the rest of the line. Of the
    // commands, just the two this test causes are kept, since joining sends others of its own.
    for (const auto& line : phoneInputs(kPad2)) {
      if (line.rfind("touch", 0) == 0) {
        got.push_back(line.substr(0, 7));
      } else if (line.rfind("key", 0) == 0 || line.rfind("text", 0) == 0 || line.rfind("clipboard", 0) == 0 ||
                 line == "command 13 1 " || line == "command 1 0 ") {
        got.push_back(line);
      }
    }
    return got == expected;
  })) << "phone got: " << ::testing::PrintToString(phoneInputs(kPad2));
  s->stop2();
}

TEST_F(PadControlVeInput, BatchRoutesReachThePreviewPod) {
  KAVOBatchControl batch;
  const std::string pod = genPad(7);
  CountingSink sink;
  batch.registerVideoSink(pod, &sink);
  VolcanoPreviewBatchConfig config;
  VolcanoPreviewPodEntry entry;
  entry.podId.assign(pod);
  config.pods.push_back(entry);
  // Held by reference, and the account is a named string, so the pointers from c_str() below still
  // point at live text when addPods reads the config.
  const auto& set = GlobalData::instance().commonConfig()->volcanoCredentials2;
  std::string account = "local-volcengine-account";
  config.token = set.token.c_str();
  config.accountId = account.c_str();
  batch.addPods(config);
  batch.startBatch({pod});
  ASSERT_TRUE(runUntil([&] { return batch.isPodJoined(pod); }));

  auto info = pad(pod);
  // No window and no start2: this object has no session of its own, so whatever the phone records
  // has come through the batch controller.
  auto preview = session(info, nullptr, &batch);
  preview->sendTouch({100, 200, 1, 0});
  preview->sendTouch({100, 200, 1, 2});
  preview->sendTouch({100, 200, 1, 1});
  preview->sendTouch({100, 200, 1, 7});  // no such action
  // Over the batch route a navigation key arrives as a down and an up: 1 gives Android key 3
  // (home) and 3 gives 187 (app switch). The 9 below matches no key and leaves no line.
  preview->sendNavigationKey(1, pod.c_str());
  preview->sendNavigationKey(3, pod.c_str());
  preview->sendNavigationKey(9, pod.c_str());
  preview->volumeUp();  // not the sync master: nothing
  // The view state is global. Volume passes once a sync is running and this pod is its master, and
  // arrives as key 25 down and up; both fields are put back afterwards so that later tests don't
  // start inside a sync.
  auto& view = *GlobalData::instance().viewState();
  view.syncRunning = 1;
  view.syncMasterPadCode = pod;
  preview->volumeDown();
  view.syncRunning = 0;
  view.syncMasterPadCode.clear();
  const std::vector<std::string> expected = {"touch 0", "touch 2", "touch 1",     "key 0 0 3",  "key 1 0 3",
                                             "key 0 0 187", "key 1 0 187", "key 0 0 25", "key 1 0 25"};
  EXPECT_TRUE(runUntil([&] {
    std::vector<std::string> got;
    for (const auto& line : phoneInputs(pod)) {
      // The batch's own stream settings (cast, level) are no input of the session's.
      if (line.rfind("cast", 0) == 0 || line.rfind("level", 0) == 0) continue;
      got.push_back(line.rfind("touch", 0) == 0 ? line.substr(0, 7) : line);
    }
    return got == expected;
  })) << "phone got: " << ::testing::PrintToString(phoneInputs(pod));
  // Cleanup has to come before the end of the scope: the sink is declared after the batch, so it
  // is destroyed first while the batch was given its address.
  batch.cleanup();
}

}  // namespace
}  // namespace volcano_test
