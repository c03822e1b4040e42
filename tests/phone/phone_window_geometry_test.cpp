// Geometry of the Qiracore phone window: opening size, position and orientation from the
// settings, "config.ini" and a hand-over; sizing, zoom, rotation, maximise and restore.
#include "core/app_environment.h"
#include "core/file_helpers.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "phone/pad_form_qir.h"
#include "phone/pad_view.h"
#include "phone_fixture.h"
#include "platform/kit/windows_manager.h"
#include "platform/win/key_state.h"
#include "platform/win/virtual_keys.h"

namespace phone_test {
namespace {

using namespace std::chrono_literals;

std::wstring geometryConfig() { return (AppEnvironment::instance().dataDir() / "config.ini").wstring(); }

// Writes each pair into the section QR0000104, the pad code of the device that open() uses. It
// must run before the window opens to affect that opening, and keys left out of the map keep
// whatever value the file already has.
void rememberGeometry(const std::map<std::wstring, std::wstring>& values) {
  for (const auto& [key, value] : values) utils::writeIni(geometryConfig(), L"QR0000104", key, value);
}

std::wstring remembered(const wchar_t* key) { return utils::readIni(geometryConfig(), L"QR0000104", key); }

// A phone window of another class standing where a test puts it.
class OtherPhoneWindow : public nim_comp::WindowEx {
 public:
  // The id built by placeOther from the left and top keeps two of these windows apart. The class
  // name PadFormBD differs from the Qiracore window's own type, so the cascade tests show that
  // stepping also counts phone windows of another kind.
  explicit OtherPhoneWindow(std::wstring id) : id_(std::move(id)) {}
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"pad_view.xml"; }
  std::wstring GetWindowClassName() const override { return L"PadFormBD"; }
  std::wstring GetWindowId() const override { return id_; }

 private:
  std::wstring id_;
};

class PhoneWindowGeometry : public PhoneTest {
 protected:
  // Settings are read when a window opens, so the tests set them before calling open().
  void setInt(const char* key, int value) { StorageManager::instance().setInt(key, value); }
  // The window after its posted placement ran.
  PadFormQir* open() {
    PadFormQir* window = openWindow(addPad(kQirId));
    // The condition is never true, so this just runs the UI loop until the 20 ms are over. Without
    // it a test could read the position before the posted placement has been applied.
    runUntil([] { return false; }, 20ms);
    return window;
  }
  void placeOther(const ui::UiRect& rect) {
    auto* other = new OtherPhoneWindow(std::to_wstring(rect.left) + L"," + std::to_wstring(rect.top));
    other->Create(nullptr, L"other", WS_POPUP, 0, rect);
    // Shown and activated, so the window placed last is the top one that the cascade starts from.
    other->ShowWindow(true, true);
  }
};

TEST_F(PhoneWindowGeometry, OpeningSizeFollowsTheSettings) {
  struct Case {
    int windowSize, customWidth, width, height;
  };
  // The height is the width times 16/9, cut to a whole number: 160 gives 284.4 and so 284, 480
  // gives 853. Values other than 0, 1 and 3 (here 2, 7 and -1) end at 480 wide. With 3 the custom
  // width counts, held to 160 to 999: 50 becomes 160 and 5000 becomes 999.
  const Case cases[] = {{0, 320, 160, 284}, {1, 320, 320, 568}, {2, 320, 480, 853}, {7, 320, 480, 853},
                        {-1, 320, 480, 853}, {3, 50, 160, 284}, {3, 5000, 999, 1776}, {3, 320, 320, 568}};
  for (const Case& c : cases) {
    setInt("window_size", c.windowSize);
    setInt("window_custom_width", c.customWidth);
    PadFormQir* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->videoAreaWidth(), c.width) << c.windowSize << " " << c.customWidth;
    EXPECT_EQ(window->videoAreaHeight(), c.height) << c.windowSize << " " << c.customWidth;
    // The window adds 42 to the width and 40 to the height of the video area. The outer size is
    // compared just where it fits 1040 in height; at 1776 + 40 it does not, and only the video
    // area is checked.
    if (c.height + 40 <= 1040) {
      EXPECT_EQ(window->GetPos().GetWidth(), c.width + 42);
      EXPECT_EQ(window->GetPos().GetHeight(), c.height + 40);
    }
    closeWindow(window);
  }
}

