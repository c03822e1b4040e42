// Fonts and characters prepared ahead on the kit's own thread, once the text set-up has begun:
// each once, and text in them measured and drawn as Pango measures and draws it in a font map
// that nothing prepared.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "kit_fixture.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/render.h"
#include "tests/support/deadline.h"

namespace {

using namespace std::chrono_literals;

class PreparedTextTest : public KitTest {
 protected:
  // Until the kit's thread has prepared that many fonts and characters in all.
  static bool PreparedReach(std::uint64_t fonts, std::uint64_t chars) {
    const auto deadline = test_support::deadlineIn(10s);
    while (ui::FontsPreparedAhead() < fonts || ui::CharactersPreparedAhead() < chars) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

TEST_F(PreparedTextTest, EachFontAndCharacterIsPreparedOnceAfterTheSetUpHasBegun) {
  // A font that differs only by its underline finds the same fonts.
  ui::GlobalManager::AddFont({L"underlined_14", L"WenQuanYi Micro Hei", 14, false, false, true});
  auto* label = new ui::Label();
  label->SetFont(L"system_bold_16");
  label->SetText(L"云机");
  ui::PrepareText(L"云机", L"system_14");
  EXPECT_EQ(ui::FontsPreparedAhead(), 0u) << "prepared before the set-up began";
  EXPECT_EQ(ui::CharactersPreparedAhead(), 0u);

  ui::BeginTextSetup();  // the default font, system_14
  label->SetFont(L"system_14");
  label->SetFont(L"underlined_14");
  label->SetFont(L"system_bold_16");
  label->SetText(L"云机 1 云");  // 云, 机 and 1 in bold 16
  label->SetText(L"机1");
  ui::PrepareText(L"云", L"underlined_14");  // 云 in 14
  // The characters are prepared in the order asked, after the fonts: once the last is, any
  // second preparation asked before it would have been counted.
  ui::PrepareText(L"甲", L"system_14");
  // 云 and 机 in 14 (the label's text as it took that font), 云, 机 and 1 in bold 16, and 甲.
  ASSERT_TRUE(PreparedReach(2, 6));
  EXPECT_EQ(ui::FontsPreparedAhead(), 2u);
  EXPECT_EQ(ui::CharactersPreparedAhead(), 6u);

  // At another scale a font takes another size, and is prepared again.
  ui::DpiManager::GetInstance()->SetScale(150);
  label->SetFont(L"system_14");  // with 机 and 1
  ui::PrepareText(L"云", L"system_14");
  ui::DpiManager::GetInstance()->SetScale(100);
  ASSERT_TRUE(PreparedReach(3, 9));
  EXPECT_EQ(ui::FontsPreparedAhead(), 3u);
  EXPECT_EQ(ui::CharactersPreparedAhead(), 9u);
  delete label;
}

// What the kit measures and draws, against Pango with a font map of its own and the kit's font
// options, for single-line text at the top left of its box.
struct Drawn {
  ui::UiSize size;
  std::string pixels;  // B,G,R,A rows of a 240x40 surface
};

Drawn DrawnBy(const std::function<void(cairo_t*)>& draw) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 240, 40);
  cairo_t* cr = cairo_create(surface);
  draw(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  Drawn drawn;
  const int bytes = cairo_image_surface_get_stride(surface) * cairo_image_surface_get_height(surface);
  drawn.pixels.assign(reinterpret_cast<const char*>(cairo_image_surface_get_data(surface)), bytes);
  cairo_surface_destroy(surface);
  return drawn;
}

Drawn ByPango(const std::wstring& text, int px, bool bold) {
  static PangoFontMap* map = pango_cairo_font_map_new();
  PangoContext* context = pango_font_map_create_context(map);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  PangoLayout* layout = pango_layout_new(context);
  const std::string utf8 = ui::WideToUtf8(text);
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  PangoFontDescription* desc = pango_font_description_from_string("WenQuanYi Micro Hei,WenQuanYi Micro Hei");
  pango_font_description_set_absolute_size(desc, px * PANGO_SCALE);
  if (bold) pango_font_description_set_weight(desc, PANGO_WEIGHT_BOLD);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  Drawn drawn = DrawnBy([&](cairo_t* cr) {
    cairo_set_source_rgba(cr, 0x20 / 255.0, 0x40 / 255.0, 0x60 / 255.0, 1);
    cairo_move_to(cr, 2, 3);
    pango_cairo_show_layout(cr, layout);
  });
  pango_layout_get_pixel_size(layout, &drawn.size.cx, &drawn.size.cy);
  g_object_unref(layout);
  g_object_unref(context);
  return drawn;
}

TEST_F(PreparedTextTest, TextInPreparedFontsMeasuresAndDrawsAsInFontsNeverPrepared) {
  const struct {
    const wchar_t* font;
    int px;
    bool bold;
    const wchar_t* text;
  } cases[] = {
      {L"system_14", 14, false, L"云机1(1) 运行中"},
      {L"system_bold_16", 16, true, L"设备 Ab…"},
  };
  ui::BeginTextSetup();
  std::uint64_t chars = 0;
  for (const auto& c : cases) {
    ui::PrepareFont(c.font);
    ui::PrepareText(c.text, c.font);
    for (const wchar_t* p = c.text; *p; ++p) chars += *p != L' ' && std::wcschr(c.text, *p) == p;
  }
  ASSERT_TRUE(PreparedReach(2, chars));
  for (const auto& c : cases) {
    const unsigned style = ui::DT_SINGLELINE | ui::DT_LEFT | ui::DT_TOP;
    Drawn kit = DrawnBy([&](cairo_t* cr) {
      ui::CreateRenderContext(cr)->DrawText(c.text, {2, 3, 238, 37}, 0xFF204060, c.font, style);
    });
    kit.size = ui::MeasureText(c.text, c.font, style, 0);
    const Drawn pango = ByPango(c.text, c.px, c.bold);
    EXPECT_EQ(kit.size, pango.size) << ui::WideToUtf8(c.text);
    EXPECT_TRUE(kit.pixels == pango.pixels) << ui::WideToUtf8(c.text) << " drawn otherwise";
  }
}

}  // namespace
