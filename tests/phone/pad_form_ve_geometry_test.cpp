// The Volcano phone window's size and place: presets, the remembered geometry, the cascade, the
// hand-over to the neighbouring device, maximise, the Ctrl wheel and sizing at 9:16, and the
// loading overlay's scale and dots.
#include <filesystem>
#include <map>

#include "core/app_environment.h"
#include "core/file_helpers.h"
#include "core/global_data.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "devices/phone_windows.h"
#include "phone/pad_view.h"
#include "phone_fixture.h"
#include "platform/kit/label.h"
#include "platform/kit/windows_manager.h"
#include "platform/win/key_state.h"
#include "platform/win/virtual_keys.h"

namespace phone_test {
namespace {

using namespace std::chrono_literals;

// The path is worked out at each call from the data directory then in force, and it is the same
// file the window saves to.
std::wstring veGeometryFile() { return (AppEnvironment::instance().dataDir() / "config.ini").wstring(); }

// Writes just the given keys, so other values already in the section stay as they were.
void veRemember(const wchar_t* section, const std::map<std::wstring, std::wstring>& values) {
  for (const auto& [key, value] : values) utils::writeIni(veGeometryFile(), section, key, value);
}

// A key that was never written reads as an empty string, which the tests use to show that nothing
// was saved.
std::wstring veRemembered(const wchar_t* section, const wchar_t* key) {
  return utils::readIni(veGeometryFile(), section, key);
}

// A phone window of another class standing where a test puts it.
class VeOtherPhoneWindow : public nim_comp::WindowEx {
 public:
  // The id becomes the window id, so two of these standing at once need different ones.
  explicit VeOtherPhoneWindow(std::wstring id) : id_(std::move(id)) {}
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"pad_view.xml"; }
  std::wstring GetWindowClassName() const override { return L"PadFormQir"; }
  std::wstring GetWindowId() const override { return id_; }

 private:
  std::wstring id_;
};

// The settings and the remembered geometry act while a window opens, so the tests write them
// first, then open, and then read sizes back from the window or from config.ini. To try another
// setting they close the window and open a new one.
class PadFormVEGeometryTest : public PhoneTest {
 protected:
  void setInt(const char* key, int value) { StorageManager::instance().setInt(key, value); }

  // A window without a session: the stream plays no part here.
  PadFormVE* open(int id = kVeId) {
    PadFormVE* window = openVeWindow(addPad(id));
    // Pumps for the whole 20 ms, so that work the window posted while opening is done before a
    // test reads its size.
    runUntil([] { return false; }, 20ms);
    return window;
  }

