/*
 * Checks the special boxes built on MsgBox: the modeless idle-timeout box that follows its owner,
 * the notice that closes by itself and the system notice that exists once at a time. The owner
 * remembers its idle box in the kIdleTimeoutBoxProp property, which has to follow every
 * replacement and closing. Tests move or resize the owner and read the box's place, scale and
 * fonts straight after, while closings are read after ui_.RunUntilIdle(). Time passes only through
 * advance(), which moves the manual clock and then runs the loop.
 */
#include <cmath>
#include <memory>
#include <string>

#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "tests/shell/shell_fixture.h"

namespace {

class NoticeMsgBoxTest : public ShellTest {
 protected:
  // The counter belongs to the test and is reached by pointer, so it must outlive the box that
  // holds the callback.
  nim_comp::MsgboxCallback count(int* calls) {
    return [calls](nim_comp::MsgBoxRet, bool) { ++*calls; };
  }
  // Goes by handle, so it can be asked after the box object has been destroyed.
  static bool alive(HWND hwnd) { return ui::Window::FromHWND(hwnd) != nullptr; }
};

TEST_F(NoticeMsgBoxTest, ASecondIdleBoxReplacesTheFirstWithoutItsAnswer) {
  int first_calls = 0;
  int second_calls = 0;
  auto* first = nim_comp::ShowIdleTimeoutMsgBox(owner(), count(&first_calls), false);
  ASSERT_NE(first, nullptr);
  const HWND first_hwnd = first->GetHWND();
  EXPECT_EQ(owner_->GetProp(nim_comp::kIdleTimeoutBoxProp), reinterpret_cast<std::intptr_t>(first_hwnd));
  EXPECT_TRUE(owner_->IsWindowEnabled()) << "the idle box is modeless";

  // Opening the second box closes the first one from code, which is why the first caller gets no
  // answer.
  auto* second = nim_comp::ShowIdleTimeoutMsgBox(owner(), count(&second_calls), true);
  const HWND second_hwnd = second->GetHWND();
  ui_.RunUntilIdle();
  EXPECT_FALSE(alive(first_hwnd));
  EXPECT_EQ(first_calls, 0);
  // The first box closes while the second already holds the property, so its clean-up must not
  // erase a handle that is not its own.
  EXPECT_EQ(owner_->GetProp(nim_comp::kIdleTimeoutBoxProp), reinterpret_cast<std::intptr_t>(second_hwnd));

  // The extra button can be clicked because the second box was opened with the third argument
  // true, which makes that button visible.
  ASSERT_TRUE(ui::headless::Click(second->FindControl(L"btn_extra")));
  ui_.RunUntilIdle();
  EXPECT_EQ(second_calls, 1);
  EXPECT_FALSE(alive(second_hwnd));
  // An owner without an idle box has 0 here, so a stale handle cannot be taken for an open box.
  EXPECT_EQ(owner_->GetProp(nim_comp::kIdleTimeoutBoxProp), 0);
}

TEST_F(NoticeMsgBoxTest, IdleBoxButtonsStandInTheirOrder) {
  const struct {
    bool save_flow;
    const wchar_t* at1;
    const wchar_t* at2;
    const wchar_t* at3;
  } cases[] = {{true, L"btn_extra", L"btn_yes", L"btn_no"}, {false, L"btn_yes", L"btn_no", L"btn_extra"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.save_flow);
    auto* box = nim_comp::ShowIdleTimeoutMsgBox(owner(), nullptr, c.save_flow);
    auto* row = dynamic_cast<ui::Box*>(box->FindControl(L"button_box"));
    ASSERT_NE(row, nullptr);
    // The checked buttons start at position 1 of the row; the item at 0 is passed over.
    EXPECT_EQ(row->GetItemAt(1)->GetName(), c.at1);
    EXPECT_EQ(row->GetItemAt(2)->GetName(), c.at2);
    EXPECT_EQ(row->GetItemAt(3)->GetName(), c.at3);
    // Without the save flow the extra button keeps its place at the end of the row but is hidden.
    EXPECT_EQ(box->FindControl(L"btn_extra")->IsVisible(), c.save_flow);
    EXPECT_FALSE(box->FindControl(L"closebtn")->IsVisible());
    // Each round needs a fresh box, as the button order depends on the flag given when it is
    // opened.
    nim_comp::CloseIdleTimeoutMsgBox(owner());
    ui_.RunUntilIdle();
  }
}

TEST_F(NoticeMsgBoxTest, FontIdsPickTheNearestDefinedSize) {
  // A tie goes to the smaller size: 17 lies midway between 16 and 18 and gives 16, and bold 21
  // gives 20. Sizes outside the range end at its limits, 4 at 10 and 40 at 22.
  const struct {
    int size;
    bool bold;
    const wchar_t* id;
  } cases[] = {{17, false, L"system_16"}, {15, true, L"system_bold_15"}, {18, false, L"system_18"},
               {19, false, L"system_18"}, {21, true, L"system_bold_20"}, {4, false, L"system_10"},
               {40, true, L"system_bold_22"}};
  for (const auto& c : cases) EXPECT_EQ(nim_comp::MsgBox::fontIdForSize(c.size, c.bold), c.id) << c.size;
  // round(14 × 1.1) = 15 and round(14 × 1.3) = 18.
  EXPECT_EQ(nim_comp::MsgBox::fontIdForSize(static_cast<int>(std::lround(14 * 1.1)), false), L"system_15");
  EXPECT_EQ(nim_comp::MsgBox::fontIdForSize(static_cast<int>(std::lround(14 * 1.3)), false), L"system_18");
}

TEST_F(NoticeMsgBoxTest, TheBoxScalesWithItsOwnersAreaWithinLimits) {
  auto* box = nim_comp::ShowIdleTimeoutMsgBox(owner(), nullptr, false);
  // The size at scale 1, from which the expected width is worked out. The scale applies to this
  // starting size and not to the current one.
  const ui::UiRect start = box->GetPos();
  auto* title = dynamic_cast<ui::Label*>(box->FindControl(L"title"));

  owner_->SetPos({0, 0, 1600, 1000}, false, 0);  // more than four times the area (800 × 600)
  EXPECT_DOUBLE_EQ(box->currentScale(), 1.35);
  EXPECT_EQ(box->GetPos().GetWidth(), static_cast<int>(std::lround(start.GetWidth() * 1.35)));
  EXPECT_EQ(title->GetFont(), L"system_bold_18") << "round(14 × 1.35) = 19 picks 18";

  // At 400 × 300 the scale stops at its lower limit of 0.7. The title's size becomes round(14 ×
  // 0.7) = 10.
  owner_->SetPos({400, 200, 800, 500}, false, 0);  // a quarter
  EXPECT_DOUBLE_EQ(box->currentScale(), 0.7);
  EXPECT_EQ(title->GetFont(), L"system_bold_10");

  // A change below 0.01 lays nothing out again.
  title->SetFont(L"system_bold_13");
  // The owner grows by one pixel. The font set by hand serves as a marker: a new layout would put
  // system_bold_10 back.
  owner_->SetPos({400, 200, 801, 500}, false, 0);
  EXPECT_DOUBLE_EQ(box->currentScale(), 0.7);
  EXPECT_EQ(title->GetFont(), L"system_bold_13");
}

TEST_F(NoticeMsgBoxTest, TheBoxSitsLeftOfTheOwnersCentreAndInsideTheWorkArea) {
  for (int dpi : {100, 150}) {
    setDpi(dpi);
    SCOPED_TRACE(dpi);
    // Set again in every round, because the round before left the owner at the screen's edge.
    owner_->SetPos({400, 200, 1200, 800}, false, 0);
    auto* box = nim_comp::ShowIdleTimeoutMsgBox(owner(), nullptr, false);
    const ui::UiRect rc = box->GetPos();
    // The shift to the left is 20 pixels at 100 percent and 30 at 150.
    const int d = static_cast<int>(std::lround(20 * dpi / 100.0));
    // The owner's centre is at x = 800, so at 100 percent the box is centred around 780.
    // Vertically it is not shifted.
    EXPECT_EQ(rc.left, (400 + 1200 - rc.GetWidth()) / 2 - d);
    EXPECT_EQ(rc.top, (200 + 800 - rc.GetHeight()) / 2);

    // Owner dragged past the screen's right and bottom edges: the box stays in the work area.
    owner_->SetPos({1500, 800, 2300, 1400}, false, 0);
    const ui::UiRect moved = box->GetPos();
    const ui::UiRect work = ui::GetBackend().GetWorkArea(moved);
    EXPECT_EQ(moved.right, work.right);
    EXPECT_EQ(moved.bottom, work.bottom);
    nim_comp::CloseIdleTimeoutMsgBox(owner());
    ui_.RunUntilIdle();
  }
}

TEST_F(NoticeMsgBoxTest, AMinimisedOwnerMovesNothing) {
  auto* box = nim_comp::ShowIdleTimeoutMsgBox(owner(), nullptr, false);
  const ui::UiRect before = box->GetPos();
  owner_->Minimize();
  // Sent by hand so that the box hears of a position change while its owner is minimised, when the
  // owner's rectangle says nothing useful.
  owner_->SendMessage(WM_WINDOWPOSCHANGED);
  RECT proposed{0, 0, 1600, 1200};
  // WM_SIZING carries a pointer to the proposed rectangle. It is larger than the owner was, so a
  // box that took it into account would grow and change its scale.
  owner_->SendMessage(WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&proposed));
  EXPECT_EQ(box->GetPos(), before);
  EXPECT_DOUBLE_EQ(box->currentScale(), 1.0);
}

