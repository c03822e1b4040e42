// Text that does not fit its control: wrapping, the tooltip of a cut label, the toast's width,
// and selecting a whole edit with Ctrl+A.
#include <cairo.h>

#include "kit_fixture.h"
#include "platform/kit/box.h"
#include "platform/kit/components/toast.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/label.h"
#include "platform/kit/render.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/window_impl_base.h"

namespace {

// Too long for one line in the labels 120 wide and in the box 160 wide below.
constexpr const wchar_t* kLongText = L"应用、批量、设备管理、窗口大小与刷新，都集中在设备区顶部。";

class TextForm : public ui::WindowImplBase {
 public:
  std::wstring GetSkinFolder() override { return L"test"; }
  std::wstring GetSkinFile() override { return L"form.xml"; }
  std::wstring GetWindowClassName() const override { return L"TextForm"; }
};

class TextFitTest : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    form_ = new TextForm();
    form_->Create(nullptr, L"TextForm", WS_POPUP, 0, {0, 0, 300, 300});
    form_->ShowWindow();
  }
  void TearDown() override {
    // Asked by handle, because form_ may point to a form already gone if its window closed during
    // the test.
    if (ui::Window::FromHWND(hwnd_)) form_->DestroyWindow();
    KitTest::TearDown();
  }
  // Lays the labels out top to bottom, each at its fixed size.
  void Put(std::initializer_list<ui::Control*> controls) {
    auto* root = new ui::VBox();
    for (ui::Control* c : controls) root->Add(c);
    // The controls go to the root and the root to the form, so tests make controls with new and do
    // not delete them.
    form_->AttachDialog(root);
    form_->ArrangeAll();
    hwnd_ = form_->GetHWND();
  }
  // Both sides are fixed, so whether the text is cut depends on the text and on the single-line
  // setting, not on the layout.
  static ui::Label* MakeLabel(const std::wstring& text, int width, int height, bool single) {
    auto* label = new ui::Label();
    label->SetText(text);
    label->SetFixedWidth(width);
    label->SetFixedHeight(height);
    label->SetSingleLine(single);
    return label;
  }

  TextForm* form_ = nullptr;
  HWND hwnd_ = nullptr;
};

// Rows of the image that hold any dark pixel.
int InkRows(cairo_surface_t* surface) {
  // Cairo may hold back drawing, so it must be flushed before the pixels are read directly.
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int rows = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The fourth byte of a pixel is its alpha on a little-endian machine. The surface starts
      // transparent and the text is black, so only alpha tells ink from background. One such pixel
      // is enough, and the break keeps a row from counting twice.
      if (data[y * stride + x * 4 + 3] > 128) {
        ++rows;
        break;
      }
    }
  }
  return rows;
}