TEST_F(PhoneWindowGeometry, RememberedSizeCountsOnlyWhenWholeAndLargeEnough) {
  setInt("window_modify_size", 0);
  setInt("window_size", 1);
  struct Case {
    std::map<std::wstring, std::wstring> values;
    int width, height;
  };
  // The first entry is whole but its width of 90 is too small, the second lacks x; both fall back
  // to the 320x568 of the setting. The third is taken, with 400 * 16 / 9 = 711 as its height in
  // place of 900.
  const Case cases[] = {
      {{{L"x", L"10"}, {L"y", L"10"}, {L"w", L"90"}, {L"h", L"900"}}, 320, 568},
      {{{L"y", L"10"}, {L"w", L"400"}, {L"h", L"900"}}, 320, 568},
      // The known resolution turns the remembered long side back to 16:9.
      {{{L"x", L"10"}, {L"y", L"10"}, {L"w", L"400"}, {L"h", L"900"}}, 400, 711},
  };
  for (const Case& c : cases) {
    // Starts each case from no file. Otherwise the x written by the first case would complete the
    // second one, which is meant to lack it.
    std::filesystem::remove(geometryConfig());
    rememberGeometry(c.values);
    PadFormQir* window = open();
    EXPECT_EQ(window->videoAreaWidth(), c.width);
    EXPECT_EQ(window->videoAreaHeight(), c.height);
    closeWindow(window);
  }
}

TEST_F(PhoneWindowGeometry, CascadeStepsFromTheTopPhoneWindowNotFromOneAtTheOrigin) {
  setInt("window_position", 1);
  placeOther(ui::UiRect(0, 0, 300, 500));
  PadFormQir* window = open();
  // A phone window at 0,0 is not stepped from, so no position is decided, although one is open.
  EXPECT_FALSE(window->positionDecided());
  closeWindow(window);

  // The newest other window is on top, above the one at the origin.
  placeOther(ui::UiRect(100, 100, 400, 600));
  window = open();
  ASSERT_TRUE(window->positionDecided());
  // One cascade step is 30 in both directions, from 100,100 to 130,130.
  EXPECT_EQ(window->GetPos().left, 130);
  EXPECT_EQ(window->GetPos().top, 130);
}

TEST_F(PhoneWindowGeometry, CascadeThatWouldRunOffStartsAgainAtTheWorkAreaCorner) {
  setInt("window_position", 1);
  // A step from here would put the window at 1730,630 and past the work area, so the step is taken
  // from the corner instead and gives 30,30.
  placeOther(ui::UiRect(1700, 600, 2000, 1000));
  PadFormQir* window = open();
  ASSERT_TRUE(window->positionDecided());
  EXPECT_EQ(window->GetPos().left, 30);
  EXPECT_EQ(window->GetPos().top, 30);
}

TEST_F(PhoneWindowGeometry, RememberedPositionOnAMissingMonitorIsIgnored) {
  setInt("window_position", 2);
  // Just the position is remembered here; without w and h the size still comes from the settings.
  rememberGeometry({{L"x", L"5000"}, {L"y", L"100"}});
  PadFormQir* window = open();
  EXPECT_FALSE(window->positionDecided());
  closeWindow(window);

  rememberGeometry({{L"x", L"200"}, {L"y", L"100"}});
  window = open();
  ASSERT_TRUE(window->positionDecided());
  EXPECT_EQ(window->GetPos().left, 200);
  EXPECT_EQ(window->GetPos().top, 100);
}