  // The left and top form the window id, so windows placed at different corners do not share one.
  // They are not closed here: those placed earlier in a test still stand when the next is added.
  void placeOther(const ui::UiRect& rect) {
    auto* other = new VeOtherPhoneWindow(std::to_wstring(rect.left) + L"," + std::to_wstring(rect.top));
    other->Create(nullptr, L"PadFormQir", 0, 0);
    other->SetPos(rect, false, SWP_NOZORDER);
    other->ShowWindow(true, false);
  }
};

// The height is the width times 16 / 9, cut to a whole number: 320 gives 568.9, so 568. The custom
// width counts for index 3 alone and is held between 160 and 999, so 50 becomes 160 by 284 and
// 1200 becomes 999 by 1776. An index outside the list, such as 7 or -1, falls back to the size of
// index 2.
TEST_F(PadFormVEGeometryTest, PresetSizes) {
  struct Case {
    int index, customWidth, width, height;
  } cases[] = {{0, 320, 149, 264}, {1, 320, 320, 568}, {2, 320, 480, 853}, {3, 50, 160, 284},
               {3, 1200, 999, 1776}, {7, 320, 480, 853}, {-1, 320, 480, 853}};
  for (const Case& c : cases) {
    EXPECT_EQ(PadFormVE::presetVideoSize(c.index, c.customWidth), std::make_pair(c.width, c.height))
        << c.index << " " << c.customWidth;
  }
}

TEST_F(PadFormVEGeometryTest, OpeningSizeFromTheSettingsOrTheRememberedGeometry) {
  setInt("setting_guide_pos", 0);
  setInt("window_size", 3);
  setInt("window_custom_width", 50);
  PadFormVE* window = open();
  EXPECT_EQ(window->videoAreaWidth(), 160);
  EXPECT_EQ(window->videoAreaHeight(), 284);
  // The 80 is the height the window needs beyond the picture. The 42 added to the width below is
  // the allowance at its side.
  EXPECT_EQ(window->extraHeight(), 80);
  EXPECT_EQ(window->GetPos().GetWidth(), 160 + 42);
  EXPECT_EQ(window->GetPos().GetHeight(), 284 + 80);
  closeVeWindow(window);

  setInt("window_modify_size", 0);
  setInt("window_size", 1);
  // 90 by 900 is far from 9:16 and narrower than the smallest custom width, so this entry is
  // passed over and preset 1 decides: 320 by 568.
  veRemember(L"VE0000102", {{L"x", L"10"}, {L"y", L"10"}, {L"w", L"90"}, {L"h", L"900"}});
  window = open();
  EXPECT_EQ(window->videoAreaWidth(), 320);
  EXPECT_EQ(window->videoAreaHeight(), 568);
  closeVeWindow(window);

  // 400 * 16 / 9 is 711 when cut, so this pair has the right shape and wins over the 320 of preset
  // 1.
  veRemember(L"VE0000102", {{L"w", L"400"}, {L"h", L"711"}});
  window = open();
  EXPECT_EQ(window->videoAreaWidth(), 400);
  EXPECT_EQ(window->videoAreaHeight(), 711);
}

// The cascade puts a new window 30 pixels right of and below the top phone window, even one of
// another class.
TEST_F(PadFormVEGeometryTest, CascadeStepsFromTheTopPhoneWindowAndStartsOverAtTheCorner) {
  setInt("window_position", 1);
  placeOther(ui::UiRect(0, 0, 300, 500));
  PadFormVE* window = open();
  // A top window standing at (0, 0) gives the cascade nothing to step from, so no position is
  // decided.
  EXPECT_FALSE(window->positionDecided());
  closeVeWindow(window);

  placeOther(ui::UiRect(100, 100, 400, 600));
  window = open();
  ASSERT_TRUE(window->positionDecided());
  EXPECT_EQ(window->GetPos().left, 130);
  EXPECT_EQ(window->GetPos().top, 130);
  closeVeWindow(window);

  // One step on from (1700, 600) would be (1730, 630). The cascade starts over at (30, 30)
  // instead.
  placeOther(ui::UiRect(1700, 600, 2000, 1000));
  window = open();
  ASSERT_TRUE(window->positionDecided());
  EXPECT_EQ(window->GetPos().left, 30);
  EXPECT_EQ(window->GetPos().top, 30);
}

TEST_F(PadFormVEGeometryTest, SavingRemembersThePlacementAndZeroWhenMaximised) {
  setInt("window_size", 1);
  setInt("setting_guide_pos", 0);
  setInt("window_position", 2);
  PadFormVE* window = open();
  // The window is 362 by 648. What is saved is the picture, without the 42 at the side and the 80
  // in height, so w and h come back as 320 and 568.
  window->SetPos(ui::UiRect(300, 200, 662, 848), false, SWP_NOZORDER);
  closeVeWindow(window);
  EXPECT_EQ(veRemembered(L"VE0000102", L"x"), L"300");
  EXPECT_EQ(veRemembered(L"VE0000102", L"y"), L"200");
  EXPECT_EQ(veRemembered(L"VE0000102", L"w"), L"320");
  EXPECT_EQ(veRemembered(L"VE0000102", L"h"), L"568");

  window = open();
  // The close of a maximised window replaces the 300 and 200 saved above with zeros.
  window->maximizeWindow();
  ASSERT_TRUE(window->IsMaximized());
  closeVeWindow(window);
  EXPECT_EQ(veRemembered(L"VE0000102", L"x"), L"0");
  EXPECT_EQ(veRemembered(L"VE0000102", L"y"), L"0");
}

TEST_F(PadFormVEGeometryTest, ASwitchHandsPlacementPinAndQualityOver) {
  setInt("window_position", 2);
  auto first = addPad(kVeId);
  auto second = addPad(kVeId4);
  addVolcanoSession(first);
  addVolcanoSession(second);
  // The order decides who the neighbour is: below() on the first device leads to the second.
  GlobalData::instance().cardOrderIds() = {kVeId, kVeId4};
  setPhoneWindowOpener(PadFormVE::kClassName, [this](const std::shared_ptr<PadInfo>& pad) {
    PadFormVE::SingletonShowWithResolution(pad, services());
  });
  first->pinnedOnTop = true;
  PadFormVE* window = openVeWindow(first);
  ASSERT_NE(window, nullptr);
  first->qualityLevel = 2;  // as the quality menu leaves it
  window->SetPos(ui::UiRect(250, 120, 250 + 362, 120 + 648), false, SWP_NOZORDER);
  // Mode 0 turns the window to landscape, which the next window has to take over.
  window->setScreenMode(0);

  window->below();
  // Waits for both halves of the switch, the old window gone and the new one there, as they do not
  // happen in one step.
  ASSERT_TRUE(runUntil([&] { return veWindowOf(kVeId) == nullptr && veWindowOf(kVeId4) != nullptr; }));
  // The old window's geometry is on disk before the new one reads it.
  EXPECT_EQ(veRemembered(L"VE0000102", L"x"), L"250");
  PadFormVE* next = veWindowOf(kVeId4);
  runUntil([] { return false; }, 30ms);
  EXPECT_EQ(next->GetPos().left, 250);
  EXPECT_EQ(next->GetPos().top, 120);
  EXPECT_FALSE(next->isPortrait());
  EXPECT_TRUE(next->IsTopMost());
  EXPECT_EQ(ui::findControl<ui::Label>(next, L"btn_quality")->GetText(), L"普通");
  // The mark that a switch opened the device is used up by the opening, so a later ordinary
  // opening is not taken for a switch.
  EXPECT_FALSE(second->openedBySwitch);

  // Moved away from the place it was handed, so a save on closing would show up as an x of 600.
  next->SetPos(ui::UiRect(600, 300, 600 + 690, 300 + 360), false, SWP_NOZORDER);
  closeVeWindow(next);
  EXPECT_TRUE(veRemembered(L"VE0000103", L"x").empty());  // the first close writes nothing
  setPhoneWindowOpener(PadFormVE::kClassName, nullptr);
}

TEST_F(PadFormVEGeometryTest, SwitchingAtTheEndOfTheListOnlyTellsSo) {
  auto only = addPad(kVeId);
  addVolcanoSession(only);
  // With one device in the order it is the first and the last at once, so both directions refuse
  // and the same window stays.
  GlobalData::instance().cardOrderIds() = {kVeId};
  PadFormVE* window = openVeWindow(only);
  window->below();
  EXPECT_TRUE(runUntil([] { return hasNotice(L"已是最后一台"); }));
  window->upper();
  EXPECT_TRUE(runUntil([] { return hasNotice(L"已是第一台"); }));
  EXPECT_EQ(veWindowOf(kVeId), window);
}

TEST_F(PadFormVEGeometryTest, CtrlWheelAndSizingKeepNineBySixteen) {
  setInt("window_size", 1);
  setInt("setting_guide_pos", 0);
  PadFormVE* window = open();
  ASSERT_EQ(window->GetPos().GetWidth(), 362);
  ASSERT_EQ(window->GetPos().GetHeight(), 648);
  ui::headless::Wheel(window, {100, 100}, 120);
  EXPECT_EQ(window->GetPos().GetWidth(), 362);  // without Ctrl the wheel is the phone's
  // The wheel handler looks at the recorded key state, not at a key message. The state outlasts
  // the wheel event, so it is released right after.
  win::RecordKeyTransition(win::VK_LCONTROL, true);
  ui::headless::Wheel(window, {100, 100}, 120);
  win::RecordKeyTransition(win::VK_LCONTROL, false);
  // One notch takes the picture from 320 to 352 wide. 352 * 16 / 9 is 625.8, cut to 625, and the
  // window is 352 + 42 by 625 + 80.
  EXPECT_EQ(window->GetPos().GetWidth(), 394);
  EXPECT_EQ(window->GetPos().GetHeight(), 705);
  EXPECT_EQ(window->videoAreaWidth(), 352);
  EXPECT_EQ(window->videoAreaHeight(), 625);

  RECT rect{100, 100, 100 + 402, 100 + 500};
  // WM_SIZING passes a pointer to the proposed rectangle, and the handler corrects it in place.
  // Dragging the right edge makes the width lead: 402 - 42 leaves a picture 360 wide, so it is 640
  // high and the bottom moves to 820, whatever height was proposed.
  ui::headless::Send(window, WM_SIZING, WMSZ_RIGHT, reinterpret_cast<LPARAM>(&rect));
  EXPECT_EQ(rect.bottom, 100 + 640 + 80);
  EXPECT_EQ(window->videoAreaWidth(), 360);
  EXPECT_EQ(window->videoAreaHeight(), 640);

  rect = RECT{100, 100, 500, 100 + 80 + 568};
  // At the top-left corner the height leads: 568 * 9 / 16 is 319.5, cut to 319. The right edge
  // stays at 500 and the left moves to 500 - 319 - 42 = 139.
  ui::headless::Send(window, WM_SIZING, WMSZ_TOPLEFT, reinterpret_cast<LPARAM>(&rect));
  EXPECT_EQ(rect.left, 500 - 319 - 42);
  EXPECT_EQ(window->videoAreaWidth(), 319);
  EXPECT_EQ(window->videoAreaHeight(), 568);
}

// The touch overlay is a window of its own on the screen: it must lie over the picture, below
// the title bar, wherever the phone window stands.
TEST_F(PadFormVEGeometryTest, TheTouchOverlayLiesOverThePictureAndFollowsTheWindow) {
  setInt("window_size", 1);
  setInt("setting_guide_pos", 0);
  PadFormVE* window = open();
  // Worked out anew at each call, so the check after the move uses the new window place. 40 pixels
  // come off the top and the bottom, together the 80 of extra height, and the side allowance comes
  // off the right.
  auto overPicture = [&] {
    const ui::UiRect w = window->GetPos();
    return ui::UiRect(w.left, w.top + 40, w.right - window->sideAllowance(), w.bottom - 40);
  };
  EXPECT_EQ(window->getOverlay()->GetPos(), overPicture());
  window->SetPos(ui::UiRect(300, 200, 300 + 362, 200 + 648), false, SWP_NOZORDER);
  EXPECT_EQ(window->getOverlay()->GetPos(), overPicture());
  EXPECT_EQ(window->getOverlay()->GetPos().left, 300);
}

TEST_F(PadFormVEGeometryTest, LoadingOverlayScalesAndItsDotsTurn) {
  // A picture of 160 by 284 is half of 320 by 568 and gives 0.5. Larger pictures stop at 1.0 and
  // very small ones at 0.3.
  EXPECT_FLOAT_EQ(PadFormVE::loadingMaskScale(160, 284), 0.5f);
  EXPECT_FLOAT_EQ(PadFormVE::loadingMaskScale(1000, 2000), 1.0f);
  EXPECT_FLOAT_EQ(PadFormVE::loadingMaskScale(50, 50), 0.3f);

  PadFormVE* window = open();
  // The same 160 by 284 picture, so the images are laid out at the scale of 0.5 checked above.
  window->layoutLoadingMask(160, 284);
  EXPECT_EQ(window->FindControl(L"image_slogan")->GetFixedWidth(), 100);
  EXPECT_EQ(window->FindControl(L"image_icon")->GetFixedHeight(), 36);

  auto* label = ui::findControl<ui::Label>(window, L"label_loading");
  EXPECT_EQ(label->GetText(), L"正在进入云机中.");
  for (const wchar_t* text : {L"正在进入云机中..", L"正在进入云机中...", L"正在进入云机中."}) {
    // The timer message is sent by hand, so no real time has to pass. The dots go from one to two
    // to three and back to one.
    ui::headless::Send(window, WM_TIMER, PadFormVE::kLoadingTimerId, 0);
    EXPECT_EQ(label->GetText(), text);
  }
}

}  // namespace
}  // namespace phone_test
