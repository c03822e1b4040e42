// A box stays above its owner whatever raises the owner, and a box that goes by itself does
// not raise its owner over the window the person works in. Judged by the X server's stacking.
#include <algorithm>

#include "gtk_fixture.h"

namespace kit_gtk_test {
namespace {

class BoxStackingTest : public GtkKitTest {
 protected:
  TestForm* NewWindow(HWND owner, const ui::UiRect& rect) {
    auto* form = new TestForm();
    EXPECT_NE(form->Create(owner, L"TestForm", WS_POPUP, 0, rect), nullptr);
    form->SetPos(rect, false, 0);
    forms_.push_back(form);
    alive_[form] = form->GetWeakFlag();
    return form;
  }
  TestForm* OpenBox(TestForm* owner, const ui::UiRect& rect) {
    TestForm* box = NewWindow(owner->GetHWND(), rect);
    box->ShowModalFake(owner->GetHWND());
    WaitMapped(box);
    return box;
  }
  // Position from the top of the screen's stack (0 is the top); -1 when not stacked.
  static int Depth(ui::Window* window) {
    gdk_display_sync(gdk_display_get_default());
    const auto order = ui::GetBackend().StackingOrder();
    const auto it = std::find(order.begin(), order.end(), window->native());
    return it == order.end() ? -1 : static_cast<int>(it - order.begin());
  }
  static bool Above(ui::Window* upper, ui::Window* lower) {
    const int u = Depth(upper);
    const int l = Depth(lower);
    return u >= 0 && l >= 0 && u < l;
  }
};

// Every way the program brings a window forward: the box comes with it and takes the keys.
TEST_F(BoxStackingTest, ABoxStaysAboveItsOwnerWhateverRaisesTheOwner) {
  TestForm* owner = OpenForm({60, 60, 700, 560});
  TestForm* box = OpenBox(owner, {200, 200, 520, 400});
  auto* tool = NewWindow(owner->GetHWND(), {80, 80, 240, 200});
  tool->ShowWindow(true, false);
  WaitMapped(tool);
  TestForm* other = OpenForm({100, 100, 800, 600});
  ASSERT_TRUE(Above(other, box));

  struct Step {
    const char* name;
    std::function<void()> raise;
  };
  const Step steps[] = {
      {"activate", [&] { owner->ActiveWindow(); }},
      {"show with focus", [&] { owner->ShowWindow(true, true); }},
      {"restore", [&] { owner->ShowWindowCmd(SW_RESTORE); }},
      {"native raise", [&] { owner->native()->Raise(); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    other->ActiveWindow();
    ASSERT_TRUE(Above(other, owner));
    step.raise();
    DrainX();
    EXPECT_TRUE(Above(owner, other));
    EXPECT_TRUE(Above(box, owner));
    EXPECT_TRUE(Above(tool, owner));
    EXPECT_TRUE(Above(box, tool)) << "the box is the one that answers";
  }
  owner->ActiveWindow();
  EXPECT_TRUE(RunUntil([&] { return box->native()->IsActive(); })) << "the held owner hands the keys to its box";

  // A click on the held owner raises nothing over its box.
  const ui::UiRect o = owner->GetPos();
  ClickAt(o.left + 20, o.bottom - 20);
  DrainX();
  EXPECT_TRUE(Above(box, owner));
}

// A window that opens after its box was shown (the box came while it was still opening) comes
// up under it.
TEST_F(BoxStackingTest, AWindowStillOpeningComesUpUnderItsBox) {
  TestForm* owner = NewWindow(nullptr, {60, 60, 700, 560});
  TestForm* box = NewWindow(owner->GetHWND(), {200, 200, 520, 400});
  box->ShowModalFake(owner->GetHWND());
  WaitMapped(box);
  owner->ShowWindow(true, true);
  WaitMapped(owner);
  EXPECT_TRUE(Above(box, owner));
  EXPECT_TRUE(RunUntil([&] { return box->native()->IsActive(); }));
}

// A box that goes by itself while the person works in another window leaves that window on
// top; a box the person answers hands the keys back to its owner.
TEST_F(BoxStackingTest, ABoxThatGoesByItselfRaisesNothing) {
  TestForm* owner = OpenForm({60, 60, 700, 560});
  TestForm* box = OpenBox(owner, {200, 200, 520, 400});
  TestForm* other = OpenForm({100, 100, 800, 600});
  other->ActiveWindow();
  ASSERT_TRUE(RunUntil([&] { return other->native()->IsActive(); }));

  box->ReleaseModalOwner(true);
  box->DestroyWindow();
  DrainX();
  EXPECT_TRUE(owner->IsWindowEnabled());
  EXPECT_TRUE(Above(other, owner));
  EXPECT_TRUE(other->native()->IsActive());

  TestForm* answered = OpenBox(owner, {200, 200, 520, 400});
  ASSERT_TRUE(RunUntil([&] { return answered->native()->IsActive(); }));
  answered->DestroyWindow();
  EXPECT_TRUE(RunUntil([&] { return owner->native()->IsActive(); }));
  EXPECT_TRUE(Above(owner, other));
}

}  // namespace
}  // namespace kit_gtk_test
