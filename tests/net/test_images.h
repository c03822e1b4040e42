#pragma once
// Small pictures made on the spot for the download and screenshot tests.
#include <cairo.h>

#include <cstdint>
#include <string>

namespace net_test {

// A PNG of w x h filled with one grey level (0 black .. 1 white), or with an opaque logo shape.
inline std::string pngOf(int w, int h, double grey, double alpha = 1.0) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, grey, grey, grey, alpha);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string bytes;
  cairo_surface_write_to_png_stream(
      s,
      [](void* out, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &bytes);
  cairo_surface_destroy(s);
  return bytes;
}

// Red channel (0..255) of one pixel of a PNG file; -1 when unreadable. size gets the picture's size.
inline int redAt(const std::string& file, int x, int y, int* width = nullptr, int* height = nullptr) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(file.c_str());
  int red = -1;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    if (width) *width = cairo_image_surface_get_width(s);
    if (height) *height = cairo_image_surface_get_height(s);
    const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    red = (reinterpret_cast<const uint32_t*>(row)[x] >> 16) & 0xFF;
  }
  cairo_surface_destroy(s);
  return red;
}

}  // namespace net_test