TEST_F(TextFitTest, WrappedTextWithEllipsisKeepsItsLines) {
  // A multi-line label keeps the default end ellipsis: its text must still wrap, and only text
  // beyond the box's height is ellipsised.
  const unsigned style = ui::DT_LEFT | ui::DT_TOP | ui::DT_WORDBREAK | ui::DT_END_ELLIPSIS;
  const int line = ui::MeasureText(L"应", L"system_14", ui::DT_SINGLELINE, 0).cy;
  struct Case {
    int height;
    int min_lines;
    int max_lines;
  } cases[] = {{line * 4, 2, 4}, {line * 2, 2, 2}};
  for (const Case& c : cases) {
    // A new surface for each case, so no ink is left from the one before. It is taller than the
    // boxes, so text running out below would be counted.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 160, 200);
    cairo_t* cr = cairo_create(surface);
    ui::CreateRenderContext(cr)->DrawText(kLongText, {0, 0, 160, c.height}, 0xFF000000, L"system_14", style);
    const int rows = InkRows(surface);
    EXPECT_GT(rows, line * (c.min_lines - 1)) << "box of " << c.height;
    EXPECT_LE(rows, line * c.max_lines) << "box of " << c.height;
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  // Measuring a multi-line label counts all its lines.
  EXPECT_GT(ui::MeasureText(kLongText, L"system_14", style, 160).cy, line * 2);
}

// Beginning the text set-up once more, after text was measured, changes no measure.
TEST_F(TextFitTest, TextSetUpBegunAgainMeasuresTextAsBefore) {
  const ui::UiSize before = ui::MeasureText(kLongText, L"", ui::DT_SINGLELINE, 0);
  ui::BeginTextSetup();
  ui::BeginTextSetup();
  EXPECT_EQ(ui::MeasureText(kLongText, L"", ui::DT_SINGLELINE, 0), before);
  // Without this, two empty measures would also pass as equal.
  EXPECT_GT(before.cx, 0);
}

TEST_F(TextFitTest, CutLabelShowsItsTextAsTooltip) {
  ui::Label* cut = MakeLabel(kLongText, 120, 24, true);
  ui::Label* fits = MakeLabel(L"短", 120, 24, true);
  ui::Label* wrapped = MakeLabel(kLongText, 120, 24, false);
  ui::Label* own = MakeLabel(kLongText, 120, 24, true);
  own->SetToolTipText(L"自己的提示");
  Put({cut, fits, wrapped, own});
  // Moves first to the far corner, clear of the four labels, so that the second move enters the
  // control afresh and the tooltip read belongs to it.
  auto hover = [&](ui::Control* c) {
    ui::headless::MouseMove(form_, {290, 290});
    ui::UiRect rc = c->GetPos();
    ui::headless::MouseMove(form_, {rc.left + 4, rc.top + 4});
    return ui::headless::Native(form_)->GetToolTip();
  };
  EXPECT_TRUE(cut->IsTextCut());
  EXPECT_EQ(hover(cut), kLongText);
  EXPECT_FALSE(fits->IsTextCut());
  EXPECT_EQ(hover(fits), L"");
  EXPECT_TRUE(wrapped->IsTextCut()) << "wrapped lines beyond its height";
  EXPECT_EQ(hover(wrapped), kLongText);
  EXPECT_EQ(hover(own), L"自己的提示");
  // Once the text fits, the tooltip it gave itself goes.
  cut->SetText(L"短");
  EXPECT_EQ(hover(cut), L"");
}

TEST_F(TextFitTest, ToastIsAsWideAsItsText) {
  // The toast needs an owner window; Put lays that out and stores the handle TearDown looks for.
  Put({new ui::Control()});
  for (const wchar_t* text : {L"云机ID已复制到剪切板", L"已复制", kLongText}) {
    nim_comp::Toast* toast = nim_comp::Toast::ShowToast(text, 60000, form_->GetHWND());
    ASSERT_NE(toast, nullptr);
    auto* label = dynamic_cast<ui::Label*>(toast->FindControl(L"toast_text"));
    ASSERT_NE(label, nullptr);
    // The label's width and whether its text is cut are read only after this layout.
    toast->ArrangeAll();
    EXPECT_FALSE(label->IsTextCut()) << ui::WideToUtf8(text) << " in " << label->GetPos().GetWidth();
    // The width follows the text only up to this limit, which grows with the DPI scale.
    EXPECT_LE(toast->GetPos().GetWidth(), ui::ScaleByDpi(480));
    toast->DestroyWindow();
  }
}

TEST_F(TextFitTest, CtrlASelectsTheWholeEdit) {
  auto* edit = new ui::RichEdit();
  edit->SetFixedHeight(28);
  Put({edit});
  // TypeText is given the form, not the edit, so the click must first put the focus in the edit.
  ui::headless::Click(edit);
  ui::headless::TypeText(form_, L"12");
  // Character 1 is what Ctrl+A produces.
  ui::headless::TypeText(form_, L"\x01");
  EXPECT_EQ(edit->GetSelText(), L"12");
  // Typing over the selection replaces it all. Had nothing been selected, the new character would
  // have joined "12" instead.
  ui::headless::TypeText(form_, L"2");
  EXPECT_EQ(edit->GetText(), L"2");
}

}  // namespace
