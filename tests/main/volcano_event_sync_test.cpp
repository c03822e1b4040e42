// The Volcano sync notice and run in the main window: progress and styles as pods join, the
// warning 4000 ms after the start, the pod-failure choice, a burst of joins drawn once, the
// ignored engine code, and a start the engine refuses.
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/time_utils.h"
#include "login/notice_box.h"
#include "main/main_form.h"
#include "main/volcano_sync_listener.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/label.h"
#include "session/volcano_preview.h"
#include "session_list_fixture.h"

namespace main_test {
namespace {

using namespace std::chrono_literals;

class VolcanoEventSync : public SessionListTest {
 protected:
  // A run over ten pods that the engine is not asked about; the listener stands where the
  // engine's threads call.
  void beginRun() {
    openMain();
    // A start without credentials is refused by the engine; it makes the window's listener.
    ASSERT_TRUE(runUntil([&] { return VolcanoPreview::isCredentialReady(false); }));
    // Emptied only after the wait above has seen the credentials arrive, so that the start below
    // finds none.
    GlobalData::instance().commonConfig()->volcanoCredentials2 = {};
    tickTwo();
    GlobalData::instance().viewState()->syncSupplierType = "2";
    main_->reqStartGroupControlV1();
    // The refused start puts up a notice of its own, which has to go before the tests look at the
    // open notices.
    closeNotices();
    // A failed ASSERT in a helper leaves only the helper, so the calling test would still go on.
    ASSERT_TRUE(main_->volcanoSyncListener());
    std::vector<std::string> pods;
    for (int i = 0; i < 10; ++i) pods.push_back("POD" + std::to_string(i));
    // The run is begun by hand with ten pods in place of the two ticked devices. The generation it
    // returns ties the follow-up scheduled below to this run.
    generation_ = main_->volcanoSyncRun().begin(pods, utils::getTimeInMilliseconds());
    main_->updateVolcanoSyncStatus();
    main_->scheduleVolcanoSyncFollowUp(generation_);
  }
  void tickTwo() {
    auto tables = GlobalData::instance().devices();
    tables->findPad(206)->selected = true;
    tables->findPad(222)->selected = true;
  }
  // DestroyWindow must take the notice off the open list at once, or the loop would not end. The
  // idle run then handles what the closing left in the queue.
  void closeNotices() {
    while (!login_ui::openNotices().empty()) login_ui::openNotices().front().window->DestroyWindow();
    ui_->RunUntilIdle();
  }
  // Reports the pods from "from" up to but not including "to", through the same call the engine
  // makes.
  void join(int from, int to) {
    for (int i = from; i < to; ++i) main_->volcanoSyncListener()->onTargetJoined(("POD" + std::to_string(i)).c_str());
  }
  ui::Control* control(const wchar_t* name) { return main_->FindControl(name); }
  std::wstring text(const wchar_t* name) {
    auto* label = dynamic_cast<ui::Label*>(control(name));
    // A missing control or one that is not a label reads as "?", so a comparison fails with a
    // readable value instead of a crash.
    return label ? label->GetText() : L"?";
  }
  std::int64_t generation_ = 0;
};

TEST_F(VolcanoEventSync, SevenOfTenJoinedShowsTheirProgressThenTheWarning) {
  beginRun();
  join(0, 7);
  // Joins are gathered for 100 ms before they are drawn.
  advance(100ms);
  ui::Control* box = control(L"box_volcano_sync_notice");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->IsVisible());
  EXPECT_EQ(text(L"label_volcano_sync_count"), L"7/10");
  EXPECT_EQ(control(L"control_volcano_sync_progress_value")->GetFixedWidth(), 254);
  EXPECT_EQ(box->GetFixedHeight(), 68);
  EXPECT_FALSE(control(L"label_volcano_sync_detail")->IsVisible());
  // 100 + 3900 reaches the 4000 ms of the warning. The box then grows from 68 to 140 to make room
  // for the detail line and the button, and the detail counts 10 - 7 = 3 devices.
  advance(3900ms);
  EXPECT_EQ(box->GetFixedHeight(), 140);
  EXPECT_EQ(text(L"label_volcano_sync_detail"), L"还有 3 台设备未同步，操作可能无法全部生效。");
  EXPECT_TRUE(control(L"box_volcano_sync_actions")->IsVisible());
  EXPECT_EQ(text(L"btn_volcano_sync_primary"), L"知道了");
  // "知道了" hides it for the rest of the run.
  ASSERT_TRUE(ui::headless::Click(control(L"btn_volcano_sync_primary")));
  EXPECT_FALSE(box->IsVisible());
  // A join after the dismissal still changes the count, but drawing it must not bring the box
  // back.
  join(7, 8);
  advance(100ms);
  EXPECT_FALSE(box->IsVisible());
}

TEST_F(VolcanoEventSync, ATargetsErrorOffersToContinueOrCancel) {
  beginRun();
  join(0, 5);
  // Makes the run look started, so that the error arrives in a running sync and cancelling has
  // something to stop.
  main_->volcanoSyncRun().starting = false;
  GlobalData::instance().viewState()->syncRunning = 1;
  // The pod is a real target of the run, so it is the code -2001 alone that makes this call
  // ignored.
  main_->volcanoSyncListener()->onEventSyncError(-2001, "ignored", "POD7");
  // The queue is emptied before the check. Otherwise it would pass merely because the call had not
  // been handled yet.
  ui_->RunUntilIdle();
  EXPECT_FALSE(main_->volcanoSyncRun().podFailure);
  main_->volcanoSyncListener()->onEventSyncError(9, "failed", "POD7");
  ASSERT_TRUE(runUntil([&] { return main_->volcanoSyncRun().podFailure; }));
  ui::Control* box = control(L"box_volcano_sync_notice");
  EXPECT_EQ(box->GetFixedHeight(), 140);
  EXPECT_EQ(text(L"label_volcano_sync_detail"), L"部分设备同步失败，建议重新开启同步。");
  EXPECT_EQ(text(L"btn_volcano_sync_primary"), L"继续同步");
  EXPECT_TRUE(control(L"btn_volcano_sync_secondary")->IsVisible());
  // The failure is told in the sync box only, without a separate notice window.
  EXPECT_TRUE(openNoticeTexts().empty());
  // "取消同步" stops the sync.
  ASSERT_TRUE(ui::headless::Click(control(L"btn_volcano_sync_secondary")));
  EXPECT_EQ(GlobalData::instance().viewState()->syncRunning, 0);
  EXPECT_FALSE(box->IsVisible());
}

TEST_F(VolcanoEventSync, ContinuingAfterAPodFailureKeepsTheNoticeHidden) {
  beginRun();
  // Goes straight to the failure choice without an error from the listener.
  main_->markVolcanoSyncRecovering();
  ASSERT_TRUE(ui::headless::Click(control(L"btn_volcano_sync_primary")));
  EXPECT_TRUE(main_->volcanoSyncRun().failureAccepted);
  // Passes the time of the warning; neither it nor the later join may reopen what the user has
  // accepted.
  advance(4000ms);
  join(0, 1);
  advance(100ms);
  EXPECT_FALSE(control(L"box_volcano_sync_notice")->IsVisible());
}

TEST_F(VolcanoEventSync, TwentyJoinsInABurstAreDrawnOnce) {
  beginRun();
  std::vector<std::string> pods;
  for (int i = 0; i < 30; ++i) pods.push_back("POD" + std::to_string(i));
  // A second begin replaces the ten-pod run from beginRun, so the count starts again at 0 of 30.
  main_->volcanoSyncRun().begin(pods, utils::getTimeInMilliseconds());
  main_->updateVolcanoSyncStatus();
  join(0, 20);
  // No time has passed since the joins, so the label still has its old text. It then goes from 0
  // to 20 in one step between 99 and 100 ms, with no value in between.
  EXPECT_EQ(text(L"label_volcano_sync_count"), L"0/30");
  advance(99ms);
  EXPECT_EQ(text(L"label_volcano_sync_count"), L"0/30");
  advance(1ms);
  EXPECT_EQ(text(L"label_volcano_sync_count"), L"20/30");
}

TEST_F(VolcanoEventSync, TheLastJoinHidesTheNoticeOnceTheMasterJoinedAndADropOutBringsItBack) {
  beginRun();
  join(0, 10);
  // Every pod is in, but the run waits for its master: the notice keeps telling it starts.
  ASSERT_TRUE(runUntil([&] { return logCount("Volcano sync all targets joined targetCount=10") == 1; }));
  EXPECT_TRUE(control(L"box_volcano_sync_notice")->IsVisible());
  EXPECT_EQ(text(L"label_volcano_sync_count"), L"10/10");
  // Both conditions are needed: all targets in and the master in. Only then is the box hidden and
  // syncRunning set to 1.
  main_->volcanoSyncListener()->onMasterJoined();
  ASSERT_TRUE(runUntil([&] { return !control(L"box_volcano_sync_notice")->IsVisible(); }));
  EXPECT_EQ(GlobalData::instance().viewState()->syncRunning, 1);
  // The master's arrival must not log the joined line a second time.
  EXPECT_EQ(logCount("Volcano sync all targets joined targetCount=10"), 1);
  main_->volcanoSyncListener()->onTargetDropped("POD3");
  ASSERT_TRUE(runUntil([&] { return control(L"box_volcano_sync_notice")->IsVisible(); }));
  EXPECT_EQ(text(L"label_volcano_sync_count"), L"9/10");
  // The wait counts again from the drop-out, and the warning size returns because a pod is
  // missing.
  advance(4000ms);
  EXPECT_EQ(control(L"box_volcano_sync_notice")->GetFixedHeight(), 140);
}

// A window of a ticked device takes part while the run starts: a failed start releases it.
TEST_F(VolcanoEventSync, ARefusedStartResetsTheRunReleasesItsWindowsAndTells) {
  openMain();
  ASSERT_TRUE(runUntil([&] { return VolcanoPreview::isCredentialReady(false); }));
  GlobalData::instance().commonConfig()->volcanoCredentials2 = {};
  GlobalData::instance().viewState()->syncSupplierType = "2";
  tickTwo();
  // Only 206 gets an open window. 222 is ticked as well but has none, so it must not appear among
  // the released ids.
  GlobalData::instance().devices()->findPad(206)->largeWindowOpen = true;
  std::vector<int> released;
  const auto subscription =
      EventBus<int>::instance().subscribe("EVENT_CLOSE_SYNC", [&](int id) { released.push_back(id); });
  main_->reqStartGroupControlV1();
  // The handler writes to a local vector, so it is taken off before the test can end. The ids are
  // checked without running the loop: the release happens inside the start call.
  EventBus<int>::instance().unsubscribe("EVENT_CLOSE_SYNC", subscription);
  EXPECT_EQ(released, std::vector<int>{206});
  EXPECT_TRUE(hasNotice(L"火山同步连接启动失败，请重试"));
  EXPECT_FALSE(main_->volcanoSyncRun().starting);
  // The run is back to no targets, while the log line still names the two that were tried.
  EXPECT_EQ(main_->volcanoSyncRun().targetCount, 0);
  EXPECT_FALSE(control(L"box_volcano_sync_notice")->IsVisible());
  EXPECT_EQ(logCount("Volcano sync start failed targetCount=2"), 1);
}

}  // namespace
}  // namespace main_test

