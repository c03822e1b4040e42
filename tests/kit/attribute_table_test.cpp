// What each attribute name does to the control given it: the names each class knows, those of a
// base that a class handles first, names given twice, names no class knows, and the number lists
// of the values; and the control each tag of a skin makes.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "kit_fixture.h"
#include "platform/kit/box.h"
#include "platform/kit/label.h"
#include "platform/kit/layout.h"
#include "platform/kit/progress.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/scroll_box.h"
#include "platform/kit/skin_builder.h"

namespace {

using Attributes = std::vector<std::pair<std::wstring, std::wstring>>;

// A check box that shows the looks it keeps for its selected state.
class OpenCheckBox : public ui::CheckBox {
 public:
  // Reads a member inherited from CheckBox, which a test body could not reach from outside the
  // class.
  const std::wstring& BkColorWhenSelected() const { return selected_bk_color_; }
  const std::wstring& TextColorWhenSelected() const { return selected_text_color_; }
};

// One row of the table: a control is made, given its attributes in order, and then looked at by
// check. The rows share no control, so they can be added or moved freely.
struct Case {
  const char* what;
  // The caller owns the control that comes back.
  std::function<ui::Control*()> make;
  // A list of pairs and not a map, because both the order and repeated names are part of what is
  // tested.
  Attributes given;  // in order
  std::function<void(ui::Control*)> check;
  // Null asks for more than silence about one name: the test then requires that no unknown
  // attribute was logged at all.
  const char* warning = nullptr;  // a part of the line the kit logs for an unknown name
};

// Uses EXPECT because a failed ASSERT returns without a value, which a function returning a
// pointer cannot do. A wrong type is reported as a test failure and gives null.
template <typename T>
T* As(ui::Control* c) {
  auto* t = dynamic_cast<T*>(c);
  EXPECT_NE(t, nullptr);
  return t;
}

ui::Control* PlainControl() { return new ui::Control(); }
ui::Control* PlainLabel() { return new ui::Label(); }
// A VBox stands for the boxes here, and so the log line expected for an unknown name says VBox.
ui::Control* PlainBox() { return new ui::VBox(); }
ui::Control* PlainCheckBox() { return new OpenCheckBox(); }

std::vector<Case> Cases() {
  using ui::UiRect;
  return {
      {"sizes and lengths", PlainControl,
       {{L"width", L"auto"}, {L"height", L"stretch"}, {L"minwidth", L"3"}, {L"maxwidth", L"90"}, {L"minheight", L"4"},
        {L"maxheight", L"80"}},
       [](ui::Control* c) {
         // The words auto and stretch become special length values and not pixel counts; the plain
         // numbers below are taken as they are.
         EXPECT_EQ(c->GetFixedWidth(), ui::DUI_LENGTH_AUTO);
         EXPECT_EQ(c->GetFixedHeight(), ui::DUI_LENGTH_STRETCH);
         EXPECT_EQ(c->GetMinWidth(), 3);
         EXPECT_EQ(c->GetMaxWidth(), 90);
         EXPECT_EQ(c->GetMinHeight(), 4);
         EXPECT_EQ(c->GetMaxHeight(), 80);
       }},
      {"a name given twice: the last wins", PlainControl,
       {{L"width", L"10"}, {L"bkcolor", L"red"}, {L"width", L"20"}, {L"bkcolor", L"#FF00FF00"}},
       [](ui::Control* c) {
         EXPECT_EQ(c->GetFixedWidth(), 20);
         // Colours are kept as the text that was given, whether a name such as red or a number, so
         // the getter returns that same string.
         EXPECT_EQ(c->GetBkColor(), L"#FF00FF00");
       }},
      {"pos floats the control and sizes it", PlainControl, {{L"float", L"true"}, {L"pos", L"6,6,20,30"}},
       [](ui::Control* c) {
         EXPECT_TRUE(c->IsFloat());
         // The parentheses around the braces are needed: the preprocessor would otherwise split
         // the macro's arguments at the commas inside them.
         EXPECT_EQ(c->GetFloatPos(), (UiRect{6, 6, 20, 30}));
         // The size comes from the rectangle's edges, right less left and bottom less top: 20 - 6
         // = 14 wide and 30 - 6 = 24 high. No width or height attribute is given in this row.
         EXPECT_EQ(c->GetFixedWidth(), 14);
         EXPECT_EQ(c->GetFixedHeight(), 24);
       }},
      {"state, looks and both names of the cursor", PlainControl,
       {{L"visible", L"false"}, {L"enabled", L"0"}, {L"mouse", L"false"}, {L"keyboard", L"false"}, {L"alpha", L"128"},
        {L"halign", L"right"}, {L"valign", L"bottom"}, {L"bordersize", L"2"}, {L"bordercolor", L"blue"},
        {L"borderround", L"6"}, {L"tooltiptext", L"tip"}, {L"cursortype", L"hand"}, {L"dataid", L"7"}},
       [](ui::Control* c) {
         EXPECT_FALSE(c->IsVisible());
         // Given as "0", which reads as false just like the word does for the other switches in
         // this row.
         EXPECT_FALSE(c->IsEnabled());
         EXPECT_FALSE(c->IsMouseEnabled());
         EXPECT_FALSE(c->IsKeyboardEnabled());
         EXPECT_EQ(c->GetAlpha(), 128);
         EXPECT_EQ(c->GetHorAlignType(), ui::kHorAlignRight);
         EXPECT_EQ(c->GetVerAlignType(), ui::kVerAlignBottom);
         // One number alone goes to all four sides. A value with a comma is read as a list
         // instead, as the row with "7 ,8" shows, where the sides not read are 0.
         EXPECT_EQ(c->GetBorderSize(), (UiRect{2, 2, 2, 2}));
         EXPECT_EQ(c->GetBorderColor(), L"blue");
         // A single number fills both cx and cy, the same way as for the border size.
         EXPECT_EQ(c->GetBorderRound().cx, 6);
         EXPECT_EQ(c->GetBorderRound().cy, 6);
         EXPECT_EQ(c->GetToolTipText(), L"tip");
         EXPECT_EQ(c->GetCursorType(), ui::CursorType::kHand);
         // Kept as text, so a number given here is not converted.
         EXPECT_EQ(c->GetDataID(), L"7");
       }},
      {"cursor, the other name", PlainControl, {{L"cursor", L"ibeam"}},
       [](ui::Control* c) { EXPECT_EQ(c->GetCursorType(), ui::CursorType::kIBeam); }},
      {"pictures by state", PlainControl,
       {{L"bkimage", L"a.png"}, {L"normalimage", L"n.png"}, {L"hotimage", L"h.png"}, {L"pushedimage", L"p.png"},
        {L"disabledimage", L"d.png"}},
       [](ui::Control* c) {
         // The background picture is held apart from the state pictures: setting the normal one
         // does not replace it.
         EXPECT_EQ(c->GetBkImage(), L"a.png");
         EXPECT_EQ(c->GetStateImage(ui::kControlStateNormal), L"n.png");
         EXPECT_EQ(c->GetStateImage(ui::kControlStateHot), L"h.png");
         EXPECT_EQ(c->GetStateImage(ui::kControlStatePushed), L"p.png");
         EXPECT_EQ(c->GetStateImage(ui::kControlStateDisabled), L"d.png");
       }},
      {"number lists read as far as they match", PlainControl,
       {{L"margin", L"1, 2,\t3,4,5"}, {L"bordersize", L"7 ,8"}, {L"borderround", L"-3,4"}},
       [](ui::Control* c) {
         // Spaces and tabs after a comma are skipped, and the fifth number is dropped because a
         // margin has only four sides.
         EXPECT_EQ(c->GetMargin(), (UiRect{1, 2, 3, 4}));
         // A space before a comma ends the list.
         EXPECT_EQ(c->GetBorderSize(), (UiRect{7, 0, 0, 0}));
         // A minus sign is part of the number, and with two numbers cx and cy are set one by one.
         EXPECT_EQ(c->GetBorderRound().cx, -3);
         EXPECT_EQ(c->GetBorderRound().cy, 4);
       }},
      {"a list with no number leaves the value", PlainControl,
       {{L"margin", L"1,2,3,4"}, {L"margin", L""}, {L"margin", L"x,5"}, {L"borderround", L"2,2"}, {L"borderround", L" "}},
       [](ui::Control* c) {
         // Neither the empty value nor "x,5" begins with a number, so neither changes the margin.
         // The 5 after the comma is not picked up for the second side.
         EXPECT_EQ(c->GetMargin(), (UiRect{1, 2, 3, 4}));
         EXPECT_EQ(c->GetBorderRound().cx, 2);
       }},
      {"a name no class knows goes to the base and is logged", PlainControl, {{L"nosuchname", L"1"}},
       [](ui::Control* c) { EXPECT_EQ(c->GetFixedWidth(), ui::DUI_LENGTH_STRETCH); },
       "unknown attribute 'nosuchname' on Control"},
      {"a label's names are a plain control's unknown ones", PlainControl, {{L"text", L"hi"}},
       [](ui::Control*) {}, "unknown attribute 'text' on Control"},
      {"a label passes the names it does not know to the control", PlainLabel,
       {{L"name", L"l"}, {L"width", L"30"}, {L"text", L"hello"}, {L"nosuchname", L"1"}},
       [](ui::Control* c) {
         // The name is given first, so the control already has it when the unknown attribute is
         // met, and the log line can say Label 'l'. With the name last in the list, that line
         // could not carry it.
         EXPECT_EQ(c->GetName(), L"l");
         EXPECT_EQ(c->GetFixedWidth(), 30);
         EXPECT_EQ(As<ui::Label>(c)->GetText(), L"hello");
       },
       "unknown attribute 'nosuchname' on Label 'l'"},
      {"a label's text, font and colours, textcolor naming the normal one", PlainLabel,
       {{L"textid", L"id_1"}, {L"font", L"system_12"}, {L"textcolor", L"white"}, {L"hottextcolor", L"h"},
        {L"pushedtextcolor", L"p"}, {L"disabledtextcolor", L"d"}, {L"textpadding", L"1,2,3,4"}},
       [](ui::Control* c) {
         auto* l = As<ui::Label>(c);
         // Text id and font are likewise read back as the names given; nothing is looked up for
         // these checks.
         EXPECT_EQ(l->GetTextId(), L"id_1");
         EXPECT_EQ(l->GetFont(), L"system_12");
         EXPECT_EQ(l->GetStateTextColor(ui::kControlStateNormal), L"white");
         // The letters h, p and d name no real colours. They show that each state keeps its own
         // string untouched and that no state's value lands in another.
         EXPECT_EQ(l->GetStateTextColor(ui::kControlStateHot), L"h");
         EXPECT_EQ(l->GetStateTextColor(ui::kControlStatePushed), L"p");
         EXPECT_EQ(l->GetStateTextColor(ui::kControlStateDisabled), L"d");
         EXPECT_EQ(l->GetTextPadding(), (UiRect{1, 2, 3, 4}));
       }},
      {"normaltextcolor after textcolor", PlainLabel, {{L"textcolor", L"white"}, {L"normaltextcolor", L"black"}},
       [](ui::Control* c) { EXPECT_EQ(As<ui::Label>(c)->GetStateTextColor(ui::kControlStateNormal), L"black"); }},
      {"a label's valign places its text and itself", PlainLabel, {{L"valign", L"bottom"}},
       [](ui::Control* c) {
         // One attribute has two effects: the label changes its text style and the control's own
         // alignment is set as well.
         EXPECT_EQ(c->GetVerAlignType(), ui::kVerAlignBottom);
         const unsigned style = As<ui::Label>(c)->GetTextStyle();
         EXPECT_TRUE(style & ui::DT_BOTTOM);
         // The vertical styles exclude each other, so setting the bottom one has to clear the
         // centred one.
         EXPECT_FALSE(style & ui::DT_VCENTER);
       }},
      {"a label's align is its text's only", PlainLabel, {{L"align", L"right"}, {L"endellipsis", L"false"}},
       [](ui::Control* c) {
         // The control's own alignment is still left, because align only reaches the text style.
         // Moving the control itself takes halign, as in the row on state and looks.
         EXPECT_EQ(c->GetHorAlignType(), ui::kHorAlignLeft);
         const unsigned style = As<ui::Label>(c)->GetTextStyle();
         EXPECT_TRUE(style & ui::DT_RIGHT);
         EXPECT_FALSE(style & ui::DT_END_ELLIPSIS);
       }},
      {"autocalcwidth", PlainLabel, {{L"width", L"40"}, {L"autocalcwidth", L"true"}},
       [](ui::Control* c) { EXPECT_EQ(c->GetFixedWidth(), ui::DUI_LENGTH_AUTO); }},
      {"a check box's names before the label's", PlainCheckBox,
       {{L"selected", L"true"}, {L"selectedtextcolor", L"red"}, {L"selectednormalcolor", L"blue"}, {L"text", L"t"},
        {L"bkcolor", L"green"}},
       [](ui::Control* c) {
         auto* box = As<OpenCheckBox>(c);
         // The names in this row belong to three levels: selected and the two selected colours to
         // the check box, text to the label and bkcolor to the plain control. All of them have to
         // arrive although the check box sees each name first.
         EXPECT_TRUE(box->IsSelected());
         EXPECT_EQ(box->TextColorWhenSelected(), L"red");
         // Despite its name, selectednormalcolor sets a background, the one used in the selected
         // state, and leaves the ordinary bkcolor alone.
         EXPECT_EQ(box->BkColorWhenSelected(), L"blue");
         EXPECT_EQ(box->GetText(), L"t");
         EXPECT_EQ(box->GetBkColor(), L"green");
       }},
      {"selectedbkcolor, the other name", PlainCheckBox, {{L"selectedbkcolor", L"blue"}, {L"selected", L"false"}},
       [](ui::Control* c) {
         // The colour for the selected state is kept even though the box is not selected.
         EXPECT_EQ(As<OpenCheckBox>(c)->BkColorWhenSelected(), L"blue");
         EXPECT_FALSE(As<OpenCheckBox>(c)->IsSelected());
       }},
      {"a box's layout takes its names", PlainBox,
       {{L"padding", L"1,2,3,4"}, {L"childmargin", L"5"}, {L"mousechild", L"false"}, {L"height", L"9"}},
       [](ui::Control* c) {
         auto* box = As<ui::Box>(c);
         // Padding and child margin are stored in the box's layout object, mousechild in the box
         // itself and height in the control beneath it, so the checks read from three places.
         EXPECT_EQ(box->GetLayout()->GetPadding(), (UiRect{1, 2, 3, 4}));
         EXPECT_EQ(box->GetLayout()->GetChildMargin(), 5);
         EXPECT_FALSE(box->IsMouseChildEnabled());
         EXPECT_EQ(box->GetFixedHeight(), 9);
       }},
      {"a box does not know a label's names", PlainBox, {{L"text", L"t"}}, [](ui::Control*) {},
       "unknown attribute 'text' on VBox"},
  };
}

using AttributeTableTest = KitTest;

// Runs each row on a new control and looks at both the control and the log, so a name that is
// silently dropped and one that is wrongly reported both fail.
TEST_F(AttributeTableTest, EachNameDoesWhatItsClassMakesOfIt) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> guard(log_lock_);
      // Lines left by the row before would break this row's check for silence. The lock covers
      // only the clearing and is released before the attributes are set and the log is searched.
      logs_.clear();
    }
    // A new control for each row, freed at the end of the round, so no attribute carries over to
    // the next.
    std::unique_ptr<ui::Control> control(c.make());
    for (const auto& [name, value] : c.given) control->SetAttribute(name, value);
    c.check(control.get());
    if (c.warning) {
      EXPECT_TRUE(Logged(c.warning)) << "no log line with " << c.warning;
    } else {
      // Guards the table itself too: a misspelt name in a row without a warning shows up here.
      EXPECT_FALSE(Logged("unknown attribute"));
    }
  }
}

