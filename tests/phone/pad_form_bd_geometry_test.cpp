// Geometry of the Baidu phone window: the opening size and kept chrome, a switch's remembered
// size, the tool column, Ctrl + wheel, rotation; and the switch to a neighbouring device.
#include <gtest/gtest.h>

#include "baidu_phone_fixture.h"
#include "core/app_environment.h"
#include "core/file_helpers.h"
#include "core/global_data.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "devices/phone_windows.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/windows_manager.h"
#include "platform/win/key_state.h"
#include "platform/win/virtual_keys.h"

namespace phone_test {
namespace {

using namespace std::chrono_literals;

// Opens Baidu phone windows under chosen settings and checks their pixel sizes, then resizes,
// zooms, turns or switches them. The settings are read at opening, so each test stores them and
// prepares the pad first. The expected numbers rest on one sum: the window is the video area plus
// a 42 pixel tool column in width, and plus the chrome in height.
class PadFormBDGeometryTest : public BaiduPhoneTest {
 protected:
  static void setInt(const char* key, int value) { StorageManager::instance().setInt(key, value); }
  static void remember(const std::string& padCode, int w, int h) {
    const std::wstring file = (AppEnvironment::instance().dataDir() / "config.ini").wstring();
    // Widens the pad code byte by byte, which is right only for plain ASCII codes.
    const std::wstring section(padCode.begin(), padCode.end());
    for (const auto& [key, value] : std::map<std::wstring, std::wstring>{
             {L"x", L"10"}, {L"y", L"10"}, {L"w", std::to_wstring(w)}, {L"h", std::to_wstring(h)}}) {
      utils::writeIni(file, section, key, value);
    }
  }
};

TEST_F(PadFormBDGeometryTest, OpeningSizeAndChromeFollowTheSettings) {
  struct Case {
    int windowSize;
    int guidePos;
    bool recording;
    int width, height, chrome;
  };
  // Heights are the width times 16/9, cut down: 320 gives 568.9, so 568. The chrome starts at 40,
  // guide position 0 adds 40 and recording adds 15, so both together make 95.
  const Case cases[] = {
      {0, 1, false, 149, 264, 40}, {1, 1, false, 320, 568, 40}, {2, 1, false, 480, 853, 40},
      {1, 0, false, 320, 568, 80}, {1, 0, true, 320, 568, 95},  {1, 1, true, 320, 568, 55},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.windowSize) + "/" + std::to_string(c.guidePos) + "/" + std::to_string(c.recording));
    setInt("window_size", c.windowSize);
    setInt("setting_guide_pos", c.guidePos);
    auto pad = abnormalPad();
    pad->macroRecording = c.recording;
    PadFormBD* window = openBaidu(pad);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->videoAreaWidth(), c.width);
    EXPECT_EQ(window->videoAreaHeight(), c.height);
    EXPECT_EQ(window->chromeHeightValue(), c.chrome);
    EXPECT_EQ(window->GetPos().GetWidth(), c.width + 42);
    EXPECT_EQ(window->GetPos().GetHeight(), c.height + c.chrome);
    // The smallest width is that of size 0, 149 plus the column, whatever size the window opened
    // with.
    EXPECT_EQ(window->GetMinInfo().cx, 149 + 42);
    // The pad is shared by all the cases, so the flag is taken back before the next one.
    pad->macroRecording = false;
    closeBaidu(window);
  }
}

TEST_F(PadFormBDGeometryTest, ASwitchedWindowKeepsTheSizeOfTheWindowItCameFrom) {
  setInt("window_modify_size", 0);
  setInt("window_size", 3);
  remember("SOURCE01", 200, 356);
  // The device's own section says 400, so a width of 200 below can only have come from the
  // source's section.
  remember(abnormalPad()->padCode, 400, 711);
  auto pad = abnormalPad();
  pad->openedBySwitch = true;
  pad->switchSourcePadCode = "SOURCE01";
  PadFormBD* window = openBaidu(pad);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->videoAreaWidth(), 200);
  // The known resolution gives the height of the width.
  EXPECT_EQ(window->videoAreaHeight(), PadFormBase::heightForWidth(200, true));
  EXPECT_EQ(StorageManager::instance().getInt("window_custom_width", 0), 200);
  closeBaidu(window);

  // Without a switch the device's own section counts; a width outside 160..999 is not kept.
  remember(pad->padCode, 1200, 2133);
  pad->openedBySwitch = false;
  window = openBaidu(pad);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->videoAreaWidth(), 1200);
  // Still the 200 stored by the first half of the test; the window opens at 1200 without replacing
  // it.
  EXPECT_EQ(StorageManager::instance().getInt("window_custom_width", 0), 200);
}

