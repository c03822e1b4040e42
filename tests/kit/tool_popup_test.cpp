// A top-most tool popup shown beside its owner without taking the activation, which hears
// when it loses the activation it was given.
#include <vector>

#include "kit_fixture.h"
#include "platform/kit/box.h"
#include "platform/kit/window.h"

namespace {

// Notes the low word of each WM_ACTIVATE, the activation state, and then passes the message on to
// ui::Window, so recording changes nothing in how the window reacts.
class ActivationLog : public ui::Window {
 public:
  std::vector<WORD> states;

 protected:
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) override {
    if (msg == WM_ACTIVATE) states.push_back(LOWORD(wparam));
    return ui::Window::HandleMessage(msg, wparam, lparam, handled);
  }
};

class ToolPopupTest : public KitTest {};

TEST_F(ToolPopupTest, ShownWithoutActivationItStaysInactiveUntilGivenItThenHearsItsLoss) {
  ActivationLog owner;
  owner.Create(nullptr, L"owner", WS_POPUP, 0, {100, 100, 500, 400});
  owner.AttachDialog(new ui::Box());
  owner.ShowWindow(true, true);
  ASSERT_TRUE(ui::headless::Native(&owner)->IsActive());

  ActivationLog popup;
  constexpr DWORD kToolTopmost = WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
  ASSERT_NE(popup.Create(owner.GetHWND(), L"", 0x90CF0000, kToolTopmost), nullptr);
  popup.AttachDialog(new ui::Box());
  popup.Resize(120, 80, false);
  // The rectangle has no extent, and SWP_NOSIZE keeps the 120 by 80 set by Resize: 150 + 120 = 270
  // and 300 + 80 = 380. SWP_NOACTIVATE lets the popup appear while the owner stays active.
  popup.SetPos({150, 300, 150, 300}, false, SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW, HWND_TOPMOST);

  EXPECT_TRUE(popup.IsWindowVisible());
  EXPECT_EQ(popup.GetPos(), (ui::UiRect{150, 300, 270, 380}));
  EXPECT_TRUE(popup.IsTopMost());
  EXPECT_FALSE(ui::headless::Native(&popup)->IsActive());
  EXPECT_TRUE(ui::headless::Native(&owner)->IsActive());
  EXPECT_TRUE(popup.states.empty());

  // Not active yet: turning elsewhere tells it nothing.
  ui::headless::Deactivate(&popup);
  EXPECT_TRUE(popup.states.empty());

  popup.ActiveWindow();
  ui::headless::Deactivate(&popup);
  // Comparing the whole list also proves that no activation message came twice and that none was
  // left over from the showing.
  EXPECT_EQ(popup.states, (std::vector<WORD>{WA_ACTIVE, WA_INACTIVE}));
  EXPECT_FALSE(ui::headless::Native(&popup)->IsActive());
  // The popup goes first, because destroying an owner also destroys the windows it owns.
  popup.DestroyWindow();
  owner.DestroyWindow();
}

}  // namespace
