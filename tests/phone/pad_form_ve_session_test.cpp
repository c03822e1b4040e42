// The Volcano phone window's large stream: the render mode, restarts and their quality, the
// first-frame count, the phone's stream ending with each kind of code and the idle time-out's
// recovery with its bounded reconnect, grace time, stale work and box.
#include <algorithm>

#include "core/global_data.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "core/time_utils.h"
#include "phone_fixture.h"
#include "platform/kit/label.h"
#include "session/pad_control_ve.h"
#include "video/d3d_renderer.h"
#include "video/shared_d3d9ex_pool.h"

namespace phone_test {
namespace {

// Drives a real window against the test phone service: a test opens a playing window, makes the
// service end, slow or cut the stream, then waits for the window, its box or the recorded page
// events to follow. The session generation ties the tests together, since it goes up by one with
// each restart and stays put when a restart is refused or a report is ignored. Because reactions
// arrive later through the message loop, expected changes are awaited, and things that must not
// happen are checked after a short wait.
class PadFormVESessionTest : public PhoneTest {
 protected:
  // The device limit is set through a static call and not on a window, so it would outlive the
  // test that raised it. It goes back to 0 before the base class tears down.
  void TearDown() override {
    SharedD3d9ExPool::setConfiguredDeviceLimit(0);
    PhoneTest::TearDown();
  }

  // Uses EXPECT because an ASSERT cannot stand in a function that returns a value. The pad is kept
  // in pad_, so a test can change the status of the very device the window was opened for.
  PadFormVE* openPlaying(int id = kVeId) {
    pad_ = addPad(id);
    addVolcanoSession(pad_);
    PadFormVE* window = openVeWindow(pad_);
    EXPECT_NE(window, nullptr);
    if (window) EXPECT_TRUE(playing(window));
    return window;
  }

  void endStream(const std::string& padCode, int code) {
    Json::Value body;
    body["code"] = code;
    ASSERT_TRUE(postService("/_test/phone/" + padCode + "/end", body));
  }

  // Searches from the top down, so with several boxes open the uppermost one is returned, and null
  // when there is none.
  static ui::Window* msgBox() {
    for (ui::Window* window : ui::TopLevelWindowsTopFirst()) {
      if (window->GetWindowClassName() == L"MsgBox") return window;
    }
    return nullptr;
  }

  // False means either no box or a box without the button. A test that expects no button therefore
  // waits for msgBox() first.
  static bool extraButtonShown() {
    ui::Window* box = msgBox();
    auto* extra = box ? box->FindControl(L"btn_extra") : nullptr;
    return extra && extra->IsVisible();
  }

  // Counts over all events recorded for the pad so far, not just those of the latest window. A
  // test that opens several windows has to compare with a count taken earlier.
  int countEnds(const std::string& padCode, const std::string& reason) {
    auto events = pageEvents("StreamEvent", padCode);
    return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const Json::Value& e) {
      return e["streamType"].asString() == "end" && e["endReason"].asString() == reason;
    }));
  }

  void checkSaveMode(PadFormVE* window) {
    ui::findControl<ui::CheckBox>(window, L"chk_save")->Selected(true, false);
  }

  std::shared_ptr<PadInfo> pad_;
};

// With the limit at 0 the window renders externally; a limit of 8 makes the shared mode the
// resolved choice.
TEST_F(PadFormVESessionTest, RenderModeFollowsTheConfiguredSharedDeviceLimit) {
  PadFormVE* window = openPlaying();
  EXPECT_EQ(window->renderMode(), PadFormVE::kRenderModeExternal);
  EXPECT_STREQ(PadFormVE::renderModeName(window->renderMode()), "external-d3d");
  // The first window goes before the limit changes, so the second openPlaying() starts a new one
  // for the same device id.
  closeVeWindow(window);

  SharedD3d9ExPool::setConfiguredDeviceLimit(8);
  EXPECT_EQ(PadFormVE::resolveRenderMode(), PadFormVE::kRenderModeShared);
  window = openPlaying();
  // Shared when the pool gave a device; a refused renderer runs on its own and the window says so.
  const bool shared = window->renderer()->renderMode() == D3dRenderer::kModeShared;
  EXPECT_EQ(window->renderMode(), shared ? PadFormVE::kRenderModeShared : PadFormVE::kRenderModeExternal);
}

