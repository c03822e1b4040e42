#pragma once
// The arithmetic of the editor's time pickers: lists of equal rows, two blank rows at each end,
// scrolled so that one row sits in the middle of the view. Pure functions.
#include <algorithm>

struct TimePickerGeometry {
  int rowHeight = 40;
  int viewHeight = 0;
  int rowCount = 0;

  // From the top of the view to the top of the centre row.
  int offset() const { return (viewHeight - rowHeight) / 2; }
  int maxScroll() const { return std::max(0, rowCount * rowHeight - viewHeight); }
  int clampScroll(int target) const { return std::clamp(target, 0, maxScroll()); }

  // The scroll position that centres the row, aligned to a whole row.
  int centreTarget(int index) const {
    int target = clampScroll(index * rowHeight - offset());
    if (rowHeight > 0) {
      const int r = target % rowHeight;
      if (r != 0) target += r < rowHeight / 2 ? -r : rowHeight - r;
    }
    return std::min(target, maxScroll());
  }
  // The row nearest the middle of the view at a scroll position, never a blank row.
  int snapIndex(int scrollPosition) const {
    int index = rowHeight > 0 ? (scrollPosition + offset() + rowHeight / 2) / rowHeight : 2;
    index = std::max(index, 2);
    if (index >= rowCount - 2) index = rowCount - 3;
    return index;
  }
  int snapTarget(int index) const { return clampScroll(index * rowHeight - offset()); }
};
