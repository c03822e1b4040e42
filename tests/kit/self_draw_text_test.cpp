/*
 * Checks how a RichEdit told to draw its own text paints its selection band, its text and its
 * caret, judged by rendered pixels. The fixture opens a 300 by 100 window before each test and
 * keeps the edit found in it. A test first sets the edit up, then builds a Pixels, which renders
 * the window to a PNG and reads it back. Pixels is a snapshot, so later changes to the edit do not
 * show in it. Expected positions come from the edit's text area and from measuring in the edit's
 * own font.
 */
#include <cairo.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "kit_fixture.h"
#include "platform/kit/render.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/window_impl_base.h"

namespace {

class EditForm : public ui::WindowImplBase {
 public:
  std::wstring GetSkinFolder() override { return L"test"; }
  std::wstring GetSkinFile() override { return L"edit.xml"; }
  std::wstring GetWindowClassName() const override { return L"EditForm"; }
  // Left empty because the fixture's unique_ptr owns the form and frees it after DestroyWindow;
  // nothing may delete it here.
  void OnFinalMessage(HWND) override {}
};

constexpr std::uint32_t kBand = 0xFFFF0000;  // "qv_main_primary" of the test theme

// The rendered client area of a window.
class Pixels {
 public:
  explicit Pixels(ui::Window* window) {
    // ctest runs the cases side by side: each process paints into a file of its own.
    const std::string path = ::testing::TempDir() + "/self_draw_" + std::to_string(::getpid()) + ".png";
    // An ASSERT cannot stand in a constructor, so a failed render is only recorded and the load
    // below still runs.
    EXPECT_TRUE(ui::headless::RenderToPng(window, path));
    surface_ = cairo_image_surface_create_from_png(path.c_str());
  }
  ~Pixels() { cairo_surface_destroy(surface_); }
  std::uint32_t at(int x, int y) const {
    // The stride counts bytes, so the row is found on the byte pointer before the cast to 32-bit
    // pixels. Both x and y must lie inside the image.
    const auto* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    return reinterpret_cast<const std::uint32_t*>(row)[x];
  }
  // The rectangle holding every pixel of that colour; empty when there is none.
  ui::UiRect bounds(std::uint32_t color) const {
    // Starts inside out, so the first match sets all four sides. Right and bottom are exclusive: a
    // single match at 5,7 gives 5,7,6,8. A right side still at -1 means nothing matched.
    ui::UiRect r{1 << 20, 1 << 20, -1, -1};
    for (int y = 0; y < cairo_image_surface_get_height(surface_); ++y) {
      for (int x = 0; x < cairo_image_surface_get_width(surface_); ++x) {
        if (at(x, y) != color) continue;
        r.left = std::min(r.left, x);
        r.top = std::min(r.top, y);
        r.right = std::max(r.right, x + 1);
        r.bottom = std::max(r.bottom, y + 1);
      }
    }
    return r.right < 0 ? ui::UiRect() : r;
  }
  // Dark pixels (drawn text or caret) inside rc.
  int dark(const ui::UiRect& rc) const {
    int n = 0;
    for (int y = rc.top; y < rc.bottom; ++y) {
      for (int x = rc.left; x < rc.right; ++x) {
        const std::uint32_t p = at(x, y);
        // Adds 1 only when red, green and blue are all below half. The pure red band fails on its
        // red channel, so text over it is counted and the band is not.
        n += ((p >> 16) & 0xFF) < 0x80 && ((p >> 8) & 0xFF) < 0x80 && (p & 0xFF) < 0x80;
      }
    }
    return n;
  }