// Either field alone is enough to refuse: the first row has an unfit status beside cvmStatus 100,
// the second an unfit cvmStatus beside status 1.
TEST_F(PadFormVESessionTest, ARestartNeedsARunningDevice) {
  PadFormVE* window = openPlaying();
  struct Case {
    int status;
    int cvmStatus;
  } refused[] = {{2, 100}, {1, 103}};
  for (const Case& c : refused) {
    pad_->status = c.status;
    pad_->cvmStatus = c.cvmStatus;
    const auto generation = window->sessionGeneration();
    EXPECT_FALSE(window->restartLargeStreamConnection());
    // A refusal must come before anything is torn down. The same generation and a first frame that
    // still counts as shown mean the running picture was left alone.
    EXPECT_EQ(window->sessionGeneration(), generation);
    EXPECT_TRUE(window->firstFrameShown());
  }
}

// Stored level 7 has no profile of its own and falls back to the second entry of the large list,
// which the first stream uses. Save mode then overrides the stored level on the next restart and
// asks for 9815, the profile of level 3.
TEST_F(PadFormVESessionTest, ARestartInSaveModeAsksForTheLowestProfile) {
  StorageManager::instance().setInt("quality_level", 7);  // only a hand-edited file holds this
  PadFormVE* window = openPlaying();
  const VideoStreamConfig config = getVolcanoStreamConfig();
  EXPECT_EQ(GetVolcanoLargeStreamProfileId(7), config.large[1].profileId);
  EXPECT_EQ(GetVolcanoLargeStreamProfileId(3), 9815);
  EXPECT_EQ(window->session()->sessionConfig().streamProfileId, config.large[1].profileId);

  checkSaveMode(window);
  const auto generation = window->sessionGeneration();
  ASSERT_TRUE(window->restartLargeStreamConnection());
  EXPECT_EQ(window->sessionGeneration(), generation + 1);
  // The profile is read from the session that belongs to the restarted stream, so that stream has
  // to be playing first.
  ASSERT_TRUE(playing(window));
  EXPECT_EQ(window->session()->sessionConfig().streamProfileId, 9815);
}

TEST_F(PadFormVESessionTest, ActiveWindowsCountEachWindowOnce) {
  PadFormVE* window = openPlaying();
  // Taken while the window already plays, so this number includes it. A repeated first frame must
  // not add to it, and switching off twice must take away one, not two.
  const int active = PadFormVE::activeLargeStreamWindows();
  window->onFirstFrame();
  EXPECT_EQ(PadFormVE::activeLargeStreamWindows(), active);
  window->setLargeStreamActive(false);
  window->setLargeStreamActive(false);
  EXPECT_EQ(PadFormVE::activeLargeStreamWindows(), active - 1);
}

