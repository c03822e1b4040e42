/*
 * These tests build a bare window, put one control into it, drive it with simulated mouse, wheel
 * and key input, and check state, events and layout. The fixture opens a fresh 300 by 300 window
 * for each test and closes it afterwards. Put swaps in the control under test and arranges it, so
 * expected numbers follow from the window's size. Rows or children added after Put need another
 * ArrangeAll before clicks or scroll ranges mean anything. The clock and the DPI scale are shared
 * by the whole process, so tests that change them set them back.
 */
#include <filesystem>
#include <fstream>
#include <memory>

#include "kit_fixture.h"
#include "tests/support/own_temp_path.h"
#include "platform/base/clock.h"
#include "platform/kit/box.h"
#include "platform/kit/label.h"
#include "platform/kit/progress.h"
#include "platform/kit/scroll_box.h"
#include "platform/kit/window_impl_base.h"

namespace {

// The Win32 virtual-key code of the down arrow key.
constexpr WPARAM kVkDown = 0x28;

// A window whose root is built in code, for controls that skins rarely hold.
class CodeForm : public ui::WindowImplBase {
 public:
  std::wstring GetSkinFolder() override { return L"test"; }
  std::wstring GetSkinFile() override { return L"form.xml"; }
  std::wstring GetWindowClassName() const override { return L"CodeForm"; }
  // Counts the requests for an Option tag and declines every tag by returning null.
  ui::Control* CreateControl(const std::wstring& tag) override {
    if (tag != L"Option") return nullptr;
    ++window_factory_calls;
    return nullptr;
  }
  int window_factory_calls = 0;
};

class ControlsTest : public KitTest {
 protected:
  // The window sits at the origin and measures 300 by 300. Positions such as {150, 150} for its
  // middle, and the scroll range of 700, depend on that size.
  void SetUp() override {
    KitTest::SetUp();
    form_ = new CodeForm();
    form_->Create(nullptr, L"CodeForm", WS_POPUP, 0, {0, 0, 300, 300});
    form_->ShowWindow();
  }
  void TearDown() override {
    // The lookup by handle comes first, so a form that is already gone is not destroyed a second
    // time.
    if (ui::Window::FromHWND(hwnd())) form_->DestroyWindow();
    KitTest::TearDown();
  }
  // The handle is the address of the ui::Window part. The static_cast must come first, because
  // reinterpret_cast would not adjust the pointer if that base lay at another offset.
  HWND hwnd() { return reinterpret_cast<HWND>(static_cast<ui::Window*>(form_)); }
  // Replaces the window's content with one control filling it.
  template <typename T>
  T* Put(T* control) {
    auto* root = new ui::VBox();
    root->Add(control);
    form_->AttachDialog(root);
    // Gives the control its rectangle, which simulated clicks and hit tests depend on.
    form_->ArrangeAll();
    return control;
  }

