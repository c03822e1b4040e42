/*
 * Checks what the kit builds from skin files and attribute strings: controls, colours, image
 * settings, layout, scrolling, texts and paths, and what it logs when a part is missing or
 * malformed. Some tests open a SkinForm on a skin file and read the resulting tree; others make
 * boxes and controls directly, without a window. Many expected numbers come from the test skins,
 * so the two must change together. The DPI scale belongs to a shared instance, so a test that sets
 * it to 150 puts it back to 100 at its end.
 */
#include <memory>

#include "kit_fixture.h"
#include "platform/kit/box.h"
#include "platform/kit/label.h"
#include "platform/kit/scroll_box.h"
#include "platform/kit/skin_builder.h"
#include "platform/kit/window_impl_base.h"

namespace {

// Opens whichever skin file the test names. The tests make it with new and end it with
// DestroyWindow, never with delete.
class SkinForm : public ui::WindowImplBase {
 public:
  explicit SkinForm(std::wstring file) : file_(std::move(file)) {}
  std::wstring GetSkinFolder() override { return L"test"; }
  std::wstring GetSkinFile() override { return file_; }
  std::wstring GetWindowClassName() const override { return L"SkinForm"; }

 private:
  std::wstring file_;
};

// Adds nothing but its type, so a successful cast to it proves that the factory made the control.
class MyWidget : public ui::Control {
 public:
  std::wstring GetType() const override { return L"MyWidget"; }
};

using SkinTest = KitTest;

TEST_F(SkinTest, AttributesFromSkinAndCode) {
  auto* form = new SkinForm(L"form.xml");
  ASSERT_NE(form->Create(nullptr, L"SkinForm", WS_POPUP, 0), nullptr);
  EXPECT_EQ(form->GetPos().GetWidth(), 300);
  EXPECT_EQ(form->GetMinInfo().cx, 200);

  auto* edit = form->FindControl(L"edit");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->GetFixedHeight(), 28);
  auto* body = dynamic_cast<ui::Box*>(form->FindControl(L"body"));
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->GetLayout()->GetPadding(), (ui::UiRect{10, 10, 10, 10}));
  EXPECT_EQ(body->GetLayout()->GetChildMargin(), 6);

  // A class from the global file, then the element's own attributes over it.
  auto* ok = dynamic_cast<ui::Button*>(form->FindControl(L"btn_ok"));
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->GetFixedHeight(), 30);
  EXPECT_EQ(ok->GetFixedWidth(), 80);
  // GetBkColor gives the colour as the skin names it; GetColor resolves that to ARGB.
  EXPECT_EQ(ok->GetColor(ok->GetBkColor()), 0xFF1664FFu);
  EXPECT_EQ(ok->GetText(), L"确定");

  // Window colours are found before the global ones; hex colours parse directly.
  auto* root = form->FindControl(L"root");
  EXPECT_EQ(root->GetColor(L"window_bg"), 0xFFF0F0F0u);
  EXPECT_EQ(root->GetColor(L"#80112233"), 0x80112233u);
  // Six digits carry no alpha and get 0xFF, while the eight above start with their own.
  EXPECT_EQ(root->GetColor(L"#112233"), 0xFF112233u);
  // An unknown name gives 0, which is fully transparent.
  EXPECT_EQ(root->GetColor(L"no_such_colour"), 0u);

  // One list may mix both kinds of quotes. These values replace what the skin set: the width was
  // 80 and becomes the stretch constant, not a pixel count.
  ok->ApplyAttributeList(L"width=\"stretch\" margin='1,2,3,4' visible=\"false\"");
  EXPECT_EQ(ok->GetFixedWidth(), ui::DUI_LENGTH_STRETCH);
  EXPECT_EQ(ok->GetMargin(), (ui::UiRect{1, 2, 3, 4}));
  EXPECT_FALSE(ok->IsVisible());
  form->DestroyWindow();
}