TEST_F(AttributeTableTest, AClassInAListIsAppliedInItsPlace) {
  // The class is registered with the global manager and not with one control, so any attribute
  // list applied later can refer to it by name.
  ui::GlobalManager::AddClass(L"wide", L"width=\"50\" height=\"12\"");
  ui::Control control;
  control.ApplyAttributeList(L"width=\"10\" class=\"wide\" height=\"30\"");
  // The class stands after width="10", so its 50 wins over the 10. The height is the reverse: the
  // class sets 12, and the height="30" that follows it has the last word.
  EXPECT_EQ(control.GetFixedWidth(), 50);
  EXPECT_EQ(control.GetFixedHeight(), 30);
}

TEST_F(AttributeTableTest, EachTagMakesItsControl) {
  // One row per tag, with the exact class expected and, for some boxes, the exact layout inside
  // them.
  struct Tag {
    const wchar_t* tag;
    // A reference, because type_info objects cannot be copied; they live as long as the program,
    // so it stays valid.
    const std::type_info& type;
    // Null means that the layout is not checked for this tag. Where several tags make the same
    // class, as the three scrollable boxes do, the layout is what tells them apart.
    const std::type_info* layout;
  };
  const Tag tags[] = {
      {L"Control", typeid(ui::Control), nullptr},
      {L"Box", typeid(ui::Box), &typeid(ui::Layout)},
      {L"HBox", typeid(ui::HBox), &typeid(ui::HLayout)},
      {L"VBox", typeid(ui::VBox), &typeid(ui::VLayout)},
      {L"TabBox", typeid(ui::TabBox), nullptr},
      {L"ScrollableBox", typeid(ui::ScrollableBox), &typeid(ui::Layout)},
      {L"VScrollableBox", typeid(ui::ScrollableBox), &typeid(ui::VLayout)},
      {L"HScrollableBox", typeid(ui::ScrollableBox), &typeid(ui::HLayout)},
      {L"TileBox", typeid(ui::TileBox), &typeid(ui::TileLayout)},
      {L"ListBox", typeid(ui::ListBox), nullptr},
      {L"VListBox", typeid(ui::ListBox), nullptr},
      {L"ListContainerElement", typeid(ui::ListContainerElement), nullptr},
      {L"TreeView", typeid(ui::TreeView), nullptr},
      {L"TreeNode", typeid(ui::TreeNode), nullptr},
      {L"Label", typeid(ui::Label), nullptr},
      {L"Button", typeid(ui::Button), nullptr},
      {L"ButtonBox", typeid(ui::ButtonBox), nullptr},
      {L"CheckBox", typeid(ui::CheckBox), nullptr},
      {L"CheckBoxBox", typeid(ui::CheckBoxBox), nullptr},
      {L"Option", typeid(ui::Option), nullptr},
      {L"OptionBox", typeid(ui::OptionBox), nullptr},
      {L"RichEdit", typeid(ui::RichEdit), nullptr},
      {L"Combo", typeid(ui::Combo), nullptr},
      {L"Progress", typeid(ui::Progress), nullptr},
      {L"Slider", typeid(ui::Slider), nullptr},
  };
  for (const Tag& t : tags) {
    SCOPED_TRACE(ui::WideToUtf8(t.tag));
    // The control is made without an owner, so it is taken into a unique_ptr at once.
    std::unique_ptr<ui::Control> control(ui::SkinBuilder::CreateBuiltinControl(t.tag));
    ASSERT_NE(control, nullptr);
    // Compares the exact class of the object. A dynamic_cast would not do: an HBox passes as a
    // Box, so a tag that made the wrong one could go unnoticed.
    EXPECT_EQ(typeid(*control), t.type);
    if (t.layout) {
      EXPECT_EQ(typeid(*As<ui::Box>(control.get())->GetLayout()), *t.layout);
    }
  }
  // Tags are matched with their case, so "box" is not "Box". An empty or unknown tag gives null
  // and not a plain control in its place.
  for (const wchar_t* other : {L"", L"box", L"VideoBox", L"Window", L"Include"}) {
    EXPECT_EQ(ui::SkinBuilder::CreateBuiltinControl(other), nullptr) << ui::WideToUtf8(other);
  }
}

}  // namespace
