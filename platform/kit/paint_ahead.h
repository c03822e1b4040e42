#pragma once
// What a window paints into its kept surface ahead of the frame that shows it. A frame is one
// task of the UI thread: a large window's first frame, or a grid's forty new cards, held it
// some 30 ms. What is passed to the native window is painted into the kept surface in short
// tasks before the frame, a band at a time; the frame then paints only what is not fresh there
// and shows the surface over all it was asked for. What is invalidated again after it was
// painted ahead is stale once more. UI thread.
#include <span>
#include <vector>

#include "platform/kit/ui_types.h"

typedef struct _cairo_region cairo_region_t;

namespace ui {

class PaintAhead {
 public:
  PaintAhead();
  ~PaintAhead();
  PaintAhead(const PaintAhead&) = delete;
  PaintAhead& operator=(const PaintAhead&) = delete;

  // rc (client coordinates) was passed to the native window: it is to paint, and what was
  // painted ahead there is stale.
  void Invalidated(const UiRect& rc);
  // The next piece to paint ahead: the first rectangle left to paint within client, or its top
  // band when it has more than that many pixels. False when nothing is left to paint there.
  bool Next(const UiRect& client, int pixels, UiRect* piece);
  // piece was painted into the surface: it is fresh.
  void Painted(const UiRect& piece);
  bool HasPending() const;
  // A frame begins: what is to paint now, it asked for.
  void FrameBegins();
  // The parts of rects the frame must paint itself: those not fresh in the surface.
  std::vector<UiRect> Stale(std::span<const UiRect> rects) const;
  // The frame showed the surface: what it asked for is shown, and nothing painted ahead is
  // fresh for the next frame.
  void FrameShown();
  // The surface was made again: nothing in it is fresh.
  void SurfaceReplaced();

 private:
  cairo_region_t* pending_;
  cairo_region_t* fresh_;
  cairo_region_t* asked_;  // what was to paint when the frame began
};

}  // namespace ui