TEST_F(PadFormBDGeometryTest, HidingTheToolColumnNarrowsTheWindowAndItsTrackSizes) {
  setInt("window_size", 1);
  PadFormBD* window = openBaidu(abnormalPad());
  ASSERT_NE(window, nullptr);
  const int width = window->GetPos().GetWidth();
  // Copies taken while the column is shown; hiding it must take the same 42 off both limits, or
  // dragging the border would allow for a column that is not there.
  const ui::UiSize minSize = window->GetMinInfo(), maxSize = window->GetMaxInfo();
  ASSERT_TRUE(ui::headless::Click(window->FindControl(L"btn_pad_hide")));
  EXPECT_EQ(window->GetPos().GetWidth(), width - 42);
  EXPECT_EQ(window->GetMinInfo().cx, minSize.cx - 42);
  EXPECT_EQ(window->GetMaxInfo().cx, maxSize.cx - 42);
  EXPECT_EQ(window->sideColumnWidth(), 0);
  EXPECT_FALSE(window->FindControl(L"box_tool")->IsVisible());
  EXPECT_TRUE(window->FindControl(L"btn_pad_show")->IsVisible());
  ASSERT_TRUE(ui::headless::Click(window->FindControl(L"btn_pad_show")));
  EXPECT_EQ(window->GetPos().GetWidth(), width);
  EXPECT_EQ(window->GetMinInfo().cx, minSize.cx);
}

TEST_F(PadFormBDGeometryTest, CtrlWheelZoomsOnlyWhileCtrlIsFree) {
  setInt("window_size", 1);
  PadFormBD* window = openBaidu(abnormalPad());
  ASSERT_NE(window, nullptr);
  ui::headless::Wheel(window, {100, 100}, 120);
  // Without Ctrl the wheel leaves the width at 320 + 42.
  EXPECT_EQ(window->GetPos().GetWidth(), 362);
  win::RecordKeyTransition(win::VK_LCONTROL, true);
  // Read while Ctrl is down but asserted only after its release, so a failed ASSERT cannot leave
  // the key recorded as held for later tests.
  const bool free = window->isCtrlFree();
  ui::headless::Wheel(window, {100, 100}, 120);
  win::RecordKeyTransition(win::VK_LCONTROL, false);
  ASSERT_TRUE(free);
  // One notch adds a tenth: 320 becomes 352, and 352 x 16/9 is 625.8, cut to 625.
  EXPECT_EQ(window->videoAreaWidth(), 352);
  EXPECT_EQ(window->videoAreaHeight(), 625);
  EXPECT_EQ(window->GetPos().GetWidth(), 352 + 42);
}

TEST_F(PadFormBDGeometryTest, PhoneRotationTurnsTheWindowAboutItsCentre) {
  setInt("window_size", 1);
  PadFormBD* window = openPlaying(baiduPad());
  ASSERT_NE(window, nullptr);
  // 362 x 608 is the size the window already has, so this only fixes its centre, at (500 + 862) /
  // 2 = 681 across.
  window->SetPos(ui::UiRect(500, 100, 862, 708), false, SWP_NOZORDER);
  ASSERT_TRUE(postService("/_test/phone/" + baiduPad()->padCode + "/rotate", [] {
    Json::Value body;
    body["degrees"] = 90;
    return body;
  }()));
  ASSERT_TRUE(runUntil([&] { return !window->isPortrait(); }));
  const ui::UiRect turned = window->GetPos();
  EXPECT_EQ(turned.GetWidth(), 568 + 42);
  EXPECT_EQ(turned.GetHeight(), 320 + 40);
  // The turned window is 610 wide, so it must have grown by the same amount on the left and the
  // right to keep 681.
  EXPECT_EQ((turned.left + turned.right) / 2, 681);
  EXPECT_FLOAT_EQ(window->getAspectRatio(), 1.7777778f);
}

TEST_F(PadFormBDGeometryTest, NextFromABaiduWindowOpensAVolcanoNeighbour) {
  GlobalData::instance().cardOrderIds() = {kBaiduIds[0], kVolcanoId};
  std::vector<int> opened;
  // Records the id instead of opening a window. The lambda refers to the local vector, so it has
  // to be removed again at the end of the test.
  setPhoneWindowOpener(L"PadFormVE", [&](const std::shared_ptr<PadInfo>& pad) { opened.push_back(pad->equipmentId); });
  PadFormBD* window = openPlaying(baiduPad());
  ASSERT_NE(window, nullptr);
  // Gives the neighbour an entry in the control map before the switch; the session is simply
  // borrowed from the Baidu window.
  GlobalData::instance().padControls()->emplace(kVolcanoId, window->session());
  window->below();
  ASSERT_TRUE(runUntil([&] { return !opened.empty(); }));
  // The switch closes the window it started from, so the pointer must not be used after below().
  EXPECT_EQ(baiduWindowOf(kBaiduIds[0]), nullptr);
  EXPECT_EQ(opened, std::vector<int>{kVolcanoId});
  EXPECT_EQ(volcanoPad()->switchSourcePadCode, baiduPad()->padCode);
  EXPECT_TRUE(volcanoPad()->openedBySwitch);
  setPhoneWindowOpener(L"PadFormVE", nullptr);
}

}  // namespace
}  // namespace phone_test
