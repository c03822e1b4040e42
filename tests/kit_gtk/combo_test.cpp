// The combo's drop-down list on a real display, driven by real clicks.
#include <memory>
#include <vector>

#include "gtk_fixture.h"
#include "platform/kit/box.h"
#include "platform/kit/progress.h"

namespace kit_gtk_test {
namespace {

// The host window is a member and not one of the fixture's forms_, so this class has to take it
// down itself.
class ComboGtkTest : public GtkKitTest {
 protected:
  // Destroys the host first, because the base TearDown pumps the UI loop one last time and then
  // drops it. A test that already closed the host, or never opened it, skips that step.
  void TearDown() override {
    if (host_.IsWindow()) host_.DestroyWindow();
    GtkKitTest::TearDown();
  }

  // Puts a 160 by 30 combo with three rows into a plain white host and starts it on row 0. The
  // select handler is attached after SelectItem(0), so selects_ can count only what happens later.
  void OpenHost() {
    host_.Create(nullptr, L"combo host", WS_POPUP, 0, {60, 60, 460, 360});
    auto* root = new ui::Box();
    root->SetBkColor(L"#FFFFFFFF");
    host_.AttachDialog(root);
    combo_ = new ui::Combo();
    combo_->SetFixedWidth(160, true, false);
    combo_->SetFixedHeight(30, false);
    combo_->SetMargin({20, 20, 0, 0}, false);
    combo_->SetBkColor(L"#FFEEEEEE");
    for (const wchar_t* text : {L"720P", L"1080P", L"2K"}) combo_->AddString(text);
    combo_->SelectItem(0);
    combo_->AttachSelect([this](ui::EventArgs*) {
      ++selects_;
      return true;
    });
    root->Add(combo_);
    host_.SetPos({60, 60, 460, 360}, false, 0);
    host_.ShowWindow();
    WaitMapped(&host_);
  }
  // Opens the list with a real click at the combo's centre. A list that does not open records a
  // failure but does not stop the test, so the result may be null and callers assert on it before
  // use.
  ui::Window* ClickComboAndWaitForList() {
    const ui::UiPoint at = CentreOf(&host_, combo_);
    ClickAt(at.x, at.y);
    EXPECT_TRUE(RunUntil([this] { return combo_->IsDropDownOpen(); }));
    ui::Window* list = combo_->GetDropDownWindow();
    if (list) WaitMapped(list);
    return list;
  }

  ui::Window host_;
  ui::Combo* combo_ = nullptr;
  int selects_ = 0;
};

TEST_F(ComboGtkTest, ClickingTheSecondRowSelectsItAndClosesTheList) {
  OpenHost();
  ui::Window* list = ClickComboAndWaitForList();
  ASSERT_NE(list, nullptr);
  // The combo's position is relative to its host while the list's is in screen coordinates, hence
  // the host's top in the sum.
  EXPECT_EQ(list->GetPos().top, host_.GetPos().top + combo_->GetPos().bottom);
  // Taken while the list is open: once the choice closes it, the raw pointer must not be used, and
  // only the flag can tell that it has gone.
  std::weak_ptr<void> alive = list->GetWeakFlag();
  const ui::UiPoint second = CentreOf(list, list->GetRoot()->GetItemAt(1));
  ClickAt(second.x, second.y);
  ASSERT_TRUE(RunUntil([&] { return combo_->GetCurSel() == 1 && alive.expired(); }));
  EXPECT_EQ(selects_, 1);
  EXPECT_EQ(combo_->GetText(), L"1080P");
}

TEST_F(ComboGtkTest, AClickElsewhereOrOnTheComboAgainClosesTheListUnchanged) {
  OpenHost();
  for (const bool on_combo : {false, true}) {
    SCOPED_TRACE(on_combo ? "on the combo" : "elsewhere");
    ui::Window* list = ClickComboAndWaitForList();
    ASSERT_NE(list, nullptr);
    std::weak_ptr<void> alive = list->GetWeakFlag();
    // The point (400, 300) lies inside the host, which spans 60 to 460 by 60 to 360, but well to
    // the right of the combo.
    const ui::UiPoint at = on_combo ? CentreOf(&host_, combo_) : ui::UiPoint{400, 300};
    ClickAt(at.x, at.y);
    ASSERT_TRUE(RunUntil([&] { return alive.expired(); }));
    DrainX();
    EXPECT_FALSE(combo_->IsDropDownOpen()) << "the click that closed the list opened it again";
    EXPECT_EQ(combo_->GetCurSel(), 0);
    EXPECT_EQ(selects_, 0);
  }
}

// A list put away with Escape leaves no window with the focus; the list opened after it used to
// take the focus, lose it and close at once.
TEST_F(ComboGtkTest, AListPutAwayWithEscapeOpensAgainAndStaysForAChoice) {
  OpenHost();
  ui::Window* list = ClickComboAndWaitForList();
  ASSERT_NE(list, nullptr);
  std::weak_ptr<void> alive = list->GetWeakFlag();
  // Also stops when the list dies early, so that failure is reported at once instead of after the
  // full time-out.
  ASSERT_TRUE(RunUntil([&] { return alive.expired() || list->native()->IsActive(); }));
  ASSERT_FALSE(alive.expired()) << "the first list closed by itself";
  Xdo({"key", "Escape"});
  ASSERT_TRUE(RunUntil([&] { return alive.expired(); })) << "Escape left the list open";
  DrainX();

  list = ClickComboAndWaitForList();
  ASSERT_NE(list, nullptr);
  alive = list->GetWeakFlag();
  // The result is left unchecked because the assertion after DrainX decides: what matters is that
  // the list is still there once the pending focus events are handled.
  RunUntil([&] { return alive.expired() || list->native()->IsActive(); });
  DrainX();
  ASSERT_FALSE(alive.expired()) << "the list opened after an Escape closed by itself";
  const ui::UiPoint second = CentreOf(list, list->GetRoot()->GetItemAt(1));
  ClickAt(second.x, second.y);
  ASSERT_TRUE(RunUntil([&] { return combo_->GetCurSel() == 1 && alive.expired(); }));
  EXPECT_EQ(selects_, 1);
}

}  // namespace
}  // namespace kit_gtk_test