 private:
  cairo_surface_t* surface_;
};

class SelfDrawTextTest : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    form_ = std::make_unique<EditForm>();
    form_->Create(nullptr, L"EditForm", WS_POPUP, 0, {0, 0, 300, 100});
    form_->ShowWindow();
    edit_ = dynamic_cast<ui::RichEdit*>(form_->FindControl(L"edit"));
    ASSERT_NE(edit_, nullptr);
    edit_->SetSelfDrawText(true);
    form_->ArrangeAll();
  }
  void TearDown() override {
    form_->DestroyWindow();
    form_.reset();
    KitTest::TearDown();
  }
  // The edit's text area: its rectangle less the text padding.
  ui::UiRect area() const {
    ui::UiRect rc = edit_->GetPos();
    rc.Deflate(edit_->GetTextPadding());
    return rc;
  }
  int width(const std::wstring& text) const {
    return text.empty() ? 0 : ui::MeasureText(text, edit_->GetFont(), ui::DT_SINGLELINE, 0).cx;
  }
  // Measured on Chinese text, yet expected as the band's height over "abc" too.
  int lineHeight() const { return ui::MeasureText(L"测试", edit_->GetFont(), ui::DT_SINGLELINE, 0).cy; }

  std::unique_ptr<EditForm> form_;
  ui::RichEdit* edit_ = nullptr;
};

TEST_F(SelfDrawTextTest, TheBandLiesExactlyOverTheSelectedTextInEachAlignment) {
  // An end of -1 selects to the end of the text. The expected band below always ends at the text's
  // full width, so each case must select up to the last character.
  const struct {
    const wchar_t* align;
    long start;
    long end;
    bool password;
  } cases[] = {
      {L"center", 0, -1, false}, {L"right", 0, -1, false}, {L"left", 0, -1, false},
      {L"center", 1, 100, false},  // past the end: stops at the text's end
      {L"left", 1, 3, true},        // masked text measures as "*"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.align << " " << c.start << ".." << c.end << (c.password ? " password" : ""));
    edit_->SetAttribute(L"align", c.align);
    edit_->SetPassword(c.password);
    edit_->SetText(L"abc");
    edit_->SetSel(c.start, c.end);
    const std::wstring shown = c.password ? L"***" : L"abc";
    const ui::UiRect a = area();
    const int total = width(shown);
    // With an area from 10 to 290 and text 30 wide, centred text starts at 10 + (280 - 30) / 2 =
    // 135 and right-aligned text at 260.
    int x0 = a.left;
    if (std::wstring(c.align) == L"center") x0 = a.left + (a.GetWidth() - total) / 2;
    if (std::wstring(c.align) == L"right") x0 = a.right - total;
    const int lo = width(shown.substr(0, static_cast<std::size_t>(c.start)));
    const ui::UiRect expected{x0 + lo, a.top, x0 + total, std::min(a.bottom, a.top + lineHeight())};

    Pixels pixels(form_.get());
    const ui::UiRect band = pixels.bounds(kBand);
    EXPECT_EQ(band, expected);
    EXPECT_GT(pixels.dark(a), 0) << "the text is drawn over the band";
  }
  edit_->SetPassword(false);
}

TEST_F(SelfDrawTextTest, MultiLineDrawsItsTextWithoutABand) {
  edit_->SetMultiLine(true);
  edit_->SetText(L"abc");
  edit_->SetSelAll();
  Pixels pixels(form_.get());
  EXPECT_TRUE(pixels.bounds(kBand).IsRectEmpty());
  EXPECT_GT(pixels.dark(area()), 0);
}

TEST_F(SelfDrawTextTest, AnEmptyEditsCaretStandsAtItsAlignmentsStart) {
  edit_->SetFocus();
  for (const wchar_t* align : {L"left", L"center", L"right"}) {
    SCOPED_TRACE(align);
    edit_->SetAttribute(L"align", align);
    edit_->SetText(L"");
    const ui::UiRect a = area();
    int x = a.left;
    if (std::wstring(align) == L"center") x = a.left + a.GetWidth() / 2;
    if (std::wstring(align) == L"right") x = a.right;
    Pixels pixels(form_.get());
    const ui::UiRect whole = edit_->GetPos();
    // With no text, the caret is the only dark thing expected. The three counts split the edit
    // into the caret's column, what lies left of it and what lies right. Aligned right, x is the
    // first column past the text area, which is why the whole edit is searched.
    EXPECT_GT(pixels.dark({x, whole.top, x + 1, whole.bottom}), 0);
    EXPECT_EQ(pixels.dark({whole.left, whole.top, x, whole.bottom}), 0);
    EXPECT_EQ(pixels.dark({x + 1, whole.top, whole.right, whole.bottom}), 0);
  }
}

}  // namespace
