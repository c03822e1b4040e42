// The tool column of a phone window and its overflow popup: the item list, the split by height,
// the "more" popup opening, closing, following the window and being forgotten when something
// else ends it.
#include <algorithm>

#include "core/global_data.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "phone/pad_form_qir.h"
#include "phone/tool_item.h"
#include "phone/toolbar_form.h"
#include "phone_fixture.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"

namespace phone_test {
namespace {

// Checks the tool column at three levels: the item list and its split as plain data, the icon path
// as a static function, and a real window laid out headless. The window tests work out the
// expected split with splitToolItems() and compare it, by control name and order, with the
// children of the column (box_tool1) and of the popup (box_tool). After a move or resize the
// message loop must run idle before positions are read. Settings and the media claim live in
// singletons, so values left there outlast a test.
std::vector<std::string> namesOf(const std::vector<ToolItem>& items) {
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item.name);
  return names;
}

std::vector<std::string> boxNames(ui::Window* window, const wchar_t* box) {
  std::vector<std::string> names;
  auto* tools = ui::findControl<ui::Box>(window, box);
  // A missing box gives an empty list, so a comparison with a non-empty expectation fails instead
  // of crashing.
  if (!tools) return names;
  for (ui::Control* child : tools->items()) names.push_back(utils::wideToUtf8(child->GetName()));
  return names;
}

const std::vector<std::string> kQiracoreNames = {
    "volume_up", "volume_down", "rotation", "upper", "below", "microphone", "camera", "clipboard",
    "upload", "screenshot", "screenshot_local", "screenshot_dir", "keyboard", "blow", "shake"};

TEST(ToolbarFormItems, TheQiracoreListHasAdbOnlyWhenSwitchedOn) {
  EXPECT_EQ(namesOf(qiracoreToolItems(false)), kQiracoreNames);
  const auto withAdb = qiracoreToolItems(true);
  // ASSERT rather than EXPECT, because the lines below index up to 15 and would read past the end
  // of a shorter list.
  ASSERT_EQ(withAdb.size(), 16u);
  // The adb item is inserted before "blow", not appended: the 13 names ahead of it keep their
  // places, and "blow" and "shake" move from 13 and 14 to 14 and 15.
  EXPECT_EQ(withAdb[13].name, "adb");
  EXPECT_EQ(withAdb[14].name, "blow");
  EXPECT_EQ(withAdb[15].name, "shake");
  EXPECT_EQ(withAdb[5].selectedImage, "pad2/microphone_open.png");
  EXPECT_EQ(withAdb[0].title, "音量+");
}

TEST(ToolbarFormItems, SplitByHeight) {
  struct Case {
    const char* what;
    int height;
    int scale;
    bool sideNavigation;
    std::size_t visible;  // "more" included
    std::vector<std::string> overflow;
  };
  // The heights hang together: 986 is the least that takes 15 slots, 1106 - 120 for side
  // navigation is 986 again, and 1479 / 1.5 is 986 at scale 150. At 985 one slot is lost and
  // "more" takes another, so 13 items stay and two overflow; at 986 - 120 = 866 there are 12
  // slots, 11 items and four overflow.
  const std::vector<Case> cases = {
      {"exact fit", 986, 100, false, 15, {}},
      {"one slot short", 985, 100, false, 14, {"blow", "shake"}},
      {"side navigation costs 120", 986, 100, true, 12, {"screenshot_dir", "keyboard", "blow", "shake"}},
      {"exact fit with side navigation", 1106, 100, true, 15, {}},
      {"scaled height", 1479, 150, false, 15, {}},
      {"too low for a slot", 100, 100, false, 1, {}},
  };
  const auto all = qiracoreToolItems(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolSplit split = splitToolItems(all, c.height, c.scale, c.sideNavigation);
    EXPECT_EQ(split.visible.size(), c.visible);
    EXPECT_EQ(namesOf(split.overflow), c.overflow);
    // At height 100 the column holds just "more" while the overflow list is empty, so an empty
    // overflow alone does not mean that everything fitted; the count of 1 tells the two apart.
    if (!c.overflow.empty() || c.visible == 1) EXPECT_EQ(split.visible.back().name, "more");
    else EXPECT_EQ(namesOf(split.visible), kQiracoreNames);
  }
}

TEST(ToolbarFormItems, QvIconsAndPlainPictures) {
  ToolItem microphone;
  // No image is set here: for a known name the path comes from the name and the selected flag.
  microphone.name = "microphone";
  EXPECT_EQ(PadFormBase::toolIconPath(microphone, true), L"qv_icons/stream_mic_selected.svg");
  EXPECT_EQ(PadFormBase::toolIconPath(microphone, false), L"qv_icons/stream_mic_default.svg");
  ToolItem unknown;
  unknown.name = "other";
  unknown.image = "pad2/pad_more.png";
  EXPECT_EQ(PadFormBase::toolIconPath(unknown, true), L"pad2/pad_more.png");
  // Until this line selectedImage is empty, and the selected look falls back to the plain image.
  unknown.selectedImage = "pad2/pad_blow_selected.png";
  EXPECT_EQ(PadFormBase::toolIconPath(unknown, true), L"pad2/pad_blow_selected.png");
}

class ToolbarFormTest : public PhoneTest {
 protected:
  // The Qiracore window of the fixture's phone, laid out at a client height of `height`.
  PadFormQir* openAt(int height) {
    StorageManager::instance().setInt("setting_guide_pos", 0);
    PadFormQir* window = openWindow(addPad(kQirId));
    if (!window) return nullptr;
    resizeTo(window, height);
    return window;
  }
  void resizeTo(PadFormQir* window, int height) {
    // The height applies to the outer rectangle, with left, top and right kept. The client area
    // can differ from it, which is why the tests read GetClientRect() again before working out a
    // split.
    const ui::UiRect at = window->GetPos();
    window->SetPos({at.left, at.top, at.right, at.top + height}, false, SWP_NOZORDER);
    ui_->RunUntilIdle();
  }
  static ui::Control* toolButton(ui::Window* window, const wchar_t* box, const wchar_t* name) {
    auto* tools = ui::findControl<ui::Box>(window, box);
    return tools ? tools->FindSubControl(name) : nullptr;
  }
};

TEST_F(ToolbarFormTest, TheColumnShowsWhatFitsAndMoreTogglesThePopup) {
  PadFormQir* window = openAt(700);
  ASSERT_NE(window, nullptr);
  const int height = window->GetClientRect().GetHeight();
  const ToolSplit expected = splitToolItems(qiracoreToolItems(false), height, 100, false);
  // Without overflow the column has no "more" button, and the clicks below would have nothing to
  // hit.
  ASSERT_FALSE(expected.overflow.empty());
  EXPECT_EQ(boxNames(window, L"box_tool1"), namesOf(expected.visible));
  EXPECT_EQ(namesOf(window->overflowToolItems()), namesOf(expected.overflow));

  ASSERT_TRUE(ui::headless::Click(toolButton(window, L"box_tool1", L"more")));
  ToolbarForm* popup = window->toolbarForm();
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(popup->IsWindowVisible());
  EXPECT_EQ(boxNames(popup, L"box_tool"), namesOf(expected.overflow));
  const ui::UiRect at = window->GetPos();
  // The popup sits against the window's right edge, level with its top, 40 wide and 50 high per
  // overflow item: four items would make it 200 high.
  EXPECT_EQ(popup->GetPos(), ui::UiRect(at.right, at.top, at.right + 40,
                                        at.top + 50 * static_cast<int>(expected.overflow.size())));

  // The popup follows a move of the window.
  window->SetPos({at.left + 30, at.top + 20, at.right + 30, at.bottom + 20}, false, SWP_NOZORDER);
  ui_->RunUntilIdle();
  EXPECT_EQ(popup->GetPos().left, at.right + 30);
  EXPECT_EQ(popup->GetPos().top, at.top + 20);

  ASSERT_TRUE(ui::headless::Click(toolButton(window, L"box_tool1", L"more")));
  EXPECT_EQ(window->toolbarForm(), nullptr);
  // The phone window drops its pointer at once, but the popup's own window may go later in the
  // loop, hence the wait.
  EXPECT_TRUE(runUntil([] { return ui::Window::FindTopWindow(L"ToolbarForm", L"ToolbarForm") == nullptr; }));
}

TEST_F(ToolbarFormTest, APopupItemRunsTheWindowsActionAndStaysOpen) {
  PadFormQir* window = openAt(700);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(playing(window));
  // Calls the action directly, with the same effect as a click on the button.
  window->onToolAction(L"more");
  ToolbarForm* popup = window->toolbarForm();
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(ui::headless::Click(toolButton(popup, L"box_tool", L"shake")));
  EXPECT_TRUE(runUntil([&] { return !pageEvents("phone_play_action", kQirPad).empty(); }));
  EXPECT_EQ(pageEvents("phone_play_action", kQirPad).back()["label"].asString(), "shake");
  // The same pointer, not merely some popup: the action must not close it and open another.
  EXPECT_EQ(window->toolbarForm(), popup);
}

TEST_F(ToolbarFormTest, APopupEndedFromOutsideIsForgotten) {
  PadFormQir* window = openAt(700);
  ASSERT_NE(window, nullptr);
  window->onToolAction(L"more");
  ToolbarForm* popup = window->toolbarForm();
  ASSERT_NE(popup, nullptr);
  // As the system close command does while the popup has the focus.
  popup->DestroyWindow();
  // Lets the destruction finish, so that the check sees the state after the phone window has been
  // told.
  ui_->RunUntilIdle();
  EXPECT_EQ(window->toolbarForm(), nullptr);
  // Placing the toolbar with no popup left must not reach the destroyed one; the next "more" then
  // opens a new popup instead of being taken as a close.
  window->placeToolbar();
  window->onToolAction(L"more");
  ASSERT_NE(window->toolbarForm(), nullptr);
  EXPECT_TRUE(window->toolbarForm()->IsWindowVisible());
}

TEST_F(ToolbarFormTest, GrowingUntilEverythingFitsClosesThePopup) {
  PadFormQir* window = openAt(700);
  ASSERT_NE(window, nullptr);
  window->onToolAction(L"more");
  ASSERT_NE(window->toolbarForm(), nullptr);
  resizeTo(window, 1100);
  // The 1100 asked for can be cut to the work area, so the test first makes sure that at least the
  // 986 needed for all 15 items is left.
  ASSERT_GE(window->GetClientRect().GetHeight(), 986) << "the headless work area is 1040 pixels high";
  EXPECT_TRUE(window->overflowToolItems().empty());
  EXPECT_EQ(window->toolbarForm(), nullptr);
  EXPECT_EQ(boxNames(window, L"box_tool1"), kQiracoreNames);
}

TEST_F(ToolbarFormTest, CheckedLooksComeFromTheSettingsAndTheMediaOwner) {
  StorageManager::instance().setBool("open_keymap", true);
  StorageManager::instance().setBool("blow_status", false);
  // This claim is what the two media buttons are read from: with false as the second argument the
  // microphone looks checked and the camera does not.
  GlobalData::instance().captureClaim().claimDevice(kQirPad, false);
  PadFormQir* window = openAt(1000);
  ASSERT_NE(window, nullptr);
  auto checked = [&](const wchar_t* name) {
    auto* button = dynamic_cast<ui::Box*>(toolButton(window, L"box_tool1", name));
    auto* logo = button ? dynamic_cast<ui::CheckBox*>(button->FindSubControl(L"img_logo")) : nullptr;
    return logo && logo->IsSelected();
  };
  EXPECT_TRUE(checked(L"keyboard"));
  EXPECT_FALSE(checked(L"blow"));
  EXPECT_TRUE(checked(L"microphone"));
  EXPECT_FALSE(checked(L"camera"));
  // The claim and the setting outlive the window and the test, so both are put back for the tests
  // that follow.
  GlobalData::instance().captureClaim().release(kQirPad);
  StorageManager::instance().setBool("open_keymap", false);
}

}  // namespace
}  // namespace phone_test