TEST_F(PhoneWindowGeometry, ClosingRemembersThePlacementWhilePositionsAreRemembered) {
  setInt("window_size", 1);
  setInt("window_position", 2);
  PadFormQir* window = open();
  // The rectangle is 362x608, which is a 320x568 video area plus 42 and 40. On closing, x and y
  // are stored from the window but w and h from the video area.
  window->SetPos(ui::UiRect(300, 200, 662, 808), false, SWP_NOZORDER);
  closeWindow(window);
  EXPECT_EQ(remembered(L"x"), L"300");
  EXPECT_EQ(remembered(L"y"), L"200");
  EXPECT_EQ(remembered(L"w"), L"320");
  EXPECT_EQ(remembered(L"h"), L"568");

  window = open();
  window->maximizeWindow();
  ASSERT_TRUE(window->IsMaximized());
  closeWindow(window);
  EXPECT_EQ(remembered(L"x"), L"0");
  EXPECT_EQ(remembered(L"y"), L"0");
  // Maximised, the video area is 1000 high, which leaves 40 for the bars, and 1000 * 9 / 16 =
  // 562.5 is cut to 562 for the width.
  EXPECT_EQ(remembered(L"h"), L"1000");
  EXPECT_EQ(remembered(L"w"), L"562");
}

TEST_F(PhoneWindowGeometry, AHandOverPlacesTheWindowOnceAndIsNotRememberedAtItsFirstClose) {
  setInt("window_position", 2);
  rememberGeometry({{L"x", L"700"}, {L"y", L"50"}});
  // The test keeps the record and calls openWindow itself, because the flags of the hand-over live
  // on the record and have to be checked there after opening and closing.
  auto pad = addPad(kQirId);
  pad->openedBySwitch = true;
  // Orientation 0 opens the window in landscape, as the check on isPortrait below shows.
  pad->switchOrientation = 0;
  pad->switchWindowLeft = 100;
  pad->switchWindowTop = 200;
  pad->hasSwitchWindowPos = true;
  PadFormQir* window = openWindow(pad);
  runUntil([] { return false; }, 20ms);
  EXPECT_EQ(window->GetPos().left, 100);
  EXPECT_EQ(window->GetPos().top, 200);
  EXPECT_FALSE(window->isPortrait());
  EXPECT_FALSE(pad->hasSwitchWindowPos);
  // Shown: the hand-over is spent, so a later opening of the device follows its own rules.
  EXPECT_FALSE(pad->openedBySwitch);
  closeWindow(window);
  // Still the value written at the start: closing did not store the 100 of the hand-over, although
  // positions are being remembered.
  EXPECT_EQ(remembered(L"x"), L"700");
  EXPECT_FALSE(pad->windowPosApplied);

  window = openWindow(pad);
  EXPECT_TRUE(window->isPortrait());
}

TEST_F(PhoneWindowGeometry, RotationTurnsTheWindowAboutItsCentreUnlessTheDirectionIsFixed) {
  setInt("window_size", 1);
  PadFormQir* window = open();
  window->SetPos(ui::UiRect(500, 100, 862, 708), false, SWP_NOZORDER);
  window->onScreenRotation(270);
  // The turn is awaited, not read right after the call. The centre of 500..862 by 100..708 is
  // 681,404, and the turned 610x360 window has to keep it.
  ASSERT_TRUE(runUntil([&] { return !window->isPortrait(); }));
  const ui::UiRect turned = window->GetPos();
  EXPECT_EQ(turned.GetWidth(), 568 + 42);
  EXPECT_EQ(turned.GetHeight(), 320 + 40);
  EXPECT_EQ((turned.left + turned.right) / 2, 681);
  EXPECT_EQ((turned.top + turned.bottom) / 2, 404);
  // The ratio is the exact 16/9, while the whole-number area 568x320 would give 1.775.
  EXPECT_FLOAT_EQ(window->getAspectRatio(), 1.7777778f);
  window->onScreenRotation(0);
  EXPECT_TRUE(runUntil([&] { return window->isPortrait(); }));
  closeWindow(window);

  setInt("screen_direction", 2);
  window = open();
  window->onScreenRotation(270);
  // Gives a wrong turn the time to happen; checking at once would pass even if one were still
  // pending.
  runUntil([] { return false; }, 30ms);
  EXPECT_TRUE(window->isPortrait());
}

