// The player on the hand clock: loops and pauses, stops, a file that goes away, and which
// devices get each event.
#include "core/event_bus.h"
#include "core/global_data.h"
#include "macrofile/macro_files.h"
#include "macro/macro_recording_loop_from.h"
#include "macro/macro_replay.h"
#include "macro_fixture.h"
#include "platform/base/thread_registry.h"

namespace macro_test {
namespace {

using std::chrono::milliseconds;

// As with the recorder, the fixture hides the player's name, so the singleton is reached as
// ::MacroReplay::instance().
class MacroReplay : public MacroTest {
 protected:
  // Posts a run to the replay thread as the run dialog does.
  void startRun(const std::filesystem::path& path, int loops, int delayMs, const std::wstring& name = L"录制1") {
    ::MacroRecordingLoopFrom::ReplayTask task;
    task.path = path;
    task.loopCount = loops;
    task.delayMs = delayMs;
    task.macroName = name;
    task.onRunState = [this](const std::string& state) { states_.push_back(state); };
    // The task is captured by value, since the run goes on after startRun has returned. A failed
    // ASSERT in this helper leaves the helper alone; the test that called it carries on.
    ASSERT_TRUE(nbase::PostTask(20, [task] { ::MacroRecordingLoopFrom::runReplayLoop(task); }));
    // Returns once the first state has arrived. The list must therefore be empty on entry: with
    // states of an earlier run in it, this wait would be over at once.
    ASSERT_TRUE(runUntil([this] { return !states_.empty(); }));
  }
  // A run reports two states, "started" and "ended", so a list of two means it is over. A second
  // run in the same test needs states_ cleared first.
  bool ended() {
    return runUntil([this] { return states_.size() == 2; }, std::chrono::seconds(5));
  }
  // Looks for the log line of this loop in the current run. The space after the number keeps loop
  // 1 from matching loop 10, and the comparison with 1 also fails on a line logged twice.
  bool loopStarted(int iteration) {
    return LogLines::instance().count("MacroReplay loop start runId=" + std::to_string(::MacroReplay::instance().runId()) +
                                      " loopIteration=" + std::to_string(iteration) + " ") == 1;
  }
  // Gives an empty string when no run has ended, so that a search in it fails as a normal
  // expectation instead of calling back() on an empty list.
  std::string endLine() {
    const auto lines = LogLines::instance().matching("MacroReplay run end");
    return lines.empty() ? std::string() : lines.back();
  }
  // A down at 100 and an up at 200. The tests move the clock by 200 for a whole loop: the pause
  // between loops counts from the last event, not from the 300 passed here.
  std::filesystem::path tapFile() {
    return writeFile("tap.evr", evrBytes({2, 300}, {touchAt(100, 0, 0.25f, 0.5f, 0), touchAt(200, 1, 0.25f, 0.5f, 0)}));
  }