TEST_F(NoticeMsgBoxTest, APinnedBoxCannotBeMovedButFollowsItsOwner) {
  auto* box = nim_comp::ShowIdleTimeoutMsgBox(owner(), nullptr, false);
  const ui::UiRect pinned = box->GetPos();
  const ui::UiPoint on_caption{pinned.left + 8, pinned.top + 8};
  // HTCLIENT instead of HTCAPTION means that pressing the mouse there does not start a window
  // drag.
  EXPECT_EQ(box->SendMessage(WM_NCHITTEST, 0, MAKELPARAM(on_caption.x, on_caption.y)), HTCLIENT);
  box->SendMessage(WM_SYSCOMMAND, SC_MOVE);
  box->SetPos({0, 0, pinned.GetWidth(), pinned.GetHeight()}, false, SWP_NOSIZE);
  // One comparison covers both attempts above, the system move command and the direct SetPos.
  EXPECT_EQ(box->GetPos(), pinned);

  // The owner moves 100 pixels to the left and keeps its size, so the scale stays and the box
  // shifts by exactly 100.
  owner_->SetPos({300, 200, 1100, 800}, false, SWP_NOSIZE);
  EXPECT_EQ(box->GetPos().left, pinned.left - 100);

  // The owner's end ends the following; its owned box goes with it.
  const HWND hwnd = box->GetHWND();
  owner_->DestroyWindow();
  ui_.RunUntilIdle();
  EXPECT_FALSE(alive(hwnd));
}

