/*
 * Places windows row by row: x moves right past each placed window, rowHeight holds the tallest
 * one of the row, and a window that would cross the right edge starts a new row. Positions are
 * kept relative to the screen and get its left and top only on output. One placement comes out per
 * size, in the same order, so the caller can pair them by index.
 */
#include "ops/pad_window_layout.h"

#include <algorithm>

namespace window_layout {

namespace {

constexpr int kSideToolbar = 42;
constexpr int kBottomBar = 80;
constexpr int kSideNavigation = 40;

// Integer division drops the fraction: 274 at 125 percent gives 342.
int scaled(int value, int dpiPercent) { return value * dpiPercent / 100; }

}  // namespace

Size modeSize(int mode) {
  switch (mode) {
    case kLarge:
      return {384, 688};
    case kMedium:
      return {274, 491};
    case kSmall:
      return {191, 344};
    default:
      return {0, 0};
  }
}

std::vector<Placement> layoutWindows(const std::vector<Size>& sizes, int mode, const Screen& screen, int dpiPercent,
                                     int guidePos) {
  Size fixed = modeSize(mode);
  int vertical = guidePos == 1 ? kSideNavigation : kBottomBar;
  int horizontal = kSideToolbar;
  const bool fixedSize = fixed.width > 0 && fixed.height > 0;
  if (fixedSize) {
    fixed = {scaled(fixed.width, dpiPercent), scaled(fixed.height, dpiPercent)};
    vertical = scaled(vertical, dpiPercent);
    horizontal = scaled(horizontal, dpiPercent);
  }
  std::vector<Placement> out;
  out.reserve(sizes.size());
  int x = 0;
  int y = 0;
  int rowHeight = 0;
  for (const Size& current : sizes) {
    int w = fixed.width > 0 ? fixed.width : current.width;
    int h = fixed.height > 0 ? fixed.height : current.height;
    // Medium at 100 percent with the bottom bar turns 274 x 491 into 491 - 80 + 42 = 453 wide and
    // 274 - 42 + 80 = 312 high.
    if (fixedSize && current.height < current.width) {
      const int turnedW = h - vertical + horizontal;
      const int turnedH = w - horizontal + vertical;
      w = turnedW;
      h = turnedH;
    }
    if (x + w > screen.width) {
      x = 0;
      y += rowHeight > 0 ? rowHeight : h;
      rowHeight = 0;
    }
    if (y + h > screen.height) {
      out.push_back({screen.left + (screen.width - w) / 2, screen.top + (screen.height - h) / 2, w, h, true});
      // x, y and rowHeight stay as they are, so a later, smaller window can still take this spot.
      continue;
    }
    out.push_back({screen.left + x, screen.top + y, w, h, false});
    x += w;
    rowHeight = std::max(rowHeight, h);
  }
  return out;
}

}  // namespace window_layout