TEST_F(SkinTest, ImageModifiersParse) {
  struct Case {
    std::wstring text;
    std::wstring file;
    ui::UiRect dest;
    bool dest_scale;
    ui::UiRect corner;
    int fade;
  };
  // A string without keys is taken whole as the file name. Keys left out keep their defaults:
  // empty rectangles, dest_scale true and fade 255. A fade of 999 comes out as 255, and
  // backslashes in the file name stay as written.
  const Case cases[] = {
      {L"plain.png", L"plain.png", {}, true, {}, 255},
      {L"file='qv_icons/a.svg' dest='7,7,25,25'", L"qv_icons/a.svg", {7, 7, 25, 25}, true, {}, 255},
      {L"file='x.png' destscale='false' dest='0,0,10,20' corner='2,3,4,5' fade='128'", L"x.png", {0, 0, 10, 20}, false,
       {2, 3, 4, 5}, 128},
      {L"file='kavo\\main\\b.png' fade='999'", L"kavo\\main\\b.png", {}, true, {}, 255},
  };
  for (const auto& c : cases) {
    ui::ImageAttribute attr;
    EXPECT_TRUE(attr.Parse(c.text));
    EXPECT_EQ(attr.file, c.file);
    EXPECT_EQ(attr.dest, c.dest);
    EXPECT_EQ(attr.dest_scale, c.dest_scale);
    EXPECT_EQ(attr.corner, c.corner);
    EXPECT_EQ(attr.fade, c.fade);
  }
}

TEST_F(SkinTest, LayoutOfLinesFloatsAndLimits) {
  auto* form = new SkinForm(L"layout.xml");
  ASSERT_NE(form->Create(nullptr, L"SkinForm", WS_POPUP, 0), nullptr);
  form->ArrangeAll();
  // Looks the control up on each call, so it gives the new position after another ArrangeAll. The
  // name must exist in the skin, since the result is used unchecked.
  auto pos = [&](const wchar_t* name) { return form->FindControl(name)->GetPos(); };
  // Row: 380 wide inside the padding; the label measures its text; stretch shares the rest.
  ui::UiRect fixed = pos(L"fixed");
  EXPECT_EQ(fixed, (ui::UiRect{10, 10, 110, 50}));
  ui::UiRect s1 = pos(L"stretch1");
  ui::UiRect s2 = pos(L"stretch2");
  ui::UiRect autow = pos(L"auto");
  EXPECT_GT(autow.GetWidth(), 5);
  EXPECT_EQ(autow.right, 390);
  // The fixed control ends at 110 and the gap between neighbours is 10. The second stretch control
  // has a further 5 on each side, hence the 10 + 5 before and after it.
  EXPECT_EQ(s1.left, 120);
  EXPECT_EQ(s2.left, s1.right + 10 + 5);
  // The shared width may be odd, so the two halves may differ by one pixel.
  EXPECT_NEAR(s1.GetWidth(), s2.GetWidth(), 1);
  EXPECT_EQ(s2.right + 5 + 10, autow.left);
  // Floats: pos relative to the parent; alignment centres the other.
  ui::UiRect floats = pos(L"floats");
  EXPECT_EQ(pos(L"floater"), (ui::UiRect{floats.left + 20, floats.top + 30, floats.left + 70, floats.top + 50}));
  ui::UiRect centered = pos(L"centered");
  // The centred control is 40 by 20 in a parent 100 high, so its top lies (100 - 20) / 2 = 40
  // below the parent's.
  EXPECT_EQ(centered.left - floats.left, (floats.GetWidth() - 40) / 2);
  EXPECT_EQ(centered.top - floats.top, (100 - 20) / 2);
  // A floating automatic label wider than its parent is held to the parent's width.
  auto* wide = new ui::Label();
  // Two hundred wide letters at automatic width ask for far more than the parent has. The result
  // is compared with the parent's rectangle read before the label was added.
  wide->SetFloat(true);
  wide->SetFixedWidth(ui::DUI_LENGTH_AUTO);
  wide->SetText(std::wstring(200, L'W'));
  dynamic_cast<ui::Box*>(form->FindControl(L"floats"))->Add(wide);
  form->ArrangeAll();
  EXPECT_EQ(wide->GetPos().GetWidth(), floats.GetWidth());
  // Stretch with a maximum; fixed with a minimum.
  EXPECT_EQ(pos(L"capped").GetHeight(), 50);
  EXPECT_EQ(pos(L"min_h").GetHeight(), 30);
  form->DestroyWindow();
}

