// The drop shadow that frames a borderless window: its margin and shadow at each DPI scale, the
// ring it leaves around the owner, following the owner, and never taking a click or activation.
#include <gtest/gtest.h>

#include "devices/quick_filter_form.h"
#include "devices/stream_shadow_window.h"
#include "phone_fixture.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/window_impl_base.h"

namespace phone_test {
namespace {

// A borderless owner as the phone windows are, with rounded corners when asked.
class ShadowOwner : public ui::WindowImplBase {
 public:
  // Borrows an existing skin just to have a window that can be created; the tests look at its
  // rectangle and not at its content.
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"toolbar_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"ShadowOwner"; }
  // The owner holds its shadow, and the pointer stays null when createFor could not make one. Both
  // message hooks take the pointer itself, so they also have to cope with null.
  std::unique_ptr<StreamShadowWindow> shadow;

 protected:
  // Wraps the base handling between the two shadow hooks, which is how the shadow learns that its
  // owner moved, resized, was hidden or is going away.
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override {
    StreamShadowWindow::beforeOwnerMessage(shadow, uMsg, wParam);
    // Taken before the base class runs, since handling a message can delete this window. If the
    // flag has expired, the shadow member is gone too and must not be touched; the result is a
    // local and can still be returned.
    std::weak_ptr<void> alive = GetWeakFlag();
    const LRESULT result = ui::WindowImplBase::HandleMessage(uMsg, wParam, lParam, bHandled);
    if (!alive.expired()) StreamShadowWindow::afterOwnerMessage(shadow, uMsg);
    return result;
  }
};

class StreamShadowWindowTest : public PhoneTest {
 protected:
  ShadowOwner* makeOwner(ui::UiRect at, ui::UiSize corner = {}) {
    auto* owner = new ShadowOwner();
    // An EXPECT and not an ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns a pointer.
    EXPECT_TRUE(owner->Create(nullptr, L"owner", WS_POPUP, 0));
    if (corner.cx > 0) owner->SetRoundCorner(corner.cx, corner.cy);
    // Corners and position are set before the shadow is created, so its first shape is already
    // built for them. The owner is shown last, and the idle run lets the shadow follow before a
    // test reads it.
    owner->SetPos(at, false, SWP_NOZORDER);
    owner->shadow = StreamShadowWindow::createFor(owner);
    owner->ShowWindow(true, true);
    ui_->RunUntilIdle();
    return owner;
  }
};

TEST_F(StreamShadowWindowTest, MarginAndShadowFollowTheDpiScale) {
  struct Case {
    int scale;
    int margin;
    const wchar_t* shadow;
  };
  // Lengths scale with the DPI and halves round up: at 125 the offset 2 becomes 2.5 and so 3, the
  // radius 6 becomes 7.5 and so 8, and the size 10 becomes 12.5 and so 13. The margin is 12 * 1.25
  // = 15.
  const Case cases[] = {
      {100, 12, L"color='qv_stream_window_shadow' offset='0,2' blurradius='6' blursize='10' spreadsize='0'"},
      {150, 18, L"color='qv_stream_window_shadow' offset='0,3' blurradius='9' blursize='15' spreadsize='0'"},
      {125, 15, L"color='qv_stream_window_shadow' offset='0,3' blurradius='8' blursize='13' spreadsize='0'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    EXPECT_EQ(StreamShadowWindow::marginFor(c.scale), c.margin);
    EXPECT_EQ(StreamShadowWindow::shadowAttributeFor(c.scale), c.shadow);
  }
}

TEST_F(StreamShadowWindowTest, FramesTheOwnerWithAHoleWhereTheOwnerIs) {
  ShadowOwner* owner = makeOwner({300, 200, 700, 900});
  ASSERT_NE(owner->shadow, nullptr);
  StreamShadowWindow* shadow = owner->shadow.get();
  EXPECT_TRUE(shadow->IsWindowVisible());
  // The owner's rectangle grown by the margin of 12 on each side.
  EXPECT_EQ(shadow->GetPos(), ui::UiRect(288, 188, 712, 912));
  // Cutouts are in the shadow's own coordinates, so the hole for the 400x700 owner starts at 12,12
  // and not at 300,200.
  EXPECT_EQ(ui::headless::Native(shadow)->GetShapeCutouts(), std::vector<ui::UiRect>{ui::UiRect(12, 12, 412, 712)});
  auto* padding = shadow->GetRoot();
  ASSERT_NE(padding, nullptr);
  EXPECT_EQ(padding->GetLayout()->GetPadding(), ui::UiRect(12, 12, 12, 12));
  EXPECT_TRUE(shadow->FindControl(L"shadow_panel")->GetBoxShadow().HasShadow());
  EXPECT_EQ(shadow->GetOwner(), owner->GetHWND());
  owner->DestroyWindow();
}

TEST_F(StreamShadowWindowTest, AMoveOnlyMovesWhileAResizeReshapes) {
  ShadowOwner* owner = makeOwner({300, 200, 700, 900});
  StreamShadowWindow* shadow = owner->shadow.get();
  // Creating the shadow has built a shape already, so the test counts from here and not from zero.
  const int built = shadow->shapeBuilds();
  // Still 400x700, so the hole stays valid and the shadow just has to be moved.
  owner->SetPos({350, 260, 750, 960}, false, SWP_NOZORDER);
  ui_->RunUntilIdle();
  EXPECT_EQ(shadow->shapeBuilds(), built);
  EXPECT_EQ(shadow->GetPos(), ui::UiRect(338, 248, 762, 972));

  // The width grows from 400 to 500, which makes the old hole wrong: exactly one rebuild, with the
  // right edge of the hole now at 512.
  owner->SetPos({350, 260, 850, 960}, false, SWP_NOZORDER);
  ui_->RunUntilIdle();
  EXPECT_EQ(shadow->shapeBuilds(), built + 1);
  EXPECT_EQ(ui::headless::Native(shadow)->GetShapeCutouts(), std::vector<ui::UiRect>{ui::UiRect(12, 12, 512, 712)});
  owner->DestroyWindow();
}

TEST_F(StreamShadowWindowTest, MaximisedOrHiddenOwnersHaveNoShadow) {
  ShadowOwner* owner = makeOwner({300, 200, 700, 900});
  StreamShadowWindow* shadow = owner->shadow.get();
  owner->Maximize();
  ui_->RunUntilIdle();
  EXPECT_FALSE(shadow->IsWindowVisible());
  owner->Restore();
  ui_->RunUntilIdle();
  EXPECT_TRUE(shadow->IsWindowVisible());
  // Being visible again is not enough; the shadow must also be back around the restored rectangle.
  EXPECT_EQ(shadow->GetPos().left, owner->GetPos().left - 12);
  owner->ShowWindow(false, false);
  ui_->RunUntilIdle();
  EXPECT_FALSE(shadow->IsWindowVisible());
  owner->DestroyWindow();
}

TEST_F(StreamShadowWindowTest, RoundedOwnersLeaveARoundedHole) {
  ShadowOwner* owner = makeOwner({300, 200, 700, 900}, {16, 16});
  const auto& cutouts = ui::headless::Native(owner->shadow.get())->GetShapeCutouts();
  // Rounded corners need several rectangles. The assertion also guards front() and back() below,
  // which must not be called on an empty list.
  ASSERT_GT(cutouts.size(), 1u);
  // The top row of the hole is narrower than the owner: the shadow keeps its corner pixels.
  EXPECT_EQ(cutouts.front().top, 12);
  EXPECT_GT(cutouts.front().left, 12);
  EXPECT_LT(cutouts.front().right, 412);
  EXPECT_EQ(cutouts.back().bottom, 712);
  // Sums the heights of the strips, and separately of those as wide as the owner. A total of 700
  // matches the owner's height; at most 16 rows may be narrowed by the corners, and at least one
  // must be.
  int rows = 0;
  int full = 0;
  for (const auto& r : cutouts) {
    rows += r.GetHeight();
    if (r.left == 12 && r.right == 412) full += r.GetHeight();
  }
  EXPECT_EQ(rows, 700);
  EXPECT_GE(full, 700 - 16);
  EXPECT_LT(full, 700);
  owner->DestroyWindow();
}

TEST_F(StreamShadowWindowTest, TakesNoClickAndNoActivation) {
  ShadowOwner* owner = makeOwner({300, 200, 700, 900});
  StreamShadowWindow* shadow = owner->shadow.get();
  // The point 290,190 lies in the ring, between the shadow's corner at 288,188 and the owner's at
  // 300,200. HTTRANSPARENT makes Windows go on to the window beneath.
  EXPECT_EQ(shadow->SendMessage(WM_NCHITTEST, 0, MAKELPARAM(290, 190)), HTTRANSPARENT);
  EXPECT_EQ(shadow->SendMessage(WM_MOUSEACTIVATE), MA_NOACTIVATE);
  EXPECT_FALSE(ui::headless::Native(shadow)->IsActive());
  owner->DestroyWindow();
}

TEST_F(StreamShadowWindowTest, DestroyingTheOwnerDestroysAHiddenShadowOnce) {
  ShadowOwner* owner = makeOwner({300, 200, 700, 900});
  // Hidden first, so the shadow is not visible when its owner goes. It still exists, as the lookup
  // by class name shows.
  owner->ShowWindow(false, false);
  ui_->RunUntilIdle();
  ASSERT_NE(ui::Window::FindTopWindow(L"QuenvarStreamShadowWindow", L""), nullptr);
  owner->DestroyWindow();
  ui_->RunUntilIdle();
  // Looked up by class name, because the owner and the shadow pointer it held may not be used
  // after the destruction.
  EXPECT_EQ(ui::Window::FindTopWindow(L"QuenvarStreamShadowWindow", L""), nullptr);
}

TEST_F(StreamShadowWindowTest, NoShadowWhenItsWindowCannotBeMade) {
  auto* owner = new ShadowOwner();
  ASSERT_TRUE(owner->Create(nullptr, L"owner", WS_POPUP, 0));
  // Switched on after the owner exists, or the owner's own creation would fail as well, and off
  // again straight after createFor.
  backend_->SetCreateFails(true);
  owner->shadow = StreamShadowWindow::createFor(owner);
  backend_->SetCreateFails(false);
  EXPECT_EQ(owner->shadow, nullptr);
  // Showing and destroying the owner sends messages through both hooks with a null shadow, which
  // must do no harm.
  owner->ShowWindow(true, true);
  ui_->RunUntilIdle();
  owner->DestroyWindow();
}

TEST_F(StreamShadowWindowTest, TheQuickFilterDialogHasOne) {
  auto* filter = new QuickFilterForm(QuickFilterState{}, [](const QuickFilterState&) {});
  ASSERT_TRUE(filter->Create(nullptr, L"QuickFilterForm", WS_POPUP, 0));
  filter->CenterWindow();
  filter->ShowWindow(true, true);
  ui_->RunUntilIdle();
  // The dialog is used here without access to its shadow, so the test finds it by class name and
  // ties it to the dialog through GetOwner.
  ui::Window* shadow = ui::Window::FindTopWindow(L"QuenvarStreamShadowWindow", L"");
  ASSERT_NE(shadow, nullptr);
  EXPECT_EQ(shadow->GetOwner(), filter->GetHWND());
  EXPECT_TRUE(shadow->IsWindowVisible());
  // CenterWindow chose the place, so the expected ring is worked out from the actual rectangle and
  // not from fixed numbers.
  const ui::UiRect at = filter->GetPos();
  EXPECT_EQ(shadow->GetPos(), ui::UiRect(at.left - 12, at.top - 12, at.right + 12, at.bottom + 12));
  filter->DestroyWindow();
  ui_->RunUntilIdle();
  EXPECT_EQ(ui::Window::FindTopWindow(L"QuenvarStreamShadowWindow", L""), nullptr);
}

}  // namespace
}  // namespace phone_test
