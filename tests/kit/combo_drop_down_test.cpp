// The combo's drop-down list: opened by a click, a row chosen on release, closed unchanged by
// Escape, by a click elsewhere or by a second click on the combo.
#include <memory>
#include <string>
#include <vector>

#include "kit_fixture.h"
#include "platform/kit/box.h"
#include "platform/kit/progress.h"
#include "platform/kit/window.h"

namespace {

constexpr WPARAM kComboTestEscape = 0x1B;

// A host window holds one combo with three items, the first of them current. Each event of a
// changed choice is noted in selects_, so a test can tell a new selection from a list that merely
// closed.
class ComboDropDownTest : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    host_.Create(nullptr, L"combo host", WS_POPUP, 0, {100, 100, 500, 400});
    auto* root = new ui::Box();
    host_.AttachDialog(root);
    combo_ = new ui::Combo();
    combo_->SetFixedWidth(160, true, false);
    combo_->SetFixedHeight(30, false);
    combo_->SetMargin({20, 20, 0, 0}, false);
    // An unusual colour, so that the rows can be seen to take theirs from the combo and not from a
    // default.
    combo_->SetStateTextColor(ui::kControlStateNormal, L"#FF112233");
    for (const wchar_t* text : {L"720P", L"1080P", L"2K"}) combo_->AddString(text);
    // Done before the handler is attached, so the starting choice does not appear in selects_.
    combo_->SelectItem(0);
    // The event carries the index of the chosen item in wParam.
    combo_->AttachSelect([this](ui::EventArgs* args) {
      selects_.push_back(static_cast<int>(args->wParam));
      return true;
    });
    root->Add(combo_);
    host_.ShowWindow();
    host_.ArrangeAll();
  }
  void TearDown() override {
    // The host is a member and not a heap object, so it is only closed here, and only if it still
    // has a window.
    if (host_.IsWindow()) host_.DestroyWindow();
    KitTest::TearDown();
  }

  // Opens the list with a real click and lays it out at once, so its rows have rectangles to aim
  // at. The pointer is good only while the list is open; it is null if nothing opened, which the
  // callers check.
  ui::Window* OpenList() {
    EXPECT_TRUE(ui::headless::Click(combo_));
    EXPECT_TRUE(combo_->IsDropDownOpen());
    ui::Window* list = combo_->GetDropDownWindow();
    if (list) list->ArrangeAll();
    return list;
  }
  // Gives null for an index past the end or a list without a root, so a missing row fails an
  // assertion in the caller.
  ui::Control* Row(ui::Window* list, int index) {
    auto* rows = list->GetRoot();
    return rows && index < rows->GetCount() ? rows->GetItemAt(static_cast<std::size_t>(index)) : nullptr;
  }

  ui::Window host_;
  ui::Combo* combo_ = nullptr;
  std::vector<int> selects_;
};

TEST_F(ComboDropDownTest, ClickOpensTheListBelowWithTheCurrentItemMarkedAndARowSelectsOnce) {
  ui::Window* list = OpenList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetWindowClassName(), L"ComboWnd");
  EXPECT_TRUE(list->IsWindowVisible());
  // The host's left edge at 100 plus the combo's margin of 20. The top below is 100 + 20 + 30,
  // just under the combo's lower edge, and the width is the combo's own 160.
  EXPECT_EQ(list->GetPos().left, 120);
  EXPECT_EQ(list->GetPos().top, 150);
  EXPECT_EQ(list->GetPos().GetWidth(), 160);
  ASSERT_EQ(list->GetRoot()->GetCount(), 3);
  for (int i = 0; i < 3; ++i) {
    auto* row = dynamic_cast<ui::Label*>(Row(list, i));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->GetText(), combo_->GetItemText(i));
    EXPECT_EQ(row->GetStateTextColor(ui::kControlStateNormal), L"#FF112233");
    // An empty background means unmarked, which has to be true for each row except row 0.
    EXPECT_EQ(row->GetBkColor().empty(), i != 0) << "only the current item is marked";
  }

  // Pressing a row chooses nothing yet; the release over it does.
  std::weak_ptr<void> alive = list->GetWeakFlag();
  const ui::UiRect second = Row(list, 1)->GetPos();
  // The middle of the second row, well away from its neighbours.
  const ui::UiPoint at{(second.left + second.right) / 2, (second.top + second.bottom) / 2};
  ui::headless::Send(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
  EXPECT_TRUE(selects_.empty());
  ui::headless::Send(list, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
  EXPECT_EQ(combo_->GetCurSel(), 1);
  EXPECT_EQ(selects_, std::vector<int>{1});
  EXPECT_FALSE(combo_->IsDropDownOpen());
  // The list counts as closed right away, but its window object goes only when queued work has
  // run. The weak flag shows that without touching the freed window.
  ui_.RunUntilIdle();
  EXPECT_TRUE(alive.expired());

  // The current item again: the list closes and nothing fires.
  list = OpenList();
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(ui::headless::Click(Row(list, 1)));
  EXPECT_FALSE(combo_->IsDropDownOpen());
  // Still the single entry from the first choice: picking the current item again adds none.
  EXPECT_EQ(selects_, std::vector<int>{1});
}

TEST_F(ComboDropDownTest, EscapeAClickElsewhereOrASecondClickCloseTheListUnchanged) {
  struct Case {
    const char* how;
    // A plain function pointer is enough, because the lambdas below capture nothing and get the
    // combo and the list as arguments.
    void (*close)(ui::Combo* combo, ui::Window* list);
  };
  const Case cases[] = {
      {"escape", [](ui::Combo*, ui::Window* list) { ui::headless::PressKey(list, kComboTestEscape); }},
      {"elsewhere", [](ui::Combo*, ui::Window* list) { ui::headless::Deactivate(list); }},
      {"second click", [](ui::Combo* combo, ui::Window*) { ui::headless::Click(combo); }},
      {"by the window", [](ui::Combo* combo, ui::Window*) { combo->CloseDropDown(); }},
  };
  // All rounds use the same combo, so each one also shows that the list opens again after being
  // closed in the way before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ui::Window* list = OpenList();
    ASSERT_NE(list, nullptr);
    std::weak_ptr<void> alive = list->GetWeakFlag();
    c.close(combo_, list);
    // Has to come before the check of the weak flag, since the window object may outlast the close
    // until the queue is empty.
    ui_.RunUntilIdle();
    EXPECT_FALSE(combo_->IsDropDownOpen());
    EXPECT_TRUE(alive.expired());
    EXPECT_EQ(combo_->GetCurSel(), 0);
    EXPECT_TRUE(selects_.empty());
  }
}

TEST_F(ComboDropDownTest, ADisabledComboDoesNotOpenAndARemovedOneTakesItsListAlong) {
  combo_->SetEnabled(false);
  // The click's result is not checked, as a disabled combo need not accept it; what counts is that
  // no list appears.
  ui::headless::Click(combo_);
  EXPECT_FALSE(combo_->IsDropDownOpen());
  EXPECT_EQ(combo_->GetDropDownWindow(), nullptr);

  combo_->SetEnabled(true);
  ui::Window* list = OpenList();
  ASSERT_NE(list, nullptr);
  std::weak_ptr<void> alive = list->GetWeakFlag();
  // Taken out while its list is still open. The list has to go with it, and combo_ is not used
  // after this line.
  host_.GetRoot()->Remove(combo_);
  ui_.RunUntilIdle();
  EXPECT_TRUE(alive.expired());
}

}  // namespace