// Known codes have a text of their own; any other code gets the general text with the number
// appended, as 4242 shows.
TEST_F(PadFormVESessionTest, AStreamEndedByThePhoneShowsItsTextAndCloses) {
  struct Case {
    int code;
    std::wstring text;
  } cases[] = {
      {30008009, L"云手机已关机"},
      {18100002, L"云手机已离线，请退出并刷新"},
      {18100001, L"云手机故障，请换机或联系在线客服"},
      {4242, L"云手机发生错误，请重新连接，错误码：4242"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Each row opens another window for the same pad and earlier end records remain, so the row
    // checks for one more than before.
    const int endsBefore = countEnds(kVePad, "断连");
    openPlaying();
    endStream(kVePad, c.code);
    ASSERT_TRUE(runUntil([&] { return hasNotice(c.text); }));
    // The notice alone does not close the window. It goes once the box has been answered.
    EXPECT_NE(veWindowOf(kVeId), nullptr);
    ASSERT_TRUE(answerBox(0));
    EXPECT_TRUE(runUntil([&] { return veWindowOf(kVeId) == nullptr; }));
    EXPECT_TRUE(runUntil([&] {
      // Rows before this one left their own error records, so the newest one is compared.
      auto errors = pageEvents("ON_EVENT_ENTER_POD_ERR", kVePad);
      return !errors.empty() && errors.back()["failReason"].asString() == std::to_string(c.code);
    }));
    // The error's end record closed the start: the close writes none of its own.
    EXPECT_TRUE(runUntil([&] { return countEnds(kVePad, "断连") == endsBefore + 1; }));
    EXPECT_EQ(countEnds(kVePad, "主动"), 0);
  }
}

// For code 60309009 the answers differ: 0 restarts the stream and raises the generation by one,
// while 2 only takes the box away and leaves window and generation as they are.
TEST_F(PadFormVESessionTest, TheSessionLimitOffersARetryAndClosingTheBoxKeepsTheWindow) {
  PadFormVE* window = openPlaying();
  endStream(kVePad, 60309009);
  ASSERT_TRUE(runUntil([] { return hasNotice(L"当前云机在线会话数已达您的账户上限"); }));
  const auto generation = window->sessionGeneration();
  ASSERT_TRUE(answerBox(0));  // "重试"
  EXPECT_TRUE(runUntil([&] { return window->sessionGeneration() == generation + 1; }));
  ASSERT_TRUE(playing(window));

  endStream(kVePad, 60309009);
  ASSERT_TRUE(runUntil([] { return msgBox() != nullptr; }));
  ASSERT_TRUE(answerBox(2));  // closed
  // The condition is never true, so this only lets the message loop run for 50 ms. A wrong close
  // or restart would have time to show before the checks.
  runUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(veWindowOf(kVeId), window);
  EXPECT_EQ(window->sessionGeneration(), generation + 1);
}

// Without save mode there is no automatic reconnect: the generation stays the same until the user
// answers the box, and the box comes without its extra button.
TEST_F(PadFormVESessionTest, AnIdleTimeOutOutsideSaveModeShowsTheBoxAtOnce) {
  PadFormVE* window = openPlaying();
  const auto generation = window->sessionGeneration();
  endStream(kVePad, 30008003);
  ASSERT_TRUE(runUntil([] { return msgBox() != nullptr; }));
  EXPECT_FALSE(extraButtonShown());
  EXPECT_EQ(window->sessionGeneration(), generation);
  // An idle end is recorded under its own reason, apart from the one used for errors and the one
  // for a close by the user.
  EXPECT_TRUE(runUntil([&] { return countEnds(kVePad, "超时") == 1; }));

  ASSERT_TRUE(answerBox(0));  // reconnect
  EXPECT_TRUE(runUntil([&] { return window->sessionGeneration() == generation + 1; }));
  EXPECT_TRUE(playing(window));
}

// One automatic reconnect is allowed. The generation therefore rises to +1 on the first time-out
// and stays there through the repeated report, the stale one and the later time-out that brings
// the box.
TEST_F(PadFormVESessionTest, SaveModeReconnectsOnceThenTheBoxComesWithItsExtraButton) {
  // The clock is fixed before the window opens, so the seconds between two reports are set by the
  // test and not by how fast it runs. The test fixes 3 s as inside the grace time and 10 s as
  // outside it; the exact edge is not checked.
  utils::setTimeForTesting(1'800'000'000'000);
  PadFormVE* window = openPlaying();
  checkSaveMode(window);
  const auto generation = window->sessionGeneration();
  endStream(kVePad, 30008003);
  ASSERT_TRUE(runUntil([&] { return window->sessionGeneration() == generation + 1; }));
  EXPECT_TRUE(hasNotice(L"云手机已断流，正在尝试恢复画面"));
  EXPECT_EQ(msgBox(), nullptr);

  // A second report 3 s after the reconnect is the same time-out.
  utils::setTimeForTesting(1'800'000'003'000);
  window->onErrorCb(30008003);
  runUntil([] { return false; }, std::chrono::milliseconds(30));
  EXPECT_EQ(msgBox(), nullptr);
  EXPECT_EQ(window->sessionGeneration(), generation + 1);

  // Work made for an older stream is dropped.
  window->onErrorOnUi(30008003, generation);
  runUntil([] { return false; }, std::chrono::milliseconds(30));
  EXPECT_EQ(msgBox(), nullptr);

  // Later the reconnect is spent: the box comes, with the save-flow answer.
  ASSERT_TRUE(playing(window));
  utils::setTimeForTesting(1'800'000'010'000);
  endStream(kVePad, 30008003);
  ASSERT_TRUE(runUntil([] { return msgBox() != nullptr; }));
  EXPECT_TRUE(extraButtonShown());
  EXPECT_EQ(window->sessionGeneration(), generation + 1);
}

// Answer 3 does three things at once: it ticks the save box, sets the recycle time to 86400 s,
// which is 24 hours, and restarts once with the lowest profile.
TEST_F(PadFormVESessionTest, TheIdleBoxSaveFlowAnswerEntersSaveModeAndReconnects) {
  PadFormVE* window = openPlaying();
  const auto generation = window->sessionGeneration();
  window->showIdleTimeoutBox(true, generation);
  ASSERT_TRUE(runUntil([] { return extraButtonShown(); }));
  // The repeated call must not stack a second box. That shows at the end, when a single answer
  // leaves no box behind.
  window->showIdleTimeoutBox(true, generation);  // once per stream
  ASSERT_TRUE(answerBox(3));
  EXPECT_TRUE(runUntil([&] { return window->sessionGeneration() == generation + 1; }));
  EXPECT_TRUE(ui::findControl<ui::CheckBox>(window, L"chk_save")->IsSelected());
  EXPECT_EQ(window->session()->getAutoRecycleState().desiredSeconds, 86400);
  EXPECT_EQ(window->sessionGeneration(), generation + 1);
  EXPECT_EQ(window->session()->sessionConfig().streamProfileId, 9815);
  ASSERT_TRUE(playing(window));
  runUntil([] { return false; }, std::chrono::milliseconds(30));
  EXPECT_EQ(msgBox(), nullptr);

  // The restart made a new generation, and with it a box may be shown again. Answer 1 leaves and
  // closes the window.
  window->showIdleTimeoutBox(false, window->sessionGeneration());
  ASSERT_TRUE(runUntil([] { return msgBox() != nullptr; }));
  ASSERT_TRUE(answerBox(1));
  EXPECT_TRUE(runUntil([&] { return veWindowOf(kVeId) == nullptr; }));
}

// The limit is approached from both sides: 14900 ms after the reconnect there is still no box, and
// 200 ms more, 15100 in all, passes the 15 seconds.
TEST_F(PadFormVESessionTest, AReconnectWithoutAFrameIn15SecondsShowsTheBox) {
  PadFormVE* window = openPlaying();
  checkSaveMode(window);
  // The phone answers nothing more: the bounded reconnect never gets its first frame.
  Json::Value slow;
  // Ten minutes of delay, far beyond the 15 seconds under test.
  slow["delayMs"] = 600000;
  slow["kbps"] = 0;
  ASSERT_TRUE(postService(std::string("/_test/phone/") + kVePad + "/slow", slow));
  const auto generation = window->sessionGeneration();
  endStream(kVePad, 30008003);
  ASSERT_TRUE(runUntil([&] { return window->sessionGeneration() == generation + 1; }));
  advance(std::chrono::milliseconds(14900));
  EXPECT_EQ(msgBox(), nullptr);
  // If a frame came through after all, the time-out has nothing to wait for and the rest would
  // prove nothing, so the test is skipped instead of failed.
  if (window->firstFrameShown()) GTEST_SKIP() << "the slowed phone still drew a frame";
  advance(std::chrono::milliseconds(200));
  ASSERT_TRUE(runUntil([] { return msgBox() != nullptr; }));
  EXPECT_TRUE(extraButtonShown());
  ASSERT_TRUE(answerBox(1));  // exit
  EXPECT_TRUE(runUntil([&] { return veWindowOf(kVeId) == nullptr; }));
  slow["delayMs"] = 0;
  ASSERT_TRUE(postService(std::string("/_test/phone/") + kVePad + "/slow", slow));
}

TEST_F(PadFormVESessionTest, TheEngineConnectionStateShowsOverThePicture) {
  PadFormVE* window = openPlaying();
  auto* mask = window->FindControl(L"box_load_mask");
  auto* loading = ui::findControl<ui::Label>(window, L"label_loading");
  auto* badge = ui::findControl<ui::Label>(window, L"label_pad_delay");
  ASSERT_TRUE(mask && loading && badge);
  // Reconnecting shows the recovery text over the picture; a lost or failed stream leaves the
  // telling to the error that follows, but neither keeps a delay badge.
  struct Step {
    int state;
    bool down;
    bool masked;
  } steps[] = {{4, true, true}, {5, false, false}, {1, true, true}, {3, false, false},
               {6, true, false}, {5, false, false}, {7, true, false}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.state);
    window->onStreamHealthOnUi(step.state, window->sessionGeneration());
    // The delay comes in after the state change, so this also covers a measurement that arrives
    // while the stream is down.
    window->updateDelayBadge(40);
    EXPECT_EQ(window->streamInterrupted(), step.down);
    EXPECT_EQ(mask->IsVisible(), step.masked);
    // A delay measured before the cut is no badge for a stream that is down.
    EXPECT_EQ(badge->GetText(), step.down ? L"" : L"40ms");
    if (step.masked) EXPECT_EQ(loading->GetText(), L"云手机已断流，正在尝试恢复画面");
  }
  // A state of a stream that a restart has replaced changes nothing.
  window->onStreamHealthOnUi(5, window->sessionGeneration() - 1);
  EXPECT_TRUE(window->streamInterrupted());
}