TEST_F(SkinTest, TileLayoutAndScrollRange) {
  auto* box = new ui::TileBox();
  box->GetLayout()->SetAttribute(L"itemsize", L"100,50");
  box->GetLayout()->SetAttribute(L"childmargin", L"10");
  for (int i = 0; i < 10; ++i) {
    auto* c = new ui::Control();
    c->SetFixedWidth(100);
    c->SetFixedHeight(50);
    box->Add(c);
  }
  // Giving the box its rectangle lays out its items, so this needs neither a window nor
  // ArrangeAll.
  box->SetPos({0, 0, 330, 100});
  // 330 / 100 = 3 columns; 4 rows of 50 with 10 between.
  EXPECT_EQ(box->GetItemAt(3)->GetPos(), (ui::UiRect{0, 60, 100, 110}));
  // The third column starts after two items and two gaps: 2 * (100 + 10) = 220. It ends at 320,
  // inside the 330.
  EXPECT_EQ(box->GetItemAt(2)->GetPos().left, 220);
  // Ten items in three columns fill four rows, 230 high; less the 100 in view, 130 is left to
  // scroll.
  EXPECT_EQ(box->GetScrollRange().cy, 4 * 50 + 3 * 10 - 100);
  // Past the range, the position is held at its end, 130. The fourth item, laid out at 60, is then
  // seen at 60 - 130 = -70.
  box->SetScrollPosY(1000);
  EXPECT_EQ(box->GetScrollPos().cy, box->GetScrollRange().cy);
  // Scrolling moves no layout positions.
  EXPECT_EQ(box->GetItemAt(3)->GetPos(), (ui::UiRect{0, 60, 100, 110}));
  EXPECT_EQ(box->GetItemAt(3)->GetVisualPos().top, 60 - box->GetScrollPos().cy);
  delete box;
}

TEST_F(SkinTest, FactoryMakesProgramTagsAndBadPartsAreLogged) {
  int asked = 0;
  // Null tells the kit that the factory does not make this tag. The kit then falls back on its own
  // controls, as the unknown tag below shows.
  ui::CreateControlCallback factory = [&](const std::wstring& tag) -> ui::Control* {
    ++asked;
    return tag == L"MyWidget" ? new MyWidget() : nullptr;
  };
  ui::GlobalManager::Startup(ui::Utf8ToWide(ResRoot()), factory, false);
  // The caller owns the box that CreateBox returns.
  std::unique_ptr<ui::Box> box(ui::GlobalManager::CreateBox(L"test\\custom.xml"));
  ASSERT_NE(box, nullptr);
  auto* mine = dynamic_cast<MyWidget*>(box->FindSubControl(L"mine"));
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->GetFixedWidth(), 50);
  // Only a lower bound, so the skin can gain tags without a change here.
  EXPECT_GT(asked, 1);
  // The unknown tag stands as a plain control and is named in the log.
  ui::Control* unknown = box->FindSubControl(L"unknown");
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->GetType(), L"Control");
  EXPECT_TRUE(Logged("unknown control <NoSuchWidget>"));
  EXPECT_TRUE(Logged("unknown attribute 'bogusattr'"));
  // Included skins join the tree.
  EXPECT_NE(box->FindSubControl(L"item_label"), nullptr);
}

TEST_F(SkinTest, BadSkinFilesGiveNothingAndALogLine) {
  EXPECT_EQ(ui::GlobalManager::CreateBox(L"test/none.xml"), nullptr);
  EXPECT_TRUE(Logged("skin file not found"));
  EXPECT_EQ(ui::GlobalManager::CreateBox(L"test/malformed.xml"), nullptr);
  EXPECT_TRUE(Logged("malformed skin"));
  // A skin that includes itself stops at the nesting limit.
  std::unique_ptr<ui::Box> loop(ui::GlobalManager::CreateBox(L"test/loop.xml"));
  // The includes inside the limit are kept, so the caller still gets a box.
  EXPECT_NE(loop, nullptr);
  EXPECT_TRUE(Logged("skin nesting too deep"));
  // A window over a broken skin still opens, empty.
  auto* form = new SkinForm(L"malformed.xml");
  ASSERT_NE(form->Create(nullptr, L"SkinForm", WS_POPUP, 0), nullptr);
  // Stops the test here when there is no root, as the next line uses it.
  ASSERT_NE(form->GetRoot(), nullptr);
  EXPECT_EQ(form->GetRoot()->GetCount(), 0);
  EXPECT_TRUE(ui::headless::RenderToPng(form, ::testing::TempDir() + "/empty.png"));
  form->DestroyWindow();
}

TEST_F(SkinTest, MissingImageIsLoggedOnceAndPaintGoesOn) {
  std::unique_ptr<ui::Box> box(ui::GlobalManager::CreateBox(L"test/custom.xml"));
  ASSERT_NE(box, nullptr);
  auto* form = new SkinForm(L"form.xml");
  form->Create(nullptr, L"SkinForm", WS_POPUP, 0);
  auto* body = dynamic_cast<ui::Box*>(form->FindControl(L"body"));
  box->SetFixedHeight(60);
  // The release hands the box over to the body, so only the tree frees it. The fixed height gives
  // it an area to be painted in.
  body->AddAt(box.release(), 0);
  EXPECT_TRUE(ui::headless::RenderToPng(form, ::testing::TempDir() + "/missing.png"));
  EXPECT_TRUE(Logged("image not found or unreadable: missing.png"));
  form->DestroyWindow();
}

