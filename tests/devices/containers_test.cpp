// The free layout of the key-mapping surface and the cached shadow box.
#include <cairo.h>

#include "devices/cached_shadow_vbox.h"
#include "devices/layout_containers.h"
#include "devices_fixture.h"
#include "keymap/key_base.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/render.h"

namespace devices_test {
namespace {

// Inside this fixture's tests the plain name means the fixture, so the layout is written
// ui::MyLayout.
class MyLayout : public DevicesTest {};

TEST_F(MyLayout, DraggedWidgetsKeepTheirPlace) {
  auto* surface = new ui::Box(new ui::MyLayout());
  root_->Add(surface);
  auto* dragged = new ui::KeyBase();
  dragged->SetFixedWidth(60);
  dragged->SetFixedHeight(40);
  auto* right = new ui::KeyBase();
  right->SetFixedWidth(50);
  right->SetFixedHeight(30);
  right->SetHorAlignType(ui::kHorAlignRight);
  auto* hidden = new ui::KeyBase();
  hidden->SetFixedWidth(500);
  hidden->SetFixedHeight(500);
  hidden->SetVisible(false);
  surface->Add(dragged);
  surface->Add(right);
  surface->Add(hidden);
  surface->SetPos({0, 0, 600, 400});
  dragged->SetPos({200, 120, 260, 160});
  // The flag is what exempts the widget from placement, so the position set just before must
  // survive both resizes below.
  dragged->setMoved(true);
  for (const ui::UiRect& size : {ui::UiRect{0, 0, 800, 500}, ui::UiRect{0, 0, 300, 200}}) {
    surface->SetPos(size);
    EXPECT_EQ(dragged->GetPos(), (ui::UiRect{200, 120, 260, 160}));
    EXPECT_EQ(right->GetPos().right, size.right);
  }
  // The result is the largest fixed size, not a sum or an extent: widths 60 and 50 give 60,
  // heights 40 and 30 give 40. The dragged widget's offset of 200, 120 adds nothing.
  const ui::UiSize needed = surface->GetLayout()->ArrangeChild(surface->items(), {0, 0, 800, 500});
  EXPECT_EQ(needed.cx, 60);  // the hidden widget is not placed and does not count
  EXPECT_EQ(needed.cy, 40);
}

// Paints a box's shadow into an in-memory image, so tests can compare the count of shadow
// renderings with the pixels that really appear.
class CachedShadowVBox : public DevicesTest {
 protected:
  void SetUp() override {
    DevicesTest::SetUp();
    box_ = new ui::CachedShadowVBox();
    root_->Add(box_);
    box_->SetBoxShadow(L"color='#80000000' blursize='10' blurradius='6'");
    box_->SetBorderRound({8, 8});
    box_->SetPos({50, 50, 250, 150});
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 600, 500);
    cr_ = cairo_create(surface_);
    render_ = ui::CreateRenderContext(cr_);
  }
  void TearDown() override {
    // The render context was made from cr_, so it goes before the context and surface it draws on.
    render_.reset();
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
    // The scale lives in a process-wide singleton and would otherwise carry over into later tests.
    ui::DpiManager::GetInstance()->SetScale(100);
    DevicesTest::TearDown();
  }
  // Alpha of the painted pixel.
  int alphaAt(int x, int y) {
    // Pending drawing must reach the image before its bytes are read.
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    // Rows are stride bytes apart and pixels 4 bytes wide; on a little-endian machine alpha is the
    // last byte of an ARGB32 pixel.
    return data[y * stride + x * 4 + 3];
  }
  ui::CachedShadowVBox* box_ = nullptr;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  std::unique_ptr<ui::IRenderContext> render_;
};

TEST_F(CachedShadowVBox, RendersOnceAndServesEverySize) {
  box_->PaintShadow(render_.get());
  EXPECT_EQ(box_->renderCount(), 1);
  // The box is 200 by 100, and the picture is 20 larger each way.
  EXPECT_EQ(box_->cachedSize(), (ui::UiSize{220, 120}));
  EXPECT_EQ(box_->sliceSize(), (ui::UiSize{26, 26}));
  EXPECT_GT(alphaAt(45, 100), 0);  // the shadow shows left of the box
  box_->SetPos({50, 50, 450, 350});
  box_->PaintShadow(render_.get());
  // Growing the box to 400 by 300 reuses the first picture; only the scale change below forces
  // another.
  EXPECT_EQ(box_->renderCount(), 1);
  EXPECT_GT(alphaAt(455, 300), 0);  // and right of the grown box, from the same picture
  ui::DpiManager::GetInstance()->SetScale(150);
  box_->PaintShadow(render_.get());
  EXPECT_EQ(box_->renderCount(), 2);
}

TEST_F(CachedShadowVBox, WithoutBlurOrOnANarrowDestinationTheKitPaints) {
  box_->SetBoxShadow(L"color='#80000000' blursize='0' blurradius='6'");
  box_->PaintShadow(render_.get());
  EXPECT_EQ(box_->renderCount(), 0);
  box_->SetBoxShadow(L"color='#80000000' blursize='10' blurradius='6'");
  ASSERT_TRUE(box_->buildShadowCache(0x80000000));
  // Two slices of 26 need 52 pixels, so a width of 51 is refused and 52 is the narrowest accepted.
  EXPECT_FALSE(box_->drawCachedShadow(render_.get(), {0, 0, 51, 200}));
  EXPECT_TRUE(box_->drawCachedShadow(render_.get(), {0, 0, 52, 200}));
  // The one rendering is the explicit build above; neither draw attempt adds to it.
  EXPECT_EQ(box_->renderCount(), 1);
  EXPECT_FALSE(box_->buildShadowCache(0));
}

}  // namespace
}  // namespace devices_test
