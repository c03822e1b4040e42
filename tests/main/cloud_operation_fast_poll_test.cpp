// The cloud-operation fast poll on the hand-moved clock, the device states flipped in the local
// service: which targets are followed, a device accepted only after it was seen down, the
// request time-out with its late reply, the retries while a refresh runs, and the preview
// skip that the triggered refresh uses up.
#include <functional>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/time_utils.h"
#include "main/main_form.h"
#include "service/switches.h"
#include "session/volcano_preview.h"
#include "session_list_fixture.h"

namespace main_test {
namespace {

using namespace std::chrono_literals;

constexpr int kPolledPad = 206;
constexpr const char* kPolledCode = "VE0000206";

class CloudOperationFastPoll : public SessionListTest {
 protected:
  void SetUp() override {
    SessionListTest::SetUp();
    utils::setTimeForTesting(1800000000000);
  }
  void TearDown() override {
    utils::releaseTimeForTesting();
    SessionListTest::TearDown();
  }
  // Moves the wall clock with the task clock, as time passes for both.
  void pass(std::chrono::milliseconds delta) {
    utils::advanceTimeForTesting(delta.count());
    advance(delta);
  }
  int listCount() { return count(api("/userEquipment/list")); }
  void startFollowing() {
    main_->startCloudOperationFastPoll({{kPolledPad, "2", kPolledCode}}, "reboot");
    ASSERT_EQ(main_->cloudOperationPoll().entries().size(), 1u);
  }
  // Moves the clocks by wait, then on by 1000 ms at a time (the ticks' pace while the periodic
  // refresh runs) until done holds.
  bool passUntil(std::chrono::milliseconds wait, const std::function<bool()>& done) {
    pass(wait);
    for (int i = 0; i < 10; ++i) {
      if (runUntil(done, 1s)) return true;
      pass(1000ms);
    }
    return false;
  }
  // The next tick's request, and its reply handled.
  void pollOnce() {
    const int responses = logCount("fast poll response");
    ASSERT_TRUE(passUntil(5000ms, [&] {
      return logCount("fast poll response") > responses && !main_->cloudOperationPoll().inFlight();
    })) << dumpLog("fast poll");
  }
};

TEST_F(CloudOperationFastPoll, OnlyCurrentVolcanoTargetsAreFollowed) {
  openMain();
  main_->startCloudOperationFastPoll({{201, "1", "BD0000201"}, {202, "2", ""}, {kPolledPad, "2", kPolledCode}, {210, "2", "XX"}},
                                     "factory-reset");
  EXPECT_EQ(main_->cloudOperationPoll().entries().size(), 1u);
  EXPECT_EQ(logCount("fast poll started operation=factory-reset targetCount=1 intervalMs=5000 timeoutMs=90000"), 1);
  EXPECT_EQ(logCount("fast poll target skipped operation=factory-reset equipmentId=210 identityChanged=true"), 1);
  const int before = listCount();
  pass(4999ms);
  EXPECT_TRUE(stays([&] { return listCount() != before; }, 100ms));
  pass(1ms);
  EXPECT_TRUE(runUntil([&] { return listCount() == before + 1; }));
}

TEST_F(CloudOperationFastPoll, ADeviceSeenDownThenRunningTriggersTheRefresh) {
  openMain();
  startFollowing();
  changePhone(kPolledPad, R"({"cvmStatus":103})");
  pollOnce();
  EXPECT_TRUE(main_->cloudOperationPoll().entries().at(kPolledPad).unavailableSeen);
  EXPECT_EQ(logCount("unavailableCount=1 readyCount=0 acceptedReadyCount=0"), 1);
  changePhone(kPolledPad, R"({"cvmStatus":100,"status":1})");
  const int before = listCount();
  // The poll's request, then the normal refresh it triggers.
  ASSERT_TRUE(passUntil(5000ms, [&] { return logCount("triggering normal pad refresh readyCount=1 pendingCount=0") == 1; }))
      << dumpLog("fast poll");
  EXPECT_TRUE(runUntil([&] { return listCount() >= before + 2; }));
  EXPECT_TRUE(main_->cloudOperationPoll().entries().empty());
}

TEST_F(CloudOperationFastPoll, ADeviceThatNeverWentDownIsDroppedAtItsDeadline) {
  openMain();
  startFollowing();
  while (main_->cloudOperationPoll().entries().size() == 1 &&
         utils::getTimeInMilliseconds() + 5000 < main_->cloudOperationPoll().entries().at(kPolledPad).deadlineMs) {
    pollOnce();
    ASSERT_FALSE(main_->cloudOperationPoll().entries().at(kPolledPad).readyAccepted);
  }
  ASSERT_TRUE(passUntil(5000ms, [&] { return main_->cloudOperationPoll().entries().empty(); }));
  EXPECT_EQ(logCount("equipmentId=206 reason=timeout"), 1) << dumpLog("fast poll");
}

TEST_F(CloudOperationFastPoll, AReplyAfterTheTimeOutIsDroppedAndTheNextTickFollows5000msLater) {
  openMain();
  startFollowing();
  service::Switch slow;
  slow.delay = 1500ms;
  service_->context().switches().set(api("/userEquipment/list"), slow);
  pass(5000ms);
  ASSERT_TRUE(main_->cloudOperationPoll().inFlight());
  pass(30000ms);
  ASSERT_TRUE(runUntil([&] { return logCount("fast poll request timed out pendingCount=1") == 1; }));
  EXPECT_FALSE(main_->cloudOperationPoll().inFlight());
  EXPECT_TRUE(main_->cloudOperationPoll().scheduled());
  // The late reply arrives and changes nothing.
  EXPECT_TRUE(stays([&] { return logCount("fast poll response") > 0; }, 2500ms));
  clearSwitch(api("/userEquipment/list"));
  ASSERT_TRUE(runUntil([&] { return !main_->isRefreshing(); }));
  pass(4999ms);
  EXPECT_FALSE(main_->cloudOperationPoll().inFlight());
  pass(1ms);
  EXPECT_TRUE(runUntil([&] { return logCount("fast poll response") == 1; }));
}

TEST_F(CloudOperationFastPoll, WhileTheListRefreshesTicksComeEvery1000msWithoutARequest) {
  openMain();
  startFollowing();
  service::Switch slow;
  slow.delay = 3000ms;
  service_->context().switches().set(api("/time"), slow);
  main_->reqPadInfoAllList(false);
  ASSERT_TRUE(main_->isRefreshing());
  const int before = listCount();
  pass(5000ms);
  EXPECT_TRUE(main_->cloudOperationPoll().scheduled());
  for (int i = 0; i < 2; ++i) pass(1000ms);
  EXPECT_EQ(listCount(), before);
  EXPECT_FALSE(main_->cloudOperationPoll().inFlight());
  clearSwitch(api("/time"));
  ASSERT_TRUE(runUntil([&] { return !main_->isRefreshing(); }, 10s));
  const int after = listCount();
  pass(1000ms);
  EXPECT_TRUE(runUntil([&] { return listCount() == after + 1; }));
}

TEST_F(CloudOperationFastPoll, TheMenusEventFollowsTheDeviceAndTheStoppedPodReturnsAfterOneSkip) {
  openMain();
  ASSERT_TRUE(showCardInView(kPolledPad));
  KAVOBatchControl& controller = main_->volcanoPreview().controller(false);
  ASSERT_TRUE(runUntil([&] { return controller.hasPod(kPolledCode); }));
  main_->stopCloudOperationPreviews({{kPolledPad, "2", kPolledCode}}, "reboot");
  EXPECT_FALSE(controller.hasPod(kPolledCode));
  EventBus<int, std::string, std::string, std::string>::instance().post("EVENT_VOLCANO_CLOUD_OPERATION_FAST_POLL", kPolledPad,
                                                                         "2", kPolledCode, "reboot");
  ASSERT_TRUE(runUntil([&] { return main_->cloudOperationPoll().entries().size() == 1; }));
  // The first pass after the stop uses up the skip; the next one starts the pod again.
  refreshAndWait();
  EXPECT_FALSE(controller.hasPod(kPolledCode));
  refreshAndWait();
  EXPECT_TRUE(runUntil([&] { return controller.hasPod(kPolledCode); }));
  EXPECT_EQ(main_->cloudOperationPoll().entries().size(), 1u);
}

}  // namespace
}  // namespace main_test
