/*
 * Makes cairo image surfaces and counts them. CreatePixelSurface wraps pixels the caller holds,
 * while KeptSurface owns one surface and hands it out again as long as size and device scale stay
 * the same. Adopt puts a ready surface in that place, and Reset frees it.
 */
#include "platform/kit/paint_surface.h"

#include <cairo.h>

#include <atomic>
#include <cmath>

namespace ui {
namespace {

// Relaxed order is enough, as no other data depends on the count. Failed attempts are counted too.
std::atomic<std::uint64_t> created{0};

}  // namespace

std::uint64_t PaintSurfacesCreated() { return created.load(std::memory_order_relaxed); }

cairo_surface_t* CreatePixelSurface(std::uint8_t* pixels, int width, int height, int stride, bool alpha) {
  if (!pixels || width <= 0 || height <= 0) return nullptr;
  // cairo does not copy the pixels, so the buffer must outlive the surface. The caller must
  // destroy the result.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      pixels, alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width, height, stride);
  created.fetch_add(1, std::memory_order_relaxed);
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) return surface;
  cairo_surface_destroy(surface);
  return nullptr;
}

KeptSurface::~KeptSurface() { Reset(); }

void KeptSurface::Reset() {
  if (surface_) cairo_surface_destroy(surface_);
  surface_ = nullptr;
  size_ = {};
}

// Takes over the surface in every case: one that is in error or has an empty size is destroyed
// here.
void KeptSurface::Adopt(cairo_surface_t* surface, UiSize size) {
  Reset();
  if (!surface) return;
  created.fetch_add(1, std::memory_order_relaxed);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS || size.cx <= 0 || size.cy <= 0) {
    cairo_surface_destroy(surface);
    return;
  }
  cairo_surface_get_device_scale(surface, &scale_x_, &scale_y_);
  surface_ = surface;
  size_ = size;
}

cairo_surface_t* KeptSurface::Get(cairo_surface_t* target, UiSize size) {
  if (size.cx <= 0 || size.cy <= 0) return nullptr;
  double sx = 1, sy = 1;
  if (target) cairo_surface_get_device_scale(target, &sx, &sy);
  // The old content is still there on reuse. Any mismatch frees the surface, so pointers from
  // earlier calls must not be kept.
  if (surface_ && size_ == size && sx == scale_x_ && sy == scale_y_) return surface_;
  Reset();
  // Rounded up to cover a partial last pixel: 101 at a scale of 1.25 is 126.25, so 127.
  const int w = static_cast<int>(std::ceil(size.cx * sx));
  const int h = static_cast<int>(std::ceil(size.cy * sy));
  cairo_surface_t* made = target ? cairo_surface_create_similar_image(target, CAIRO_FORMAT_ARGB32, w, h)
                                 : cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  created.fetch_add(1, std::memory_order_relaxed);
  // cairo reports failure through an error surface, not null. The holder stays empty and the next
  // call tries again.
  if (cairo_surface_status(made) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(made);
    return nullptr;
  }
  cairo_surface_set_device_scale(made, sx, sy);
  surface_ = made;
  size_ = size;
  scale_x_ = sx;
  scale_y_ = sy;
  return surface_;
}

}  // namespace ui
