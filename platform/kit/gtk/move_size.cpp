/*
 * Works out the geometry of dragging a window border. A hit-test code becomes a sizing edge, and
 * that edge with the pointer's total movement gives the new rectangle. Each result is computed
 * from the rectangle at the start of the drag, so clamping one step does not distort the next.
 */
#include "platform/kit/gtk/move_size.h"

#include <algorithm>

namespace ui::gtk {

WPARAM SizingEdgeOfHitTest(LRESULT hit) {
  switch (hit) {
    case HTLEFT:
      return WMSZ_LEFT;
    case HTRIGHT:
      return WMSZ_RIGHT;
    case HTTOP:
      return WMSZ_TOP;
    case HTTOPLEFT:
      return WMSZ_TOPLEFT;
    case HTTOPRIGHT:
      return WMSZ_TOPRIGHT;
    case HTBOTTOM:
      return WMSZ_BOTTOM;
    case HTBOTTOMLEFT:
      return WMSZ_BOTTOMLEFT;
    case HTBOTTOMRIGHT:
      return WMSZ_BOTTOMRIGHT;
    default:
      return 0;
  }
}

RECT ResizedRect(const RECT& start, WPARAM edge, int dx, int dy, const UiSize& min_size,
                 const UiSize& max_size) {
  const bool left = edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT;
  const bool right = edge == WMSZ_RIGHT || edge == WMSZ_TOPRIGHT || edge == WMSZ_BOTTOMRIGHT;
  const bool top = edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT;
  const bool bottom = edge == WMSZ_BOTTOM || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_BOTTOMRIGHT;
  // The maximum is applied last, so it wins over a larger minimum. The result is at least 1 even
  // when the minimum is zero.
  auto clamp = [](long size, int lo, int hi) {
    size = std::max<long>(size, std::max(lo, 1));
    if (hi > 0) size = std::min<long>(size, hi);
    return size;
  };
  RECT r = start;
  if (left || right) {
    // Moving the left edge to the right shrinks the window, hence -dx. With left 100, right 300,
    // dx 250 and minimum 120, the width of -50 is raised to 120 and left becomes 180.
    long w = clamp((start.right - start.left) + (right ? dx : -dx), min_size.cx, max_size.cx);
    if (left) r.left = start.right - w;
    else r.right = start.left + w;
  }
  if (top || bottom) {
    long h = clamp((start.bottom - start.top) + (bottom ? dy : -dy), min_size.cy, max_size.cy);
    if (top) r.top = start.bottom - h;
    else r.bottom = start.top + h;
  }
  return r;
}

}  // namespace ui::gtk
