// Laying a window out again reuses what has not changed: a box at the same place whose children
// asked for nothing leaves them where they are, a label keeps its measured text until its text,
// font, style or width changes, and the result is the layout a fresh window gets.
#include <algorithm>

#include "kit_fixture.h"
#include "platform/kit/box.h"
#include "platform/kit/label.h"
#include "platform/kit/render.h"
#include "platform/kit/window_impl_base.h"

namespace {

class RowsForm : public ui::WindowImplBase {
 public:
  std::wstring GetSkinFolder() override { return L"test"; }
  std::wstring GetSkinFile() override { return L"form.xml"; }
  std::wstring GetWindowClassName() const override { return L"RowsForm"; }
};

constexpr int kRows = 40;

// Counts the places the layout gives.
int g_placed = 0;
class CountingLabel : public ui::Label {
 public:
  void SetPos(ui::UiRect rc) override {
    ++g_placed;
    ui::Label::SetPos(rc);
  }
};

class LayoutReuseTest : public KitTest {
 protected:
  void TearDown() override {
    for (RowsForm* form : forms_) form->DestroyWindow();
    KitTest::TearDown();
  }

  // A column of rows, each a line of automatic labels: what a long list is made of.
  std::vector<ui::Label*> Build(const std::vector<std::wstring>& texts) {
    auto* form = new RowsForm();
    form->Create(nullptr, L"RowsForm", WS_POPUP, 0, {0, 0, 600, 400});
    form->ShowWindow();
    forms_.push_back(form);
    auto* root = new ui::VBox();
    std::vector<ui::Label*> labels;
    for (int row = 0; row < kRows; ++row) {
      auto* line = new ui::HBox();
      line->SetFixedHeight(ui::DUI_LENGTH_AUTO);
      for (const std::wstring& text : texts) {
        auto* label = new CountingLabel();
        label->SetText(text);
        label->SetFixedWidth(ui::DUI_LENGTH_AUTO);
        label->SetFixedHeight(ui::DUI_LENGTH_AUTO);
        line->Add(label);
        labels.push_back(label);
      }
      root->Add(line);
    }
    form->AttachDialog(root);
    form->ArrangeAll();
    return labels;
  }

  static std::vector<ui::UiRect> Places(const std::vector<ui::Label*>& labels) {
    std::vector<ui::UiRect> places;
    for (ui::Label* label : labels) places.push_back(label->GetPos());
    return places;
  }

