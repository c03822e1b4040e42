/*
 * Bitmaps are plain pixel blocks, and a DC is a small record that either points at a cairo context
 * or lends its selected bitmap. A blit takes the source DC's bitmap, wraps its bits in a cairo
 * surface once, and paints that through paintRegion onto the destination's context; PaintPixels
 * joins the same path with a surface made for one call. Bitmaps and DCs share one atomic count,
 * while the last error is kept per thread. A DC does not own its bitmap, so each is deleted
 * separately.
 */
#include "platform/win/gdi.h"

#include <cairo.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/kit/paint_surface.h"

namespace win {

struct GdiObject {
  int width = 0;
  int height = 0;
  bool bottomUp = false;
  std::uint8_t* bits = nullptr;  // width * height * 4 bytes from calloc
  // Made over bits at the first paint and kept: a bitmap refilled in place for every picture of
  // a stream is painted without a new surface each time. Its owner's lock guards it.
  cairo_surface_t* surface = nullptr;
};

struct GdiDc {
  cairo_t* cr = nullptr;  // null for a memory DC
  // Borrowed: deleting the bitmap does not clear this pointer, so the bitmap must live as long as
  // blits read from this DC.
  GdiObject* selected = nullptr;
  int stretchMode = 1;  // BLACKONWHITE, the Windows default
};

namespace {

std::atomic<unsigned> liveObjects{0};
thread_local std::uint32_t lastError = ERROR_SUCCESS;

GdiObject* newBitmap(int width, int height, bool bottomUp, bool zeroed = true) {
  // The product is taken in 64 bits so that it cannot wrap. The limit of 536870911 pixels keeps
  // the byte count, four times that, within an int32.
  if (width <= 0 || height <= 0 ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) >
          std::numeric_limits<std::int32_t>::max() / 4) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // calloc: large pictures come as fresh zero pages, not written until drawn into.
  const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
  // Unzeroed memory is for a caller that overwrites the whole block at once, as
  // CreateBitmapFromPixels does when it has pixels.
  auto* bits = static_cast<std::uint8_t*>(zeroed ? std::calloc(bytes, 1) : std::malloc(bytes));
  if (!bits) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* object = new GdiObject{width, height, bottomUp, bits};
  ++liveObjects;
  return object;
}

// Paints the source rectangle (sx, sy, sw, sh) of a picture surface, in picture rows top first,
// onto the destination rectangle.
void paintRegion(cairo_t* cr, cairo_surface_t* surface, int height, bool bottomUp, double x, double y, double w,
                 double h, double sx, double sy, double sw, double sh, cairo_filter_t filter) {
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return;
  cairo_matrix_t m;
  // User space to picture space, then picture rows to memory rows.
  const double xx = sw / w, yy = sh / h;
  // Bottom-up rows are mirrored: with height 100, y and sy 0, and h and sh both 100, destination y
  // 10 reads memory position 100 - 10 = 90.
  if (bottomUp) {
    cairo_matrix_init(&m, xx, 0, 0, -yy, sx - x * xx, height - (sy - y * yy));
  } else {
    cairo_matrix_init(&m, xx, 0, 0, yy, sx - x * xx, sy - y * yy);
  }
  cairo_save(cr);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_pattern_t* pattern = cairo_get_source(cr);
  // A pattern matrix leads from user space to the picture, the reverse of a drawing transform,
  // which is why the scale is source size over destination size.
  cairo_pattern_set_matrix(pattern, &m);
  cairo_pattern_set_filter(pattern, filter);
  // Samples past the border repeat the edge pixels, so filtering there does not mix in
  // transparency.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
  cairo_restore(cr);
}

bool blit(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int sw, int sh,
          cairo_filter_t filter) {
  // A memory DC has no context and cannot be a destination, and a source must have a bitmap
  // selected.
  if (!dest || !dest->cr || !source || !source->selected) return false;
  GdiObject* b = source->selected;
  if (!b->surface) b->surface = ui::CreatePixelSurface(b->bits, b->width, b->height, b->width * 4, false);
  if (!b->surface) return false;
  // The bits change behind cairo's back (a picture refilled in place).
  cairo_surface_mark_dirty(b->surface);
  paintRegion(dest->cr, b->surface, b->height, b->bottomUp, x, y, width, height, sx, sy, sw, sh, filter);
  return true;
}

}  // namespace

