/*
 * Keeps the books for painting ahead in three cairo regions: pending_ is still to paint, fresh_ is
 * painted and valid, asked_ is a copy of pending_ taken when a frame begins. Invalidated moves an
 * area into pending_, Next hands it out piece by piece, and Painted records it in fresh_. A frame
 * calls FrameBegins, then Stale for what it must paint itself, then FrameShown.
 */
#include "platform/kit/paint_ahead.h"

#include <cairo.h>

#include <algorithm>

namespace ui {
namespace {

cairo_rectangle_int_t ToCairo(const UiRect& r) { return {r.left, r.top, r.GetWidth(), r.GetHeight()}; }

UiRect FromCairo(const cairo_rectangle_int_t& c) { return {c.x, c.y, c.x + c.width, c.y + c.height}; }

// The extents enclose the whole region, so subtracting them leaves nothing and the region object
// can be reused.
void Empty(cairo_region_t* region) {
  cairo_rectangle_int_t all;
  cairo_region_get_extents(region, &all);
  cairo_region_subtract_rectangle(region, &all);
}

}  // namespace

PaintAhead::PaintAhead() : pending_(cairo_region_create()), fresh_(cairo_region_create()), asked_(cairo_region_create()) {}

PaintAhead::~PaintAhead() {
  cairo_region_destroy(pending_);
  cairo_region_destroy(fresh_);
  cairo_region_destroy(asked_);
}

void PaintAhead::Invalidated(const UiRect& rc) {
  if (rc.IsRectEmpty()) return;
  const cairo_rectangle_int_t c = ToCairo(rc);
  cairo_region_union_rectangle(pending_, &c);
  cairo_region_subtract_rectangle(fresh_, &c);
}

bool PaintAhead::Next(const UiRect& client, int pixels, UiRect* piece) {
  const cairo_rectangle_int_t inside = ToCairo(client);
  // Whatever lies outside client is dropped from pending_ for good, not kept for a later call.
  cairo_region_intersect_rectangle(pending_, &inside);
  if (cairo_region_is_empty(pending_)) return false;
  // The region's rectangles run from the top; what lies between two of them is not painted.
  cairo_rectangle_int_t first;
  cairo_region_get_rectangle(pending_, 0, &first);
  // A piece of that many pixels at most: a wide rectangle in bands, a control's own whole.
  if (pixels > 0 && first.width > 0) first.height = std::min(first.height, std::max(1, pixels / first.width));
  *piece = FromCairo(first);
  // Taken out here and not in Painted, so the next call moves on. A piece never reported as
  // painted is not fresh, and Stale still returns it.
  cairo_region_subtract_rectangle(pending_, &first);
  return true;
}

void PaintAhead::Painted(const UiRect& piece) {
  if (piece.IsRectEmpty()) return;
  const cairo_rectangle_int_t c = ToCairo(piece);
  cairo_region_union_rectangle(fresh_, &c);
}

bool PaintAhead::HasPending() const { return !cairo_region_is_empty(pending_); }

void PaintAhead::FrameBegins() {
  Empty(asked_);
  cairo_region_union(asked_, pending_);
}

std::vector<UiRect> PaintAhead::Stale(std::span<const UiRect> rects) const {
  cairo_region_t* stale = cairo_region_create();
  for (const UiRect& r : rects) {
    const cairo_rectangle_int_t c = ToCairo(r);
    // The union merges overlapping rectangles, so no part is returned twice and the count may
    // differ from the input.
    if (!r.IsRectEmpty()) cairo_region_union_rectangle(stale, &c);
  }
  cairo_region_subtract(stale, fresh_);
  std::vector<UiRect> out;
  const int n = cairo_region_num_rectangles(stale);
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t c;
    cairo_region_get_rectangle(stale, i, &c);
    out.push_back(FromCairo(c));
  }
  cairo_region_destroy(stale);
  return out;
}

void PaintAhead::FrameShown() {
  // Must run before asked_ is emptied. Areas invalidated during the frame outside asked_ stay
  // pending.
  cairo_region_subtract(pending_, asked_);
  Empty(asked_);
  Empty(fresh_);
}

void PaintAhead::SurfaceReplaced() { Empty(fresh_); }

}  // namespace ui
