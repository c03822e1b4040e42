// The repeat-days popup: what each click reports, and how it closes.
#include <set>

#include "platform/kit/label.h"
#include "reboot/repeat_selector_popup.h"
#include "reboot_fixture.h"

namespace reboot_test {
namespace {

class RepeatSelectorPopup : public RebootTest {
 protected:
  ::RepeatSelectorPopup* open(const std::set<int>& days) {
    // The popup is not deleted by the tests. They only watch it go, through its weak flag.
    auto* popup = new ::RepeatSelectorPopup();
    EXPECT_NE(popup->Create(main_->GetHWND(), L"", 0x90CF0000, 0x88), nullptr);
    popup->SetSelectedDays(days);
    // Set after SetSelectedDays, so reports_ holds only what comes once the opening set is in
    // place.
    popup->SetChangeCallback([this](const std::set<int>& set) { reports_.push_back(set); });
    // SWP_NOSIZE makes the empty rectangle harmless, and SWP_NOACTIVATE shows the popup without
    // giving it activation, which the IsActive check below relies on.
    popup->SetPos({300, 300, 300, 300}, false, SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW, HWND_TOPMOST);
    popup->ArrangeAll();
    alive_ = popup->GetWeakFlag();
    return popup;
  }
  // Null when the name is missing or belongs to another kind of control; click() turns that null
  // into a failed assertion.
  static ui::CheckBox* box(::RepeatSelectorPopup* popup, const wchar_t* name) {
    return dynamic_cast<ui::CheckBox*>(popup->FindControl(name));
  }
  // The index in names is the day number: 0 for daily, 1 for Monday up to 7 for Sunday. A full
  // week therefore reads {0,...,7} here, while the popup reports {1,...,7} without the 0.
  static std::set<int> ticked(::RepeatSelectorPopup* popup) {
    static const wchar_t* names[] = {L"checkbox_daily",   L"checkbox_monday", L"checkbox_tuesday",
                                     L"checkbox_wednesday", L"checkbox_thursday", L"checkbox_friday",
                                     L"checkbox_saturday", L"checkbox_sunday"};
    std::set<int> out;
    for (int i = 0; i < 8; ++i) {
      if (box(popup, names[i])->IsSelected()) out.insert(i);
    }
    return out;
  }
  // Also true before the first open(), since an empty weak_ptr counts as expired. It follows the
  // latest popup only.
  bool closed() const { return alive_.expired(); }

  std::vector<std::set<int>> reports_;
  std::weak_ptr<void> alive_;
};

TEST_F(RepeatSelectorPopup, DailyTicksEveryDayAndUntickingClearsThem) {
  auto* popup = open({});
  click(box(popup, L"checkbox_daily"));
  EXPECT_EQ(reports_.back(), (std::set<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(ticked(popup), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  click(box(popup, L"checkbox_daily"));
  EXPECT_EQ(reports_.back(), std::set<int>{});
  EXPECT_EQ(ticked(popup), std::set<int>{});
  EXPECT_EQ(reports_.size(), 2u);  // its own box changes report nothing
}

TEST_F(RepeatSelectorPopup, UntickingADayOfAllUnticksDailyAndTheSeventhTicksIt) {
  auto* popup = open({1, 2, 3, 4, 5, 6, 7});
  EXPECT_TRUE(box(popup, L"checkbox_daily")->IsSelected());
  click(box(popup, L"checkbox_wednesday"));
  EXPECT_EQ(reports_.back(), (std::set<int>{1, 2, 4, 5, 6, 7}));
  EXPECT_FALSE(box(popup, L"checkbox_daily")->IsSelected());
  click(box(popup, L"checkbox_wednesday"));
  EXPECT_TRUE(box(popup, L"checkbox_daily")->IsSelected());
  EXPECT_EQ(reports_.size(), 2u);
}

TEST_F(RepeatSelectorPopup, TickingDayByDayEndsWithDaily) {
  auto* popup = open({});
  // Sunday comes first, so the day that completes the week is Saturday, number 6, and not the
  // highest number.
  const wchar_t* days[] = {L"checkbox_sunday", L"checkbox_monday", L"checkbox_tuesday", L"checkbox_wednesday",
                           L"checkbox_thursday", L"checkbox_friday", L"checkbox_saturday"};
  for (int i = 0; i < 7; ++i) {
    // Checked before each click, with 0 to 6 days ticked; daily may turn on only after the
    // seventh.
    EXPECT_FALSE(box(popup, L"checkbox_daily")->IsSelected()) << i;
    click(box(popup, days[i]));
  }
  EXPECT_TRUE(box(popup, L"checkbox_daily")->IsSelected());
  EXPECT_EQ(reports_.back(), (std::set<int>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(RepeatSelectorPopup, OpensWithItsSetAndReportsNothingUntilClicked) {
  auto* popup = open({2, 6});
  EXPECT_EQ(ticked(popup), (std::set<int>{2, 6}));
  EXPECT_TRUE(reports_.empty());
  EXPECT_TRUE(popup->IsWindowVisible());
  EXPECT_FALSE(ui::headless::Native(popup)->IsActive());
  EXPECT_TRUE(popup->IsTopMost());
}

TEST_F(RepeatSelectorPopup, APressOutsideOrTheLossOfActivationClosesIt) {
  auto* popup = open({1});
  // A press inside keeps it.
  ui::headless::Send(popup, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  ui_->RunUntilIdle();
  EXPECT_FALSE(closed());
  // The negative x puts the press outside the popup, and the right button has to close it as well.
  ui::headless::Send(popup, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(-20, 400));
  ui_->RunUntilIdle();
  EXPECT_TRUE(closed());

  popup = open({1});
  // open() leaves the popup inactive, so it must gain activation before it can lose it.
  popup->ActiveWindow();
  ui_->RunUntilIdle();
  EXPECT_FALSE(closed());
  ui::headless::Deactivate(popup);
  ui_->RunUntilIdle();
  EXPECT_TRUE(closed());
}

}  // namespace
}  // namespace reboot_test
