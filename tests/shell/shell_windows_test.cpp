/*
 * Checks three shell windows: where the popup menu opens and what closes it, the notice form that
 * blocks its owner, and the hyperlink box. Menu placement is first tested as plain arithmetic on
 * rectangles, then with a real menu under the headless backend. The window tests keep a handle or
 * ask MenuBox::openOne(), act, run the message loop and then look whether the window is still
 * there.
 */
#include <string>

#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "shell/hyperlink_msgbox_form.h"
#include "shell/menu_box.h"
#include "shell/notice_form.h"
#include "tests/shell/shell_fixture.h"

namespace {

using MenuBoxTest = ShellTest;

TEST_F(MenuBoxTest, ThePopupStaysOnItsMonitor) {
  const ui::UiRect monitor{0, 0, 1920, 1080};
  const ui::UiSize size{200, 300};
  // With a height of 300, a menu at y = 900 would end at 1200, below 1080, so it opens upward from
  // 600. Upward from 200 it would start at -100, so it opens downward instead. At x = 1850 the
  // right edge would be 2050, so the menu moves left to 1920 - 200 = 1720.
  const struct {
    const char* what;
    ui::UiPoint anchor;
    int direction;
    ui::UiPoint at;
  } cases[] = {
      {"room below", {100, 100}, MenuBox::kDown, {100, 100}},
      {"near the bottom opens upward", {100, 900}, MenuBox::kDown, {100, 600}},
      {"upward with room above", {100, 900}, MenuBox::kUp, {100, 600}},
      {"upward without room above opens downward", {100, 200}, MenuBox::kUp, {100, 200}},
      {"other directions never flip", {100, 900}, 7, {100, 900}},
      {"near the right edge moves left", {1850, 100}, MenuBox::kDown, {1720, 100}},
      {"never left of the monitor", {-50, 100}, MenuBox::kDown, {0, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Uses only its arguments, so the cases need no window and do not depend on the backend's
    // monitor.
    const ui::UiRect rc = MenuBox::placeOnMonitor(c.anchor, size, c.direction, monitor);
    EXPECT_EQ(rc.left, c.at.x);
    EXPECT_EQ(rc.top, c.at.y);
    EXPECT_EQ(rc.GetWidth(), 200);
    EXPECT_EQ(rc.GetHeight(), 300);
  }
  // A box taller than the space above and below still starts on the monitor.
  EXPECT_EQ(MenuBox::placeOnMonitor({100, 100}, {200, 2000}, MenuBox::kDown, monitor).top, 0);
}

TEST_F(MenuBoxTest, ShownWithoutActivationItLeavesTheFocusAlone) {
  // Makes the owner active first, so the check below shows that opening the menu did not take this
  // away.
  owner_->ActiveWindow();
  auto* menu = new MenuBox(owner());
  // The last argument asks for no activation; the next test passes false and expects an active
  // menu.
  ASSERT_TRUE(menu->showAtPoint(L"account_menu.xml", {500, 1000}, MenuBox::kDown, true));
  // Fits the menu by its real size. Anchored at y = 1000, it has to open upward to end within
  // 1080.
  menu->fitToMonitor();
  EXPECT_EQ(MenuBox::openOne(), menu);
  EXPECT_TRUE(menu->IsWindowVisible());
  EXPECT_TRUE(menu->IsTopMost());
  EXPECT_FALSE(ui::headless::Native(menu)->IsActive());
  EXPECT_TRUE(ownerActive());
  EXPECT_LE(menu->GetPos().bottom, 1080) << "opened upward from the anchor";
  menu->DestroyWindow();
  // The entry is cleared during DestroyWindow() itself, without a run of the message loop.
  EXPECT_EQ(MenuBox::openOne(), nullptr);
}

TEST_F(MenuBoxTest, FocusLossAndEscapeCloseIt) {
  // The message also selects the case: Escape goes through a simulated key press, the focus loss
  // is sent directly.
  for (UINT msg : {WM_KILLFOCUS, WM_KEYDOWN}) {
    auto* menu = new MenuBox(owner());
    ASSERT_TRUE(menu->showAtPoint(L"account_menu.xml", {500, 300}, MenuBox::kDown, false));
    menu->fitToMonitor();
    // The menu has to hold the focus first, otherwise losing it would mean nothing.
    EXPECT_TRUE(ui::headless::Native(menu)->IsActive());
    if (msg == WM_KEYDOWN) ui::headless::PressKey(menu, 0x1B);
    else ui::headless::Send(menu, WM_KILLFOCUS);
    ui_.RunUntilIdle();
    EXPECT_EQ(MenuBox::openOne(), nullptr) << msg;
  }
}

using NoticeFormTest = ShellTest;

TEST_F(NoticeFormTest, ShowsItsTextUnchangedAndKeepsTheOwnerDisabled) {
  // Mixes single and double line breaks with characters outside ASCII, so a lost blank line or a
  // faulty UTF-8 conversion shows in the comparison below.
  const std::string content = "第一行\n第二行 ✓\n\nthird line";
  NoticeForm* form = NoticeForm::ShowOver(owner(), "活动", content);
  ASSERT_NE(form, nullptr);
  const HWND hwnd = form->GetHWND();
  EXPECT_EQ(dynamic_cast<ui::Label*>(form->FindControl(L"title"))->GetText(), L"活动");
  EXPECT_EQ(dynamic_cast<ui::RichEdit*>(form->FindControl(L"content"))->GetUTF8Text(), content);
  EXPECT_FALSE(owner_->IsWindowEnabled());
  ui_.RunUntilIdle();
  // Asked again after the loop has run, since queued work from opening the form must not enable
  // the owner either.
  EXPECT_FALSE(owner_->IsWindowEnabled());

  ASSERT_TRUE(ui::headless::Click(form->FindControl(L"closebtn")));
  ui_.RunUntilIdle();
  EXPECT_EQ(ui::Window::FromHWND(hwnd), nullptr);
  EXPECT_TRUE(owner_->IsWindowEnabled());
}

using HyperlinkMsgBoxFormTest = ShellTest;

TEST_F(HyperlinkMsgBoxFormTest, AnEmptyLinkOpensNothingAndYesCloses) {
  auto* form = new HyperlinkMsgBoxForm(L"");
  // Creation and showing are separate steps here, unlike NoticeForm::ShowOver(), which does both.
  ASSERT_TRUE(form->Create(owner(), L"HyperlinkMsgBoxForm", 0x00CE0000, WS_EX_LAYERED));
  form->ShowWindow();
  const HWND hwnd = form->GetHWND();
  ASSERT_TRUE(ui::headless::Click(form->FindControl(L"btn_content")));
  ui_.RunUntilIdle();
  // Clicking the content leaves the box open; only the button clicked next closes it.
  EXPECT_NE(ui::Window::FromHWND(hwnd), nullptr);
  ASSERT_TRUE(ui::headless::Click(form->FindControl(L"btn_yes_")));
  ui_.RunUntilIdle();
  EXPECT_EQ(ui::Window::FromHWND(hwnd), nullptr);
}

}  // namespace
