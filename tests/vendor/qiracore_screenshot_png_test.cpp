// A phone's screenshot PNG is decoded only when the size it declares is one a phone could have.
#include <gtest/gtest.h>

#include <cairo.h>

#include <string>

#include "platform/vendor/qiracore/phone_client_impl.h"

namespace {

// Builds small PNG files in memory with cairo, rewrites the size in their headers, and checks that
// pngSizeAllowed and framePng refuse the same ones. An untouched file is then decoded in full to
// pin the byte order of the pixels. smallPng supplies real files, and declaring changes only what
// such a file says about itself.
std::string smallPng(int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  return png;
}

// The same file with another size in its header.
std::string declaring(std::string png, std::uint32_t width, std::uint32_t height) {
  // Both numbers are stored high byte first, width at offset 16 and height at 20, so 1440 (0x5A0)
  // becomes 00 00 05 A0.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
  }
  return png;
}

TEST(QiracoreScreenshotPng, DeclaredSizeIsCheckedBeforeDecoding) {
  const std::string png = smallPng(36, 64);
  struct Case {
    const char* name;
    std::string bytes;
    bool allowed;
  };
  // 8192 is accepted as a side and 8193 is not. The area counts too: 8192 x 2048 passes, while
  // 8192 x 8192 fails with both sides in range.
  const Case cases[] = {
      {"a phone's screen", declaring(png, 1440, 3200), true},
      {"the largest side", declaring(png, 8192, 2048), true},
      {"the largest declarable", declaring(png, 32767, 32767), false},
      {"a side too long", declaring(png, 8193, 16), false},
      {"too many pixels", declaring(png, 8192, 8192), false},
      {"no width", declaring(png, 0, 64), false},
      {"no height", declaring(png, 36, 0), false},
      {"cut inside the header", png.substr(0, 20), false},
      {"not a PNG", "GIF89a" + png.substr(6), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qiracore::pngSizeAllowed(c.bytes), c.allowed) << c.name;
    // Only refused sizes are decoded here, because an accepted one still holds the pixels of a 36
    // x 64 picture.
    if (!c.allowed) EXPECT_EQ(qiracore::framePng(c.bytes), nullptr) << c.name;
  }
}

TEST(QiracoreScreenshotPng, PhoneScreenshotDecodesAsBgra) {
  auto frame = qiracore::framePng(smallPng(36, 64));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, 36);
  EXPECT_EQ(frame->height, 64);
  // Opaque red as B, G, R, A.
  EXPECT_EQ(frame->data[0], 0);
  EXPECT_EQ(frame->data[1], 0);
  EXPECT_EQ(frame->data[2], 255);
  EXPECT_EQ(frame->data[3], 255);
}

}  // namespace