TEST_F(PadFormVESessionTest, APhoneOutOfReachShowsTheCutAndTheEngineBringsThePictureBack) {
  PadFormVE* window = openPlaying();
  auto* badge = ui::findControl<ui::Label>(window, L"label_pad_delay");
  auto* mask = window->FindControl(L"box_load_mask");
  ASSERT_TRUE(badge && mask);
  // Waits for a badge first; otherwise the empty text after the cut could simply mean that no
  // delay had been measured yet.
  ASSERT_TRUE(runUntil([&] { return !badge->GetText().empty(); }));
  const auto generation = window->sessionGeneration();
  Json::Value on;
  on["on"] = true;
  ASSERT_TRUE(postService(std::string("/_test/phone/") + kVePad + "/unreachable", on));
  ASSERT_TRUE(runUntil([&] { return window->streamInterrupted(); }));
  EXPECT_TRUE(mask->IsVisible());
  EXPECT_EQ(badge->GetText(), L"");
  on["on"] = false;
  ASSERT_TRUE(postService(std::string("/_test/phone/") + kVePad + "/unreachable", on));
  // Both parts are needed: the badge was cleared at the cut and fills again only with a new
  // measurement after the stream is back.
  ASSERT_TRUE(runUntil([&] { return !window->streamInterrupted() && !badge->GetText().empty(); }));
  EXPECT_FALSE(mask->IsVisible());
  // The engine reconnected the same stream: no restart, no box.
  EXPECT_EQ(window->sessionGeneration(), generation);
  EXPECT_EQ(msgBox(), nullptr);
}

}  // namespace
}  // namespace phone_test