TEST_F(PhoneWindowGeometry, RestoreReturnsToTheOrientationOfTheMaximise) {
  setInt("window_size", 1);
  PadFormQir* window = open();
  window->maximizeWindow();
  ASSERT_TRUE(window->IsMaximized());
  EXPECT_TRUE(window->FindControl(L"box_left")->IsVisible());
  // The phone turns while the window is maximised, so the current orientation differs from the one
  // that was maximised. Restoring must bring back portrait and its width of 320 + 42 = 362.
  window->onScreenRotation(270);
  ASSERT_TRUE(runUntil([&] { return !window->isPortrait(); }));
  window->restoreWindow();
  EXPECT_FALSE(window->IsMaximized());
  EXPECT_TRUE(window->isPortrait());
  EXPECT_FALSE(window->FindControl(L"box_left")->IsVisible());
  EXPECT_EQ(window->GetPos().GetWidth(), 362);
}

TEST_F(PhoneWindowGeometry, UserSizingKeepsTheVideoProportions) {
  setInt("window_size", 1);
  PadFormQir* window = open();
  // The handler changes this rectangle in place. Dragging the right edge makes the width lead: 402
  // - 42 = 360, and 360 * 16 / 9 = 640, so the bottom moves to 780 from 600.
  RECT rect{100, 100, 100 + 402, 100 + 500};
  ui::headless::Send(window, WM_SIZING, WMSZ_RIGHT, reinterpret_cast<LPARAM>(&rect));
  EXPECT_EQ(rect.bottom, 100 + 640 + 40);
  EXPECT_EQ(window->videoAreaWidth(), 360);
  EXPECT_EQ(window->videoAreaHeight(), 640);

  // From the bottom left corner the height leads: 568 * 9 / 16 = 319.5, cut to 319. The right edge
  // stays at 500 and the left one moves to 139.
  rect = RECT{100, 100, 500, 100 + 40 + 568};
  ui::headless::Send(window, WM_SIZING, WMSZ_BOTTOMLEFT, reinterpret_cast<LPARAM>(&rect));
  EXPECT_EQ(rect.left, 500 - 319 - 42);
  EXPECT_EQ(window->videoAreaWidth(), 319);
  EXPECT_EQ(window->videoAreaHeight(), 568);
}

TEST_F(PhoneWindowGeometry, CtrlWheelZoomsTheWindow) {
  setInt("window_size", 1);
  PadFormQir* window = open();
  ui::headless::Wheel(window, {100, 100}, 120);
  EXPECT_EQ(window->GetPos().GetWidth(), 362);  // no Ctrl: the wheel is the phone's
  win::RecordKeyTransition(win::VK_LCONTROL, true);
  ui::headless::Wheel(window, {100, 100}, 120);
  // One notch up scales both sides by 1.1: 320 becomes 352 and 568 becomes 624.8, cut to 624. One
  // notch down takes 0.9 of that, 316.8 cut to 316, so in and out does not return to 320.
  EXPECT_EQ(window->videoAreaWidth(), 352);
  EXPECT_EQ(window->videoAreaHeight(), 624);
  EXPECT_EQ(window->GetPos().GetWidth(), 352 + 42);
  ui::headless::Wheel(window, {100, 100}, -120);
  EXPECT_EQ(window->videoAreaWidth(), 316);
  // The key state is recorded outside the window, so the key is let go again before the test ends.
  win::RecordKeyTransition(win::VK_LCONTROL, false);
}

}  // namespace
}  // namespace phone_test