  CodeForm* form_ = nullptr;
};

// The test body asks for no control, so both counted requests come from SetUp creating and showing
// the form.
TEST_F(ControlsTest, WindowFactoryIsAskedFirst) { EXPECT_EQ(form_->window_factory_calls, 2); }

TEST_F(ControlsTest, ListBoxSelectsByClickKeyAndCode) {
  auto* list = Put(new ui::ListBox());
  std::vector<ui::ListContainerElement*> rows;
  for (int i = 0; i < 20; ++i) {
    auto* row = new ui::ListContainerElement();
    // Twenty rows of 30 make 600 in a window of 300, so the list can scroll. Row 2 covers 60 to 90
    // and can be clicked without scrolling, while row 19 starts out of sight.
    row->SetFixedHeight(30);
    row->SetDataID(std::to_wstring(i));
    list->Add(row);
    rows.push_back(row);
  }
  form_->ArrangeAll();
  int selects = 0;
  // The comma expression counts the event and then returns true as the handler's result.
  list->AttachEvent(ui::kEventSelect, [&](ui::EventArgs*) { return ++selects, true; });
  ui::headless::Click(rows[2]);
  EXPECT_EQ(list->GetCurSel(), 2);
  EXPECT_TRUE(rows[2]->IsSelected());
  ui::headless::PressKey(form_, kVkDown);
  EXPECT_EQ(list->GetCurSel(), 3);
  EXPECT_FALSE(rows[2]->IsSelected());
  // One event came from the click and one from the key.
  EXPECT_EQ(selects, 2);
  // Silent selection from code; the list scrolls the row into view.
  list->SelectItem(19, false, false);
  EXPECT_EQ(selects, 2);
  // Row 19 is the last, so bringing it into view takes the scroll position to the end of its
  // range.
  EXPECT_EQ(list->GetScrollPos().cy, list->GetScrollRange().cy);
  // Removing rows keeps indexes and the selection right.
  list->RemoveAt(0);
  // The selected row was 19. With row 0 gone the same row is still selected, now at index 18.
  EXPECT_EQ(list->GetCurSel(), 18);
  EXPECT_EQ(rows[19]->GetIndex(), 18);
  list->RemoveAll();
  EXPECT_EQ(list->GetCurSel(), -1);
}

TEST_F(ControlsTest, ScrollBoxWheelLinesAndEvents) {
  auto* box = Put(new ui::ScrollableBox(new ui::VLayout()));
  for (int i = 0; i < 10; ++i) {
    auto* c = new ui::Control();
    c->SetFixedHeight(100);
    box->Add(c);
  }
  form_->ArrangeAll();
  // Ten controls of 100 make 1000, less the 300 that the window shows.
  EXPECT_EQ(box->GetScrollRange().cy, 1000 - 300);
  int changes = 0;
  box->AttachEvent(ui::kEventScrollChange, [&](ui::EventArgs*) { return ++changes, true; });
  box->SetLineSize(40);
  ui::headless::Wheel(form_, {150, 150}, -WHEEL_DELTA);
  EXPECT_EQ(box->GetScrollPos().cy, 40);
  // Two notches up from 40 would reach -40, so the position stops at 0.
  ui::headless::Wheel(form_, {150, 150}, 2 * WHEEL_DELTA);
  EXPECT_EQ(box->GetScrollPos().cy, 0);
  box->EndDown();
  EXPECT_EQ(box->GetScrollPos().cy, 700);
  // The three changes are 0 to 40, 40 to 0 and 0 to 700. The wheel turn that overshot the top
  // counts once.
  EXPECT_EQ(changes, 3);
  // Hit testing follows the scrolling: the control under the top edge is the eighth.
  EXPECT_EQ(form_->FindControl(ui::UiPoint{10, 1}), box->GetItemAt(7));
}

TEST_F(ControlsTest, TreeNodesIndentAndFold) {
  auto* tree = Put(new ui::TreeView());
  tree->SetIndent(20);
  auto* group = new ui::TreeNode();
  auto* child1 = new ui::TreeNode();
  auto* child2 = new ui::TreeNode();
  auto* other = new ui::TreeNode();
  ASSERT_TRUE(tree->GetRootNode()->AddChildNode(group));
  ASSERT_TRUE(tree->GetRootNode()->AddChildNode(other));
  // The children join after the other top node, so the index checks below show that they are
  // inserted behind their parent and not appended to the list.
  ASSERT_TRUE(group->AddChildNode(child1));
  ASSERT_TRUE(group->AddChildNode(child2));
  // List order follows the tree: group, its children, then the next top node.
  EXPECT_EQ(tree->GetItemIndex(group), 0);
  EXPECT_EQ(tree->GetItemIndex(child1), 1);
  EXPECT_EQ(tree->GetItemIndex(child2), 2);
  EXPECT_EQ(tree->GetItemIndex(other), 3);
  // One level below the top is one indent of 20.
  EXPECT_EQ(child1->GetMargin().left, 20);
  group->SetExpand(false);
  EXPECT_FALSE(child1->IsVisible());
  group->SetExpand(true);
  EXPECT_TRUE(child2->IsVisible());
  group->RemoveChildNode(child1);
  // Group, the second child and the other node remain. The root node is not counted, just as group
  // had index 0.
  EXPECT_EQ(tree->GetCount(), 3);
}

TEST_F(ControlsTest, TabBoxShowsOnePage) {
  auto* tabs = Put(new ui::TabBox());
  auto* a = new ui::Control();
  auto* b = new ui::Control();
  b->SetName(L"page_b");
  tabs->Add(a);
  tabs->Add(b);
  // The first page added is selected without being asked for.
  EXPECT_EQ(tabs->GetCurSel(), 0);
  EXPECT_FALSE(b->IsVisible());
  tabs->SelectItem(L"page_b");
  EXPECT_TRUE(b->IsVisible());
  EXPECT_FALSE(a->IsVisible());
  // Removing the selected page makes the remaining one current and visible again.
  tabs->Remove(b);
  EXPECT_EQ(tabs->GetCurSel(), 0);
  EXPECT_TRUE(a->IsVisible());
}

TEST_F(ControlsTest, SliderProgressAndCombo) {
  auto* slider = Put(new ui::Slider());
  slider->SetFixedHeight(20);
  slider->SetMaxValue(200);
  form_->ArrangeAll();
  // Lies outside the range of 0 to 200, so the check below cannot pass if no event arrives.
  double last = -1;
  slider->AttachValueChange([&](ui::EventArgs*) { return last = slider->GetValue(), true; });
  // 150 is half of the width of 300, so the value is about half of 200. The tolerance of 1 allows
  // for rounding.
  ui::headless::ClickAt(form_, {150, 10});
  EXPECT_NEAR(last, 100, 1);
  slider->SetValue(500);
  EXPECT_EQ(slider->GetValue(), 200);
  slider->SetValue(-3);
  EXPECT_EQ(slider->GetValue(), 0);

  ui::Combo combo;
  combo.AddString(L"720P");
  combo.AddString(L"1080P");
  int selects = 0;
  combo.AttachSelect([&](ui::EventArgs*) { return ++selects, true; });
  EXPECT_TRUE(combo.SelectItem(1, true));
  EXPECT_EQ(combo.GetText(), L"1080P");
  // With two items index 5 is refused, and it raises no event: the count stays at 1.
  EXPECT_FALSE(combo.SelectItem(5, true));
  EXPECT_EQ(selects, 1);
}

TEST_F(ControlsTest, FadeVisibleRunsOnTheClock) {
  // Time moves only when the test advances it, so the fade does not depend on how fast the machine
  // runs.
  nbase::ManualClock clock;
  nbase::SetClockForTesting(&clock);
  auto* c = Put(new ui::Control());
  c->SetFadeVisible(false);
  EXPECT_TRUE(c->IsVisible());
  // Eight steps of 25 ms make 200 ms. The loop runs after each step so that the fade's pending
  // work sees the new time.
  for (int i = 0; i < 8; ++i) {
    clock.Advance(std::chrono::milliseconds(25));
    ui_.RunUntilIdle();
  }
  EXPECT_FALSE(c->IsVisible());
  // The alpha is full again once the control is hidden, so hiding by a fade does not leave it
  // transparent.
  EXPECT_EQ(c->GetAlpha(), 255);
  c->SetFadeVisible(true);
  EXPECT_TRUE(c->IsVisible());
  // Fading in makes the control visible at once but starts it fully transparent.
  EXPECT_EQ(c->GetAlpha(), 0);
  for (int i = 0; i < 8; ++i) {
    clock.Advance(std::chrono::milliseconds(25));
    ui_.RunUntilIdle();
  }
  EXPECT_EQ(c->GetAlpha(), 255);
  // The clock is a local variable, so the kit must let go of it before the test returns. A failed
  // EXPECT above still reaches this line, while a failed ASSERT would not.
  nbase::SetClockForTesting(nullptr);
}

TEST_F(ControlsTest, TooltipAndCursorReachTheBackend) {
  auto* label = Put(new ui::Label());
  label->SetAttribute(L"tooltiptext", L"提示");
  label->SetAttribute(L"cursortype", L"hand");
  // The label fills the window, so this point lies on it.
  ui::headless::MouseMove(form_, {10, 10});
  EXPECT_EQ(ui::headless::Native(form_)->GetToolTip(), L"提示");
  EXPECT_EQ(ui::headless::Native(form_)->GetCursor(), ui::CursorType::kHand);
}

TEST_F(ControlsTest, FillBoxAddsASkinToABox) {
  auto* box = Put(new ui::VBox());
  ASSERT_TRUE(ui::GlobalManager::FillBox(box, L"test/item.xml"));
  // The name is read from the box itself, so the skin's root describes the box that is filled and
  // not a child of it.
  EXPECT_EQ(box->GetName(), L"item_row");
  EXPECT_EQ(form_->FindControl(L"item_label"), box->FindSubControl(L"item_label"));
  EXPECT_FALSE(ui::GlobalManager::FillBox(box, L"test/none.xml"));
}

// Boxes filled from one file share its parsed tree, never its controls.
TEST_F(ControlsTest, BoxesFilledFromOneSkinAreIndependent) {
  auto* both = Put(new ui::VBox());
  auto* first = new ui::VBox();
  auto* second = new ui::VBox();
  both->Add(first);
  both->Add(second);
  ASSERT_TRUE(ui::GlobalManager::FillBox(first, L"test/item.xml"));
  ASSERT_TRUE(ui::GlobalManager::FillBox(second, L"test/item.xml"));
  auto* firstLabel = dynamic_cast<ui::Label*>(first->FindSubControl(L"item_label"));
  auto* secondLabel = dynamic_cast<ui::Label*>(second->FindSubControl(L"item_label"));
  ASSERT_NE(firstLabel, nullptr);
  ASSERT_NE(secondLabel, nullptr);
  // Without this check, a shared label would show up only through its text below.
  EXPECT_NE(firstLabel, secondLabel);
  firstLabel->SetText(L"changed");
  EXPECT_EQ(secondLabel->GetText(), L"item");
  EXPECT_EQ(first->GetCount(), 1);
  EXPECT_EQ(second->GetCount(), 1);
}

// A skin file rewritten while the program runs is read again, as are files that come back
// after going missing or being malformed.
TEST_F(ControlsTest, ARewrittenSkinIsReadAgain) {
  const std::filesystem::path file = test_support::ownTempPath("kit-skin") += ".xml";
  const auto write = [&file](const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the skin is read.
    std::ofstream(file, std::ios::trunc) << text;
  };
  // Fills a new box on each call. A file that cannot be loaded and a skin without the label give
  // different words, so a failed check tells which it was.
  const auto labelOf = [this, &file]() -> std::wstring {
    auto* box = Put(new ui::VBox());
    if (!ui::GlobalManager::FillBox(box, ui::Utf8ToWide(file.string()))) return L"(failed)";
    auto* label = dynamic_cast<ui::Label*>(box->FindSubControl(L"l"));
    return label ? label->GetText() : L"(none)";
  };
  write(R"(<HBox><Label name="l" text="one"/></HBox>)");
  EXPECT_EQ(labelOf(), L"one");
  write(R"(<HBox><Label name="l" text="second"/></HBox>)");
  EXPECT_EQ(labelOf(), L"second");
  // Neither the label nor the box is closed, so this is not well-formed XML.
  write(R"(<HBox><Label name="l")");
  EXPECT_EQ(labelOf(), L"(failed)");
  write(R"(<HBox><Label name="l" text="third"/></HBox>)");
  EXPECT_EQ(labelOf(), L"third");
  std::filesystem::remove(file);
  EXPECT_EQ(labelOf(), L"(failed)");
}

TEST_F(ControlsTest, SvgImagesFollowTheDpiScale) {
  std::wstring path = ui::GlobalManager::GetResourcePath() + L"test/dot.svg";
  auto image = ui::GlobalManager::GetImage(path);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetWidth(), 16);
  // 16 at 150 percent is 24. The path is the same as before, so an image kept from the first call
  // must not be returned for the new scale.
  ui::DpiManager::GetInstance()->SetScale(150);
  auto scaled = ui::GlobalManager::GetImage(path);
  EXPECT_EQ(scaled->GetWidth(), 24);
  // Set back before the PNG is loaded, so its width of 10 is measured at 100 percent, and later
  // tests start from there.
  ui::DpiManager::GetInstance()->SetScale(100);
  auto png = ui::GlobalManager::GetImage(ui::GlobalManager::GetResourcePath() + L"test/green.png");
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->GetWidth(), 10);
  EXPECT_EQ(ui::GlobalManager::GetImage(path + L".nope"), nullptr);
}

}  // namespace