TEST_F(NoticeMsgBoxTest, ASelfClosingNoticeClosesAfterItsTime) {
  // Times of zero or less count as 1 ms, so such a notice still opens and closes at the first
  // tick.
  const struct {
    int ms;
    int due;
  } cases[] = {{0, 1}, {-5, 1}, {30000, 30000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    auto* box = nim_comp::ShowAutoCloseNoticeMsgBox(owner(), L"通知", c.ms);
    ASSERT_NE(box, nullptr);
    const HWND hwnd = box->GetHWND();
    EXPECT_EQ(dynamic_cast<ui::Label*>(box->FindControl(L"title"))->GetText(), L"云机通知");
    EXPECT_TRUE(owner_->IsWindowEnabled());
    if (c.due > 1) {
      // Stops 1 ms short: at 29999 the 30-second notice must still be there, and the next
      // millisecond closes it.
      advance(c.due - 1);
      EXPECT_TRUE(alive(hwnd));
    }
    advance(1);
    EXPECT_FALSE(alive(hwnd));
  }
}

TEST_F(NoticeMsgBoxTest, ALateTimerClosesNoOtherNotice) {
  auto* first = nim_comp::ShowAutoCloseNoticeMsgBox(owner(), L"一", 10);
  // The click closes the first notice before its 10 ms are over, so its timer is still pending
  // when the second one opens.
  ASSERT_TRUE(ui::headless::Click(first->FindControl(L"btn_yes")));
  ui_.RunUntilIdle();
  // The next notice may well get the same handle; its serial differs.
  auto* second = nim_comp::ShowAutoCloseNoticeMsgBox(owner(), L"二", 1000);
  const HWND hwnd = second->GetHWND();
  // The first notice's timer falls due now and must leave the second one open.
  advance(10);
  EXPECT_TRUE(alive(hwnd));
  // Brings the total to 1000 ms, the second notice's own time.
  advance(990);
  EXPECT_FALSE(alive(hwnd));
}

TEST_F(NoticeMsgBoxTest, OneSystemNoticeAtATime) {
  int first_calls = 0;
  int second_calls = 0;
  auto* first = nim_comp::ShowSystemNoticeMsgBox(owner(), count(&first_calls), L"第一条");
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(owner_->IsWindowEnabled());
  // While one system notice is open, a further request opens nothing and returns null, and its
  // callback is never called.
  EXPECT_EQ(nim_comp::ShowSystemNoticeMsgBox(owner(), count(&second_calls), L"第二条"), nullptr);

  nim_comp::CloseSystemNoticeMsgBox();
  ui_.RunUntilIdle();
  EXPECT_EQ(nim_comp::SystemNoticeWindow(), nullptr);
  EXPECT_TRUE(owner_->IsWindowEnabled());
  EXPECT_TRUE(ownerActive());
  EXPECT_EQ(first_calls, 0);
  EXPECT_EQ(second_calls, 0);

  // The closed notice has freed the place, so a new one opens. It shares the counter with the
  // refused request, so the final 1 counts this notice alone.
  auto* third = nim_comp::ShowSystemNoticeMsgBox(owner(), count(&second_calls), L"第三条");
  ASSERT_NE(third, nullptr);
  ASSERT_TRUE(ui::headless::Click(third->FindControl(L"btn_yes")));
  ui_.RunUntilIdle();
  EXPECT_EQ(second_calls, 1);
  EXPECT_EQ(nim_comp::SystemNoticeWindow(), nullptr);
}

}  // namespace
