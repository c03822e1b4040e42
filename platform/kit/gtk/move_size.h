#pragma once
// The kit moves and sizes borderless windows itself, so that WM_SIZING reaches the window with
// its edge and the proposed rectangle (which the window may adjust) with or without a window
// manager.
#include "platform/kit/ui_types.h"
#include "platform/kit/win_messages.h"

namespace ui::gtk {

inline RECT ToRECT(const UiRect& r) { return {r.left, r.top, r.right, r.bottom}; }
inline UiRect FromRECT(const RECT& r) {
  return {static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right),
          static_cast<int>(r.bottom)};
}

// The WM_SIZING edge of a sizing hit-test code; 0 for other codes.
WPARAM SizingEdgeOfHitTest(LRESULT hit);

// The window rectangle after the pointer moved by (dx, dy) since the drag began on `edge`,
// kept within the minimum and maximum size (a zero maximum means no limit) by moving the
// dragged edge only.
RECT ResizedRect(const RECT& start, WPARAM edge, int dx, int dy, const UiSize& min_size,
                 const UiSize& max_size);

}  // namespace ui::gtk