  std::vector<RowsForm*> forms_;
};

TEST_F(LayoutReuseTest, UnchangedLabelsAreNotMeasuredAgainAndAChangeMovesWhatFollows) {
  const std::vector<std::wstring> texts{L"云手机", L"设备名称 A-001", L"运行中"};
  std::vector<ui::Label*> labels = Build(texts);
  RowsForm* form = forms_.back();
  const std::vector<ui::UiRect> first = Places(labels);

  const std::uint64_t before = ui::TextMeasureCount();
  g_placed = 0;
  form->ArrangeAll();
  EXPECT_EQ(g_placed, 0);
  EXPECT_EQ(ui::TextMeasureCount(), before);
  EXPECT_EQ(Places(labels), first);

  // A label moved by hand is put back by the next layout, as a full one would.
  labels[7]->SetPos({0, 0, 5, 5});
  form->ArrangeAll();
  EXPECT_EQ(Places(labels), first);

  // The middle label of one row grows: it is measured again, the label after it moves, and
  // every place is the one a window built with that text from the start gets.
  const int changed = 5 * 3 + 1;
  labels[changed]->SetText(L"设备名称 A-001 (备用线路)");
  const std::uint64_t before_change = ui::TextMeasureCount();
  g_placed = 0;
  EXPECT_TRUE(form->IsArrangeNeeded());
  form->ArrangeAll();
  EXPECT_GT(ui::TextMeasureCount(), before_change);
  EXPECT_LT(ui::TextMeasureCount() - before_change, 10u);
  EXPECT_EQ(g_placed, 3);  // the changed row only
  EXPECT_GT(labels[changed]->GetPos().GetWidth(), first[changed].GetWidth());
  EXPECT_GT(labels[changed + 1]->GetPos().left, first[changed + 1].left);

  std::vector<ui::Label*> fresh = Build(texts);
  fresh[changed]->SetText(L"设备名称 A-001 (备用线路)");
  forms_.back()->ArrangeAll();
  EXPECT_EQ(Places(labels), Places(fresh));
}

TEST_F(LayoutReuseTest, FontStyleAndWidthChangesAreMeasuredAgain) {
  std::vector<ui::Label*> labels = Build({L"设备名称 A-001 备用线路"});
  RowsForm* form = forms_.back();
  ui::Label* label = labels[0];
  const ui::UiRect plain = label->GetPos();

  label->SetFont(L"system_bold_16");
  form->ArrangeAll();
  EXPECT_GT(label->GetPos().GetWidth(), plain.GetWidth());
  EXPECT_GT(label->GetPos().GetHeight(), plain.GetHeight());

  label->SetFont(L"system_14");
  form->ArrangeAll();
  EXPECT_EQ(label->GetPos(), plain);

  // A wrapping label with a narrow limit takes more lines than one with a wide limit.
  label->SetSingleLine(false);
  label->SetMaxWidth(60);
  form->ArrangeAll();
  const int narrow = label->GetPos().GetHeight();
  label->SetMaxWidth(400);
  form->ArrangeAll();
  EXPECT_GT(narrow, label->GetPos().GetHeight());
}

// A long list lays out only the rows near its view: a row far below keeps its place in the list
// and gets its children placed once a scroll brings it near, where a full layout would put them.
// A short list is laid out whole.
class ListLayoutTest : public LayoutReuseTest {
 protected:
  static constexpr int kRowHeight = 40;
  ui::ListBox* BuildList(int rows, std::vector<ui::ListContainerElement*>* made, std::vector<ui::Label*>* labels) {
    auto* form = new RowsForm();
    form->Create(nullptr, L"RowsForm", WS_POPUP, 0, {0, 0, 600, 400});
    form->ShowWindow();
    forms_.push_back(form);
    auto* root = new ui::VBox();
    auto* list = new ui::ListBox();
    root->Add(list);
    for (int i = 0; i < rows; ++i) {
      auto* row = new ui::ListContainerElement();
      row->SetFixedHeight(kRowHeight);
      auto* label = new CountingLabel();
      label->SetText(L"设备 " + std::to_wstring(i));
      label->SetFixedWidth(ui::DUI_LENGTH_AUTO);
      label->SetAttribute(L"margin", L"12,0,0,0");
      row->Add(label);
      list->Add(row);
      made->push_back(row);
      labels->push_back(label);
    }
    g_placed = 0;
    form->AttachDialog(root);
    form->ArrangeAll();
    return list;
  }
};

TEST_F(ListLayoutTest, AShortListIsLaidOutWhole) {
  std::vector<ui::ListContainerElement*> rows;
  std::vector<ui::Label*> labels;
  BuildList(100, &rows, &labels);
  EXPECT_EQ(g_placed, 100);
  EXPECT_EQ(labels[99]->GetPos().left, rows[99]->GetPos().left + 12);
}

TEST_F(ListLayoutTest, ALongListLaysOutOnlyTheRowsNearItsView) {
  constexpr int kListRows = 500;
  std::vector<ui::ListContainerElement*> rows;
  std::vector<ui::Label*> labels;
  ui::ListBox* list = BuildList(kListRows, &rows, &labels);
  RowsForm* form = forms_.back();
  // The view and a view's height below it: a few dozen rows, not hundreds.
  EXPECT_GT(g_placed, 400 / kRowHeight);
  EXPECT_LT(g_placed, 3 * 400 / kRowHeight + 3);
  const ui::UiRect firstLabel = labels[0]->GetPos();
  EXPECT_EQ(firstLabel.left, rows[0]->GetPos().left + 12);
  EXPECT_EQ(rows[kListRows - 1]->GetPos().top, rows[0]->GetPos().top + (kListRows - 1) * kRowHeight);
  EXPECT_TRUE(labels[kListRows - 1]->GetPos().IsRectEmpty());
  EXPECT_EQ(list->GetScrollRange().cy, kListRows * kRowHeight - list->GetContentRect().GetHeight());

  // Unchanged, a second pass places nothing again.
  g_placed = 0;
  form->ArrangeAll();
  EXPECT_EQ(g_placed, 0);

  list->EndDown();
  const ui::UiRect last = labels[kListRows - 1]->GetPos();
  const ui::UiRect lastRow = rows[kListRows - 1]->GetPos();
  EXPECT_EQ(last.left, lastRow.left + 12);
  EXPECT_EQ(last.top - lastRow.top, firstLabel.top - rows[0]->GetPos().top);

  // A row inserted at the top moves every row; those near the view are placed again at once.
  auto* first = new ui::ListContainerElement();
  first->SetFixedHeight(kRowHeight);
  list->AddAt(first, 0);
  form->ArrangeAll();
  EXPECT_EQ(labels[kListRows - 1]->GetPos().top, last.top + kRowHeight);
  EXPECT_EQ(labels[kListRows - 1]->GetPos().left, last.left);
}

// The list tells after each layout pass and each scroll, and names the rows placed in its view or
// within a margin of it, in order; rows added since the last pass have no place and are left out.
TEST_F(ListLayoutTest, TheListTellsEachChangeOfItsViewAndNamesTheRowsNearIt) {
  std::vector<ui::ListContainerElement*> rows;
  std::vector<ui::Label*> labels;
  ui::ListBox* list = BuildList(300, &rows, &labels);
  RowsForm* form = forms_.back();
  int told = 0;
  list->SetViewChangedHandler([&told] { ++told; });
  const auto indexes = [&](int margin) {
    std::vector<int> out;
    for (ui::Control* row : list->ItemsNearView(margin)) {
      out.push_back(static_cast<int>(std::find(rows.begin(), rows.end(), row) - rows.begin()));
    }
    return out;
  };
  const int view = list->GetContentRect().GetHeight();
  const std::vector<int> inView = indexes(0);
  ASSERT_FALSE(inView.empty());
  EXPECT_EQ(inView.front(), 0);
  EXPECT_EQ(inView.back(), (view - 1) / kRowHeight);
  EXPECT_EQ(indexes(view).back(), (2 * view - 1) / kRowHeight);

  list->SetScrollPosY(100 * kRowHeight);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(indexes(0).front(), 100);
  const std::vector<int> around = indexes(kRowHeight);
  EXPECT_EQ(around.front(), 99);
  EXPECT_TRUE(std::is_sorted(around.begin(), around.end()));

  // Hidden rows are not near; a row added since the last pass is not, until the pass places it.
  rows[101]->SetVisible(false);
  auto* added = new ui::ListContainerElement();
  added->SetFixedHeight(kRowHeight);
  list->AddAt(added, 100);
  const std::vector<ui::Control*> before = list->ItemsNearView(0);
  EXPECT_EQ(std::find(before.begin(), before.end(), rows[101]), before.end());
  EXPECT_EQ(std::find(before.begin(), before.end(), added), before.end());
  form->ArrangeAll();
  EXPECT_EQ(told, 2);
  const std::vector<ui::Control*> after = list->ItemsNearView(0);
  EXPECT_NE(std::find(after.begin(), after.end(), added), after.end());
}

}  // namespace
