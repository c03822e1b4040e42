// Stepping from a Qiracore phone window to the next or previous device of the card order.
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/pad_info.h"
#include "devices/phone_windows.h"
#include "phone/pad_form_qir.h"
#include "phone_fixture.h"
#include "session/pad_base.h"
#include "tests/support/null_pad.h"

namespace phone_test {
namespace {

using namespace std::chrono_literals;

// Switching devices walks the card order kept in GlobalData and opens the neighbour's window
// through the opener registered for its window class. SetUp therefore fills the order, the session
// map and the opener, and the tests step with below() and upper() and pump with runUntil until the
// windows have changed places.
class PadFormQirSwitch : public PhoneTest {
 protected:
  void SetUp() override {
    PhoneTest::SetUp();
    // Three running Qiracore phones in card order, each with a live list session.
    for (int id : {kQirId, 216, 236}) {
      pads_.push_back(addPad(id));
      GlobalData::instance().cardOrderIds().push_back(id);
      GlobalData::instance().padControls()->emplace(id, std::make_shared<NullPad>());
    }
    setPhoneWindowOpener(PadFormQir::kClassName, [this](const std::shared_ptr<PadInfo>& pad) {
      PadFormQir::SingletonShowWithResolution(pad, services());
    });
  }
  void TearDown() override {
    // The opener captures this fixture, so it is taken out before the fixture goes away.
    setPhoneWindowOpener(PadFormQir::kClassName, nullptr);
    PhoneTest::TearDown();
  }
  std::vector<std::shared_ptr<PadInfo>> pads_;
};

TEST_F(PadFormQirSwitch, NextHandsThePlacementOverAndOpensTheNextDeviceOnceThisOneIsGone) {
  PadFormQir* window = openWindow(pads_[0]);
  ASSERT_TRUE(playing(window));
  window->SetPos(ui::UiRect(100, 200, 462, 808), false, SWP_NOZORDER);
  window->onScreenRotation(270);
  ASSERT_TRUE(runUntil([&] { return !window->isPortrait(); }));
  // The turned window goes back to the corner (100, 200), so the place to be handed over is known:
  // 895 by 520 is a landscape size.
  window->SetPos(ui::UiRect(100, 200, 100 + 895, 200 + 520), false, SWP_NOZORDER);
  pads_[0]->pinnedOnTop = true;

  window->below();
  ASSERT_TRUE(runUntil([&] { return windowOf(216) != nullptr; }));
  // The new window opens after the old one has closed, so seeing 216 already means the first is
  // gone.
  EXPECT_EQ(windowOf(kQirId), nullptr);
  const auto& next = pads_[1];
  EXPECT_EQ(next->switchSourcePadCode, kQirPad);
  EXPECT_TRUE(next->pinnedOnTop);
  // 0 stands for landscape, the way the first window was turned.
  EXPECT_EQ(next->switchOrientation, 0);
  EXPECT_TRUE(next->largeWindowOpen);
  PadFormQir* target = windowOf(216);
  // The condition is never true, so this pumps messages for the full 20 ms and lets the new window
  // take up its placement before it is read.
  runUntil([] { return false; }, 20ms);
  EXPECT_EQ(target->GetPos().left, 100);
  EXPECT_EQ(target->GetPos().top, 200);
  EXPECT_FALSE(target->isPortrait());
}

TEST_F(PadFormQirSwitch, AtTheEndsTheWindowStaysAndSaysSo) {
  PadFormQir* last = openWindow(pads_[2]);
  last->below();
  EXPECT_TRUE(runUntil([&] { return hasNotice(L"已是最后一台"); }));
  closeWindow(last);
  PadFormQir* first = openWindow(pads_[0]);
  first->upper();
  EXPECT_TRUE(runUntil([&] { return hasNotice(L"已是第一台"); }));
  EXPECT_EQ(windowOf(kQirId), first);
}

TEST_F(PadFormQirSwitch, SyncModeAndAnUnlistedDeviceRefuse) {
  PadFormQir* window = openWindow(pads_[0]);
  GlobalData::instance().viewState()->syncRunning = 1;
  window->below();
  window->upper();
  EXPECT_TRUE(hasNotice(L"同步操作过程中，不支持该功能"));
  // The sync flag is lifted so that the next refusal can come from the device list alone.
  GlobalData::instance().viewState()->syncRunning = 0;

  pads_[0]->signExpirationTimeTamp = 1;  // expired: no longer switchable
  window->below();
  EXPECT_TRUE(runUntil([&] { return hasNotice(L"切换异常，未找到当前设备"); }));
  EXPECT_EQ(windowOf(kQirId), window);
}

TEST_F(PadFormQirSwitch, AStoredCompletionStillRunsAfterASwitch) {
  PadFormQir* window = openWindow(pads_[0]);
  bool batchContinued = false;
  // A batch operation waits for this window; the user steps on before it closes.
  window->closeWithCompletion([&] { batchContinued = true; });
  // The step comes while a completion is already stored. Both must happen: the stored callback
  // runs and the next device opens.
  window->below();
  EXPECT_TRUE(runUntil([&] { return batchContinued; }));
  EXPECT_TRUE(runUntil([&] { return windowOf(216) != nullptr; }));
}

}  // namespace
}  // namespace phone_test
