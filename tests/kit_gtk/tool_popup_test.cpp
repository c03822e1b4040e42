// A top-most tool popup on a real display: shown without activation it leaves the focus with
// its owner; clicked, it takes the activation; a click back on the owner takes it away, and the
// popup hears that.
#include <algorithm>

#include "gtk_fixture.h"

namespace kit_gtk_test {
namespace {

using ToolPopupGtkTest = GtkKitTest;

std::vector<WORD> activationStates(const TestForm* form) {
  std::vector<WORD> states;
  for (const Message& m : form->messages) {
    if (m.msg == WM_ACTIVATE) states.push_back(LOWORD(m.wparam));
  }
  return states;
}

TEST_F(ToolPopupGtkTest, ShownWithoutActivationThenClickedAndLeftItHearsItsDeactivation) {
  TestForm* owner = OpenForm({60, 60, 460, 360});
  ASSERT_TRUE(RunUntil([&] { return owner->native()->IsActive(); }));
  auto* popup = new TestForm();
  ASSERT_NE(popup->Create(owner->GetHWND(), L"", 0x90CF0000, WS_EX_TOOLWINDOW | WS_EX_TOPMOST), nullptr);
  forms_.push_back(popup);
  alive_[popup] = popup->GetWeakFlag();
  popup->Resize(200, 150, false);
  popup->SetPos({500, 100, 500, 100}, false, SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW, HWND_TOPMOST);
  WaitMapped(popup);
  EXPECT_TRUE(popup->IsTopMost());
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(popup->gtk()->gtk_window()));
  DrainX();
  EXPECT_FALSE(popup->native()->IsActive());
  EXPECT_TRUE(owner->native()->IsActive());
  EXPECT_TRUE(activationStates(popup).empty());

  const ui::UiRect at = popup->GetPos();
  ClickAt(at.left + 20, at.top + 20);
  ASSERT_TRUE(RunUntil([&] { return popup->native()->IsActive(); }));
  const ui::UiRect ownerAt = owner->GetPos();
  ClickAt(ownerAt.left + 30, ownerAt.top + 30);
  ASSERT_TRUE(RunUntil([&] { return !activationStates(popup).empty() && activationStates(popup).back() == WA_INACTIVE; }));
  EXPECT_EQ(activationStates(popup).front(), WA_ACTIVE);
  EXPECT_TRUE(RunUntil([&] { return owner->native()->IsActive(); }));
}

}  // namespace
}  // namespace kit_gtk_test
