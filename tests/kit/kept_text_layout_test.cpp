// A label keeps its text laid out between paints: painting it again unchanged lays nothing out,
// and a change of text, width, wrapping, font or scale paints exactly what a new label with that
// text, width, wrapping, font or scale paints.
#include <cairo.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "kit_fixture.h"
#include "platform/kit/box.h"
#include "platform/kit/label.h"
#include "platform/kit/render.h"
#include "platform/kit/window_impl_base.h"

namespace {

// Size of both the window and the surface it is painted on, so the pixels compared cover the whole
// window.
constexpr int kWidth = 300;
constexpr int kHeight = 80;

class LabelForm : public ui::WindowImplBase {
 public:
  std::wstring GetSkinFolder() override { return L"test"; }
  std::wstring GetSkinFile() override { return L"form.xml"; }
  std::wstring GetWindowClassName() const override { return L"LabelForm"; }
};

// How the label is set up: the kept one is changed to it, a fresh one is made with it.
struct LabelLook {
  // These defaults are the starting look. Each case below changes some of them or the scale, so
  // the changed and the new label differ only in their history.
  std::wstring text = L"设备名称 A-001 备用线路";
  int width = 220;
  int height = 30;
  bool single = true;
  std::wstring font = L"system_14";
};

// Windows stay open until the test ends, so the kept label is still alive while a new one is made
// to compare it with.
class KeptTextLayoutTest : public KitTest {
 protected:
  void TearDown() override {
    for (LabelForm* form : forms_) form->DestroyWindow();
    KitTest::TearDown();
  }

  // A white window holding one label at its top left.
  ui::Label* Show(const LabelLook& look) {
    auto* form = new LabelForm();
    form->Create(nullptr, L"LabelForm", WS_POPUP, 0, {0, 0, kWidth, kHeight});
    form->ShowWindow();
    forms_.push_back(form);
    auto* root = new ui::VBox();
    root->SetBkColor(L"#FFFFFFFF");
    auto* label = new ui::Label();
    label->SetStateTextColor(ui::kControlStateNormal, L"#FF000000");
    root->Add(label);
    form->AttachDialog(root);
    // Must follow AttachDialog, because Apply reaches the window through the label.
    Apply(label, look);
    return label;
  }

  // The kept and the new label both get their look through the same calls.
  static void Apply(ui::Label* label, const LabelLook& look) {
    label->SetText(look.text);
    label->SetFixedWidth(look.width, true, false);
    label->SetFixedHeight(look.height, false);
    label->SetSingleLine(look.single);
    label->SetFont(look.font);
    // Arranges at once, so the next paint uses the new size.
    label->GetWindow()->ArrangeAll();
  }

  // What the label's window shows, painted whole.
  static std::vector<std::uint32_t> Pixels(ui::Label* label) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    const ui::UiRect all{0, 0, kWidth, kHeight};
    // Passes a single rectangle that covers the window.
    label->GetWindow()->PaintRects(cr, {&all, 1});
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    std::vector<std::uint32_t> pixels;
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Copies row by row, because the stride is in bytes and cairo may make it longer than the
    // pixels of a row.
    for (int y = 0; y < kHeight; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      pixels.insert(pixels.end(), row, row + kWidth);
    }
    cairo_surface_destroy(surface);
    return pixels;
  }

  std::vector<LabelForm*> forms_;
};

TEST_F(KeptTextLayoutTest, AnUnchangedLabelIsPaintedAgainWithoutLayingItsTextOut) {
  ui::Label* label = Show({});
  const std::vector<std::uint32_t> first = Pixels(label);
  // Read after the first paint, so the layout which that paint needed is not counted against the
  // later ones.
  const std::uint64_t made = ui::TextLayoutsMade();
  for (int paint = 0; paint < 5; ++paint) EXPECT_TRUE(Pixels(label) == first) << "paint " << paint;
  EXPECT_EQ(ui::TextLayoutsMade(), made);
}

TEST_F(KeptTextLayoutTest, AChangedLabelPaintsWhatANewLabelWithItsChangePaints) {
  struct Case {
    const char* change;
    std::function<void(LabelLook&)> apply;
    int scale = 100;
  } cases[] = {
      {"text", [](LabelLook& l) { l.text = L"运行中 B-002"; }},
      {"narrower, ellipsised", [](LabelLook& l) { l.width = 90; }},
      {"wrapped", [](LabelLook& l) { l.width = 90; l.height = 60; l.single = false; }},
      {"font", [](LabelLook& l) { l.font = L"system_bold_16"; }},
      {"scale", [](LabelLook&) {}, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // Each kept label is laid out at 100 percent first, whatever scale the case before it left.
    ui::DpiManager::GetInstance()->SetScale(100);
    ui::Label* kept = Show({});
    const std::vector<std::uint32_t> before = Pixels(kept);

    LabelLook changed;
    c.apply(changed);
    ui::DpiManager::GetInstance()->SetScale(c.scale);
    // Read after the kept label's first paint and before the change, so only layouts made by
    // applying or painting the change can raise the count.
    const std::uint64_t made = ui::TextLayoutsMade();
    Apply(kept, changed);
    const std::vector<std::uint32_t> after = Pixels(kept);
    EXPECT_GT(ui::TextLayoutsMade(), made) << "the change was painted from the old layout";
    EXPECT_TRUE(after != before) << "the change does not show, so it cannot tell a kept layout from a new one";
    // The new label is made while the case's scale still holds, and after the count was checked,
    // so its own layout cannot make that check pass.
    EXPECT_TRUE(after == Pixels(Show(changed))) << "the changed label paints otherwise than a new one";
  }
  // The scale is shared by the process, and the last case leaves it at 150.
  ui::DpiManager::GetInstance()->SetScale(100);
}

}  // namespace