TEST_F(SkinTest, BoxShadowAttribute) {
  // Taken as pixels at any DPI: the owner has already scaled them.
  ui::DpiManager::GetInstance()->SetScale(150);
  ui::Control c;
  // At 150 percent, scaled values would be 3 for the offset and 9 for the blur; 2 and 6 must come
  // through. A blur radius that is no number and a negative spread both end as 0.
  c.SetAttribute(L"boxshadow", L"color='#40000000' offset='0,2' blurradius='x' blursize='6' spreadsize='-3' exclude='false'");
  const ui::BoxShadow& shadow = c.GetBoxShadow();
  EXPECT_EQ(shadow.color, 0x40000000u);
  EXPECT_EQ(shadow.offset, (ui::UiPoint{0, 2}));
  EXPECT_EQ(shadow.blur_radius, 0);
  EXPECT_EQ(shadow.blur_size, 6);
  EXPECT_EQ(shadow.spread_size, 0);
  EXPECT_FALSE(shadow.exclude);
  EXPECT_TRUE(shadow.HasShadow());
  ui::DpiManager::GetInstance()->SetScale(100);
}

TEST_F(SkinTest, TextTableLookups) {
  auto* lang = ui::MutiLanguage::GetInstance();
  EXPECT_EQ(lang->GetStringViaID(L"STRING_OK"), L"确定");
  EXPECT_EQ(lang->GetStringViaID(L"STRING_MULTI"), L"第一行\n第二行");
  EXPECT_EQ(lang->GetStringViaID(L"STRID_NOT_THERE"), L"");
  EXPECT_TRUE(Logged("text id not found: STRID_NOT_THERE"));
  ui::Label label;
  label.SetTextId(L"STRID_NOT_THERE");
  EXPECT_EQ(label.GetText(), L"");
}

TEST_F(SkinTest, TextMeasuresOneLineOrWraps) {
  const std::wstring text = L"云手机 cloud phone 云手机 cloud phone";
  // Single-line measuring ignores the limit of 60 and goes past it. Word breaking keeps within it
  // and grows downwards instead, here to three lines or more.
  ui::UiSize one = ui::MeasureText(text, L"system_14", ui::DT_SINGLELINE, 60);
  ui::UiSize wrapped = ui::MeasureText(text, L"system_14", ui::DT_WORDBREAK, 60);
  EXPECT_GT(one.cx, 60);
  EXPECT_LE(wrapped.cx, 60);
  EXPECT_GE(wrapped.cy, 3 * one.cy);
  EXPECT_GT(ui::MeasureText(L"AAAA", L"system_bold_16", ui::DT_SINGLELINE, 0).cx,
            ui::MeasureText(L"AAAA", L"system_14", ui::DT_SINGLELINE, 0).cx);
  // An automatic label takes its text's width plus its padding.
  ui::Label label;
  label.SetFixedWidth(ui::DUI_LENGTH_AUTO);
  label.SetText(L"确定");
  label.SetTextPadding({5, 0, 5, 0});
  // The text's own width plus 5 on the left and 5 on the right, not the 500 offered. The empty
  // font name matches a label given no font.
  EXPECT_EQ(label.EstimateSize({500, 30}).cx, ui::MeasureText(L"确定", L"", ui::DT_SINGLELINE, 0).cx + 10);
}

TEST_F(SkinTest, PathsAndDpi) {
  EXPECT_EQ(ui::GlobalManager::GetResourcePath(), ui::Utf8ToWide(ResRoot()) + L"themes/default/");
  EXPECT_EQ(ui::NormalizePath(L"kavo\\main\\a.png"), L"kavo/main/a.png");
  auto* dpi = ui::DpiManager::GetInstance();
  dpi->SetScale(150);
  EXPECT_EQ(ui::ScaleByDpi(10), 15);
  ui::Control c;
  // The width is scaled as it is set: 100 at 150 percent is kept as 150. With the last argument
  // false it is taken as pixels and stays 100.
  c.SetFixedWidth(100);
  EXPECT_EQ(c.GetFixedWidth(), 150);
  c.SetFixedWidth(100, true, false);
  EXPECT_EQ(c.GetFixedWidth(), 100);
  dpi->SetScale(100);
}

}  // namespace