  std::vector<std::string> states_;  // UI thread
};

TEST_F(MacroReplay, ThreeLoopsWithTwoPausesBetweenThem) {
  auto pad = addDevice(1, "2", true);
  startRun(tapFile(), 3, 5000);
  for (int loop = 1; loop <= 3; ++loop) {
    SCOPED_TRACE(loop);
    ASSERT_TRUE(runUntil([&] { return loopStarted(loop); }));
    // The player runs on another thread, so the test settles before moving the clock; the 200 ms
    // should pass while the player is waiting for its events.
    settle();
    advance(milliseconds(200));
    ASSERT_TRUE(runUntil([&] { return pad->size() == static_cast<std::size_t>(2 * loop); }));
    settle();
    // No pause follows the last loop: the run has to end without another move of the clock.
    if (loop == 3) break;
    // One millisecond short of the 5000, the next loop must not have begun; the single millisecond
    // after it must start it.
    advance(milliseconds(4999));
    settle();
    EXPECT_FALSE(loopStarted(loop + 1));
    advance(milliseconds(1));
  }
  ASSERT_TRUE(ended());
  EXPECT_NE(endLine().find("reason=completed completedLoopCount=3 configuredLoopCount=3 delayMs=5000"),
            std::string::npos);
  EXPECT_EQ(states_, (std::vector<std::string>{"started", "ended"}));
  EXPECT_EQ(pad->texts(), (std::vector<std::string>{"touch 0 0.2500 0.5000 1080x1920 0", "touch 1 0.2500 0.5000 1080x1920 0",
                                                    "touch 0 0.2500 0.5000 1080x1920 0", "touch 1 0.2500 0.5000 1080x1920 0",
                                                    "touch 0 0.2500 0.5000 1080x1920 0", "touch 1 0.2500 0.5000 1080x1920 0"}));
  // Events reach the device from the replay thread, not from the UI thread that started the run.
  for (const auto& call : pad->calls()) {
    EXPECT_EQ(call.thread, 20);
    EXPECT_EQ(call.padCode, "PC1");
  }
}

TEST_F(MacroReplay, APauseIsRoundedUpToWholeTenthsOfASecond) {
  auto pad = addDevice(1, "7", true);
  startRun(tapFile(), 2, 1250);
  settle();
  advance(milliseconds(200));
  ASSERT_TRUE(runUntil([&] { return pad->size() == 2; }));
  settle();
  // A delay of 1250 becomes 13 tenths, so the second loop starts at 1300: not yet after 1299, but
  // with the next millisecond.
  advance(milliseconds(1299));
  settle();
  EXPECT_FALSE(loopStarted(2));
  advance(milliseconds(1));
  EXPECT_TRUE(runUntil([&] { return loopStarted(2); }));
}

TEST_F(MacroReplay, EndlessLoopsEndAtOnceOnAStopDuringThePause) {
  auto pad = addDevice(1, "1", true);
  // A loop count of 0 means no limit, and the log keeps it as configuredLoopCount=0.
  startRun(tapFile(), 0, 60000);
  settle();
  advance(milliseconds(200));
  ASSERT_TRUE(runUntil([&] { return pad->size() == 2; }));
  settle();
  ::MacroReplay::instance().requestStop("user-request");
  // The clock does not move: the stop alone ends the pause.
  ASSERT_TRUE(ended());
  // The loop played before the pause was complete, so it counts although the run was stopped.
  EXPECT_NE(endLine().find("reason=user-request completedLoopCount=1 configuredLoopCount=0"), std::string::npos);
  EXPECT_EQ(LogLines::instance().count("MacroReplay stop requested"), 1);
}

// A stop while a finger is down lifts it where it last was, on each device that got the down
// (the one ticked later did not), and sends nothing of the file after it.
TEST_F(MacroReplay, AStopDuringAPlayLiftsTheHeldFingerSendsNothingMoreAndTheFirstReasonWins) {
  auto pad = addDevice(1, "2", true);
  auto late = addDevice(2, "2", false);
  startRun(writeFile("long.evr", evrBytes({2, 20000}, {touchAt(100, 0, 0.5f, 0.5f, 3), touchAt(200, 2, 0.6f, 0.7f, 3),
                                                       touchAt(10000, 1, 0.6f, 0.7f, 3), keyAt(10100, 1)})),
           1, 0);
  settle();
  advance(milliseconds(100));
  ASSERT_TRUE(runUntil([&] { return pad->size() == 1; }));
  settle();
  advance(milliseconds(100));
  ASSERT_TRUE(runUntil([&] { return pad->size() == 2; }));
  {
    // The second device is ticked between the finger's down and the stop. It never got the down,
    // so it must not get the lift either.
    auto tables = GlobalData::instance().devices();
    tables->findPad(2)->selected = true;
  }
  ::MacroReplay::instance().requestStop("user-request");
  ASSERT_TRUE(ended());
  ::MacroReplay::instance().requestStop("application-exit");
  // Moves the clock well past the up at 10000 and the key at 10100; if the player still held them,
  // they would arrive now and the size would exceed 3.
  advance(milliseconds(20000));
  settle();
  ASSERT_EQ(pad->size(), 3u);
  // The lift is the move's text with its first seven characters exchanged: "touch 2 0.6000 0.7000
  // ..." becomes "touch 1 0.6000 0.7000 ...", with the same position and pointer.
  EXPECT_EQ(pad->texts().back(), pad->texts()[1].replace(0, 7, "touch 1"));
  EXPECT_EQ(late->size(), 0u);
  EXPECT_NE(endLine().find("reason=user-request completedLoopCount=0"), std::string::npos);
  // The lift is not an event of the file, so the count stays at the down and the move, 2 of 4. The
  // loop it broke off does not count as completed.
  EXPECT_EQ(LogLines::instance().count("reason=user-request executedEventCount=2 totalEventCount=4"), 1);

  // Nothing clears the stop but resetStop: a run started now ends before its first loop.
  states_.clear();
  // The first run logged a loop start of its own, which would spoil the count of 0 below.
  LogLines::instance().clear();
  startRun(tapFile(), 3, 0);
  ASSERT_TRUE(ended());
  EXPECT_NE(endLine().find("reason=user-request completedLoopCount=0"), std::string::npos);
  EXPECT_EQ(LogLines::instance().count("MacroReplay loop start"), 0);
}

TEST_F(MacroReplay, AStopEndsAWaitForATimeNearTheEndOfTheClock) {
  auto pad = addDevice(1, "2", true);
  // The time lies 16 below the limit of 32 bits. A sum that wrapped round would come out small and
  // send the touch early, so the device must still have nothing after 1,000,000 ms.
  startRun(writeFile("far.evr", evrBytes({2, 0}, {touchAt(0xFFFFFFF0u, 0, 0.5f, 0.5f)})), 1, 0);
  settle();
  advance(milliseconds(1'000'000));
  settle();
  EXPECT_EQ(pad->size(), 0u);
  ::MacroReplay::instance().requestStop("application-exit");
  ASSERT_TRUE(ended());
  EXPECT_NE(endLine().find("reason=application-exit completedLoopCount=0"), std::string::npos);
  EXPECT_EQ(pad->size(), 0u);
}

TEST_F(MacroReplay, AFileGoneAfterTheFirstLoopEndsTheRun) {
  auto pad = addDevice(1, "2", true);
  const auto path = tapFile();
  startRun(path, 3, 1000);
  settle();
  advance(milliseconds(200));
  ASSERT_TRUE(runUntil([&] { return pad->size() == 2; }));
  settle();
  // The file is loaded afresh for each loop, so removing it in the pause lets the first loop count
  // and makes the second fail to load.
  std::filesystem::remove(path);
  advance(milliseconds(1000));
  ASSERT_TRUE(ended());
  EXPECT_NE(endLine().find("reason=load-failed completedLoopCount=1"), std::string::npos);
  EXPECT_EQ(LogLines::instance().count("MacroReplay loop load failed loopIteration=2 ret=0"), 1);
  EXPECT_EQ(LogLines::instance().count("result=open-failed"), 1);
}

TEST_F(MacroReplay, EachEventGoesToTheDevicesTickedAtItsTime) {
  auto a = addDevice(1, "1", true);
  auto b = addDevice(2, "2", true);
  addDevice(3, "7", true, /*noSession=*/true);
  auto unticked = addDevice(4, "4", false);
  auto hidden = std::make_shared<RecordingPad>();
  {
    // Ticked and with a session, but not among the shown devices.
    auto pad = std::make_shared<PadInfo>();
    pad->equipmentId = 5;
    pad->selected = true;
    // Device 5 is put into the table and given a session by hand, without being listed as shown. A
    // tick and a session alone must not make it a target.
    GlobalData::instance().devices()->padInfos[5] = pad;
    GlobalData::instance().padControls()->emplace(5, hidden);
  }
  startRun(writeFile("mixed.evr", evrBytes({2, 400}, {touchAt(100, 0, 0.5f, 0.5f, 1), touchAt(100, 2, 0.6f, 0.5f, 1),
                                                      touchAt(200, 1, 0.6f, 0.5f, 1), keyAt(300, 3)})),
           1, 0);
  ASSERT_TRUE(runUntil([] { return LogLines::instance().count("MacroReplay run start") == 1; }));
  // The three targets are devices 1, 2 and 3, one for each supplier group. Device 3 is counted
  // although it has no session, and appears again as the one missing control.
  EXPECT_NE(LogLines::instance().matching("MacroReplay run start")[0].find(
                "selectedTargets=3 baiduTargets=1 volcanoTargets=1 otherTargets=1 unavailableTargets=0 "
                "missingControlTargets=1"),
            std::string::npos);
  settle();
  advance(milliseconds(150));
  ASSERT_TRUE(runUntil([&] { return b->size() == 2; }));
  // The clock is at 150, so both events at 100 have gone out. The up at 200 and the key at 300
  // find device 2 unticked and go to device 1 alone.
  setTicked(2, false);
  advance(milliseconds(200));
  ASSERT_TRUE(ended());
  EXPECT_EQ(a->texts(), (std::vector<std::string>{"touch 0 0.5000 0.5000 1080x1920 1", "touch 2 0.6000 0.5000 1080x1920 1",
                                                  "touch 1 0.6000 0.5000 1080x1920 1", "key 3"}));
  EXPECT_EQ(b->size(), 2u);
  EXPECT_EQ(unticked->size(), 0u);
  EXPECT_EQ(hidden->size(), 0u);
  // Touches sent: three to device 1 and two to device 2, which makes 5. The key went to device 1.
  // Device 3 was ticked for all four events without a session, hence 4 missing.
  EXPECT_EQ(LogLines::instance().count("mouseDispatchTargetCount=5 keyDispatchTargetCount=1 "
                                       "missingControlDispatchCount=4"),
            1);
}

TEST_F(MacroReplay, VolumeAndUnknownTypesReachNoDevice) {
  auto pad = addDevice(1, "2", true);
  auto& replay = ::MacroReplay::instance();
  ::testing::internal::CaptureStdout();
  // Called directly, without a run. Types 4 and 5 print a line and send nothing; others outside
  // the known keys are logged as unsigned, so -1 appears as 4294967295.
  replay.dispatchEvent(keyAt(0, 4));
  replay.dispatchEvent(keyAt(0, 5));
  replay.dispatchEvent(keyAt(0, 9));
  replay.dispatchEvent(keyAt(0, -1));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Volume +\nVolume -\n");
  EXPECT_EQ(LogLines::instance().count("Unknown event type:9"), 1);
  EXPECT_EQ(LogLines::instance().count("Unknown event type:4294967295"), 1);
  EXPECT_EQ(pad->size(), 0u);
}

TEST_F(MacroReplay, StartAndEndStepsTellTheWindowsAndTheRunState) {
  addDevice(1, "2", true);
  addDevice(2, "2", false);
  addDevice(3, "1", true, true);
  {
    auto tables = GlobalData::instance().devices();
    // The marks are set by hand, on a ticked device and on an unticked one, to show that the end
    // step goes by this mark and not by the tick.
    tables->findPad(1)->macroRunning = true;
    tables->findPad(2)->macroRunning = true;
  }
  std::vector<std::string> heard;
  const int started = EventBus<int>::instance().subscribe(
      "EVENT_MACRO_START_UPDATE", [&](int id) { heard.push_back("start " + std::to_string(id)); });
  // The trailing underscore keeps this id from hiding the fixture's ended(), which is called
  // below.
  const int ended_ = EventBus<int>::instance().subscribe(
      "EVENT_MACRO_END_UPDATE", [&](int id) { heard.push_back("end " + std::to_string(id)); });
  const int refreshed =
      EventBus<>::instance().subscribe("EVENT_REFRESH_PREVIEW_CARD", [&] { heard.push_back("refresh"); });
  writeMacroRunState(L"录制7", true);
  // The file does not exist, so the run goes from its start step to its end step without playing a
  // loop.
  startRun(dir_ / "missing.evr", 1, 0, L"录制7");
  ASSERT_TRUE(ended());
  // The handlers hold a reference to the local list while the bus outlives the test, so they have
  // to be removed before it returns.
  EventBus<int>::instance().unsubscribe("EVENT_MACRO_START_UPDATE", started);
  EventBus<int>::instance().unsubscribe("EVENT_MACRO_END_UPDATE", ended_);
  EventBus<>::instance().unsubscribe("EVENT_REFRESH_PREVIEW_CARD", refreshed);
  // The start goes to the ticked devices 1 and 3, session or not. The end goes to 1 and 2, which
  // were marked as running, and the refresh comes once after them.
  EXPECT_EQ(heard, (std::vector<std::string>{"start 1", "start 3", "end 1", "end 2", "refresh"}));
  EXPECT_FALSE(readMacroRunState(L"录制7"));
  auto tables = GlobalData::instance().devices();
  EXPECT_FALSE(tables->findPad(1)->macroRunning);
  EXPECT_FALSE(tables->findPad(2)->macroRunning);
}

}  // namespace
}  // namespace macro_test
