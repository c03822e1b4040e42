// A menu's relative pictures are looked up beside its skin, as in a window of that skin folder,
// so a menu skin can name the icons of its folder as "../<folder>/<file>".
#include <cairo.h>

#include <cstdint>
#include <string>

#include "kit_fixture.h"
#include "platform/kit/components/menu_wnd.h"

namespace {

using MenuImagesTest = KitTest;

uint32_t PixelAt(cairo_surface_t* surface, int x, int y) {
  const unsigned char* data = cairo_image_surface_get_data(surface);
  return *reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(surface) + x * 4);
}

TEST_F(MenuImagesTest, IconNamedThroughTheSkinsFolderIsDrawn) {
  auto* menu = new nim_comp::CMenuWnd();
  ASSERT_TRUE(menu->Init(L"test/icon_menu.xml", L"xml", {0, 0}));
  const std::string out = ::testing::TempDir() + "/icon_menu.png";
  ASSERT_TRUE(ui::headless::RenderToPng(menu, out));
  const ui::UiRect icon = menu->FindControl(L"row_icon")->GetPos();
  menu->DestroyWindow();

  EXPECT_FALSE(Logged("image not found"));
  cairo_surface_t* shown = cairo_image_surface_create_from_png(out.c_str());
  cairo_surface_t* picture = cairo_image_surface_create_from_png((ResRoot() + "themes/default/test/green.png").c_str());
  ASSERT_EQ(cairo_surface_status(shown), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_surface_status(picture), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(PixelAt(shown, (icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2), PixelAt(picture, 5, 5));
  cairo_surface_destroy(shown);
  cairo_surface_destroy(picture);
}

}  // namespace
