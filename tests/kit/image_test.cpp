// The pictures of a window are decoded ahead on the kit's thread as their controls join it,
// only those shown, and then look as if decoded where painted. A picture drawn at another size
// is scaled once and then drawn as scaling it each time would draw it.
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <thread>

#include "kit_fixture.h"
#include "platform/kit/box.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/image.h"
#include "platform/kit/image_prefetch.h"
#include "platform/kit/render.h"
#include "platform/kit/window.h"
#include "tests/support/deadline.h"

namespace {

using ImageTest = KitTest;

uint32_t PixelOf(cairo_surface_t* surface, int x, int y) {
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  return *reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(surface) + x * 4);
}

ui::Control* pictured(const wchar_t* name, const wchar_t* image, int top) {
  auto* control = new ui::Control;
  control->SetName(name);
  control->SetFloat(true);
  control->SetFloatPos({10, top, 40, top + 30}, false);
  control->SetFixedWidth(30, true, false);
  control->SetFixedHeight(30, false);
  control->SetBkImage(image);
  return control;
}

TEST_F(ImageTest, AWindowsShownPicturesAreDecodedAheadAndPaintAsDecodedInPlace) {
  const std::uint64_t before = ui::ImagesDecodedAhead();
  ui::Window window;
  window.Create(nullptr, L"Pictures", WS_POPUP, 0, {0, 0, 200, 200});
  window.SetSkinFolder(L"test");
  auto* root = new ui::Box;
  root->SetBkColor(L"#FFFFFFFF");
  // The hidden page comes first: were its picture asked for, the thread would decode it first.
  auto* hidden = new ui::Box;
  hidden->SetVisible(false);
  hidden->Add(pictured(L"hidden", L"../test/dot.svg", 150));
  root->Add(hidden);
  root->Add(pictured(L"svg", L"dot.svg", 10));
  root->Add(pictured(L"png", L"green.png", 50));
  root->Add(pictured(L"missing", L"no_such_picture.png", 90));
  window.AttachDialog(root);

  // Three asked: two found, one not.
  const auto deadline = test_support::deadlineIn(std::chrono::seconds(10));
  while (ui::ImagesDecodedAhead() - before < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(ui::ImagesDecodedAhead() - before, 3u);

  const std::string out = ::testing::TempDir() + "/pictures.png";
  ASSERT_TRUE(ui::headless::RenderToPng(&window, out));
  EXPECT_EQ(ui::ImagesDecodedAhead() - before, 3u) << "the hidden page's picture was decoded ahead";
  EXPECT_TRUE(Logged("no_such_picture.png"));
  cairo_surface_t* shown = cairo_image_surface_create_from_png(out.c_str());
  ASSERT_EQ(cairo_surface_status(shown), CAIRO_STATUS_SUCCESS);
  // Drawn again from pictures decoded here, as before any decoding ahead.
  auto svg = ui::LoadImageFile(ResRoot() + "themes/default/test/dot.svg");
  auto png = ui::LoadImageFile(ResRoot() + "themes/default/test/green.png");
  ASSERT_TRUE(svg && png);
  cairo_surface_t* expected = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 200);
  cairo_t* cr = cairo_create(expected);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  {
    auto render = ui::CreateRenderContext(cr);
    render->DrawImage(*svg, {10, 10, 40, 40}, {0, 0, svg->GetWidth(), svg->GetHeight()}, {}, 255);
    render->DrawImage(*png, {10, 50, 40, 80}, {0, 0, png->GetWidth(), png->GetHeight()}, {}, 255);
  }
  cairo_destroy(cr);
  for (const ui::UiPoint& p : {ui::UiPoint{25, 25}, ui::UiPoint{12, 12}, ui::UiPoint{25, 65}, ui::UiPoint{25, 105}}) {
    EXPECT_EQ(PixelOf(shown, p.x, p.y), PixelOf(expected, p.x, p.y)) << "at " << p.x << "," << p.y;
  }
  cairo_surface_destroy(expected);
  cairo_surface_destroy(shown);

  // Shown later, the hidden page's picture is decoded where it is painted.
  hidden->SetVisible(true);
  ASSERT_TRUE(ui::headless::RenderToPng(&window, out));
  EXPECT_EQ(ui::ImagesDecodedAhead() - before, 3u);
  EXPECT_NE(window.FindControl(L"hidden"), nullptr);
  window.DestroyWindow();
}

TEST_F(ImageTest, APictureScaledOnceDrawsAsScalingItEachTimeWould) {
  // A gradient, so that any difference in sampling shows.
  cairo_surface_t* source = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 180, 320);
  cairo_t* cr = cairo_create(source);
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 180, 320);
  cairo_pattern_add_color_stop_rgba(gradient, 0, 1, 0, 0, 1);
  cairo_pattern_add_color_stop_rgba(gradient, 0.5, 0, 1, 0, 0.5);
  cairo_pattern_add_color_stop_rgba(gradient, 1, 0, 0, 1, 1);
  cairo_set_source(cr, gradient);
  cairo_paint(cr);
  cairo_pattern_destroy(gradient);
  cairo_destroy(cr);
  ui::ImageInfo picture(cairo_surface_reference(source), 180, 320);

  struct Case {
    ui::UiRect dest;
    ui::UiRect src;
    int alpha;
  };
  const Case cases[] = {
      {{3, 5, 119, 177}, {0, 0, 180, 320}, 255},    // a card's size
      {{130, 5, 246, 177}, {0, 0, 180, 320}, 128},  // the same size again, elsewhere and faded
      {{3, 200, 93, 360}, {20, 40, 160, 300}, 255}, // part of it
      {{0, 0, 400, 700}, {0, 0, 180, 320}, 255},    // too large to keep: scaled in place
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      cairo_surface_t* drawn = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 700);
      cairo_surface_t* reference = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 700);
      cairo_t* a = cairo_create(drawn);
      ui::CreateRenderContext(a)->DrawImage(picture, c.dest, c.src, {}, c.alpha);
      cairo_destroy(a);
      cairo_t* b = cairo_create(reference);
      cairo_rectangle(b, c.dest.left, c.dest.top, c.dest.GetWidth(), c.dest.GetHeight());
      cairo_clip(b);
      cairo_translate(b, c.dest.left, c.dest.top);
      cairo_scale(b, double(c.dest.GetWidth()) / c.src.GetWidth(), double(c.dest.GetHeight()) / c.src.GetHeight());
      cairo_set_source_surface(b, source, -c.src.left, -c.src.top);
      cairo_pattern_set_filter(cairo_get_source(b), CAIRO_FILTER_GOOD);
      cairo_pattern_set_extend(cairo_get_source(b), CAIRO_EXTEND_PAD);
      cairo_paint_with_alpha(b, c.alpha / 255.0);
      cairo_destroy(b);
      // Scaled and then faded, a channel may round one step apart from both at once.
      int furthest = 0;
      for (int y = 0; y < 700; ++y) {
        for (int x = 0; x < 400; ++x) {
          const uint32_t p = PixelOf(drawn, x, y), q = PixelOf(reference, x, y);
          for (int shift = 0; shift < 32; shift += 8) {
            furthest = std::max(furthest, std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)));
          }
        }
      }
      EXPECT_LE(furthest, 1) << "round " << round << ", dest " << c.dest.left << "," << c.dest.top;
      cairo_surface_destroy(drawn);
      cairo_surface_destroy(reference);
    }
  }
  cairo_surface_destroy(source);
}

}  // namespace
