#pragma once
// The surfaces the kit paints through. Painting a stream of pictures must not allocate per
// picture: a window keeps one surface it paints its changed rectangles into, a bitmap keeps the
// surface over its pixels, and every surface made here is counted so that this can be checked.
// UI thread, except the counter, which any thread may read.
#include <cstdint>

#include "platform/kit/ui_types.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace ui {

// How many surfaces the kit has made for painting since the process started.
std::uint64_t PaintSurfacesCreated();

// An image surface over pixels the caller owns and keeps alive longer (B,G,R,A rows of
// stride bytes; alpha false ignores the fourth byte). Null when cairo refuses them.
cairo_surface_t* CreatePixelSurface(std::uint8_t* pixels, int width, int height, int stride, bool alpha);

// An ARGB32 surface kept for repeated painting, made again only when the size asked changes.
class KeptSurface {
 public:
  KeptSurface() = default;
  ~KeptSurface();
  KeptSurface(const KeptSurface&) = delete;
  KeptSurface& operator=(const KeptSurface&) = delete;

  // A surface of size (in target's user units) that paints fast onto target: on X, an image in
  // memory shared with the display server, so that showing it copies no pixels in this process.
  // Without a target, a plain image in memory. Null for an empty size.
  cairo_surface_t* Get(cairo_surface_t* target, UiSize size);
  // Whether the surface kept is of size: one made ahead for it need not be made.
  bool Holds(UiSize size) const { return surface_ && size_ == size; }
  // Keeps surface, made ahead of the paint that needs it (of size in user units, at its own
  // device scale), in place of the one kept; null keeps nothing. Takes the reference.
  void Adopt(cairo_surface_t* surface, UiSize size);
  void Reset();

 private:
  cairo_surface_t* surface_ = nullptr;
  UiSize size_;
  double scale_x_ = 1;
  double scale_y_ = 1;
};

}  // namespace ui