std::uint32_t GetLastError() { return lastError; }
void SetLastError(std::uint32_t code) { lastError = code; }

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, unsigned usage, void** bits, void*, std::uint32_t) {
  if (bits) *bits = nullptr;
  // The lowest int32 height is refused because its negation below would overflow.
  if (!info || usage != DIB_RGB_COLORS || info->bmiHeader.biPlanes != 1 || info->bmiHeader.biBitCount != 32 ||
      info->bmiHeader.biCompression != BI_RGB || info->bmiHeader.biHeight == std::numeric_limits<std::int32_t>::min()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::int32_t h = info->bmiHeader.biHeight;
  // The sign of the height becomes the row order: -480 gives 480 rows top-down, 480 gives 480 rows
  // bottom-up.
  GdiObject* object = newBitmap(info->bmiHeader.biWidth, h < 0 ? -h : h, h > 0);
  if (object && bits) *bits = object->bits;
  return object;
}

HBITMAP CreateBitmapFromPixels(int width, int height, const std::uint8_t* pixels, bool bottomUp) {
  GdiObject* object = newBitmap(width, height, false, pixels == nullptr);
  if (!object || !pixels) return object;
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  if (!bottomUp) {
    std::memcpy(object->bits, pixels, row * height);
  } else {
    // Target row y takes source row height - 1 - y: of three rows, target 0 copies source 2.
    for (int y = 0; y < height; ++y) std::memcpy(object->bits + row * y, pixels + row * (height - 1 - y), row);
  }
  return object;
}

bool DeleteObject(HGDIOBJ object) {
  if (!object) return false;
  // The surface refers to the bits, so it is released before they are freed.
  if (object->surface) cairo_surface_destroy(object->surface);
  std::free(object->bits);
  delete object;
  --liveObjects;
  return true;
}

// bmBits is the bitmap's own memory, not a copy: writes through it change the picture, and it ends
// with the bitmap. GetHBITMAP in the GDI+ layer blends in place this way.
int GetObject(HGDIOBJ object, int size, void* out) {
  if (!object || !out || size < static_cast<int>(sizeof(BITMAP))) return 0;
  auto* bm = static_cast<BITMAP*>(out);
  *bm = BITMAP{};
  bm->bmWidth = object->width;
  bm->bmHeight = object->height;
  bm->bmWidthBytes = object->width * 4;
  bm->bmPlanes = 1;
  bm->bmBitsPixel = 32;
  bm->bmBits = object->bits;
  return static_cast<int>(sizeof(BITMAP));
}

HDC CreateDCFromCairo(cairo_t* cr) {
  if (!cr) return nullptr;
  ++liveObjects;
  return new GdiDc{cr, nullptr, 1};
}

HDC CreateCompatibleDC(HDC) {
  ++liveObjects;
  return new GdiDc{};
}

bool DeleteDC(HDC hdc) {
  if (!hdc) return false;
  delete hdc;
  --liveObjects;
  return true;
}

cairo_t* CairoOfDC(HDC hdc) { return hdc ? hdc->cr : nullptr; }

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  if (!hdc) return nullptr;
  // A null object empties the DC, after which blits from it fail.
  HGDIOBJ previous = hdc->selected;
  hdc->selected = object;
  return previous;
}

int SetStretchBltMode(HDC hdc, int mode) {
  if (!hdc) return 0;
  int previous = hdc->stretchMode;
  hdc->stretchMode = mode;
  return previous;
}

bool BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, std::uint32_t) {
  // Equal sizes on both sides make the scale 1, so nearest sampling suffices. The raster operation
  // is ignored.
  return blit(dest, x, y, width, height, source, sx, sy, width, height, CAIRO_FILTER_NEAREST);
}

bool StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int sw, int sh,
                std::uint32_t) {
  if (!dest) return false;
  // The destination's mode decides, not the source's; a mode other than HALFTONE takes the nearest
  // pixel.
  return blit(dest, x, y, width, height, source, sx, sy, sw, sh,
              dest->stretchMode == HALFTONE ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
}

unsigned LiveGdiObjectCount() { return liveObjects.load(); }

void PaintPixels(cairo_t* cr, const std::uint8_t* pixels, int width, int height, bool bottomUp, bool alpha,
                 double x, double y, double destWidth, double destHeight, bool smooth) {
  if (!cr || !pixels || width <= 0 || height <= 0) return;
  // The cast only meets the parameter type: the surface serves as a paint source here and is not
  // drawn into.
  cairo_surface_t* surface =
      ui::CreatePixelSurface(const_cast<std::uint8_t*>(pixels), width, height, width * 4, alpha);
  if (!surface) return;
  paintRegion(cr, surface, height, bottomUp, x, y, destWidth, destHeight, 0, 0, width, height,
              smooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
  cairo_surface_destroy(surface);
}

}  // namespace win
