/*
 * Carries positions, sizes and rectangles through layout, hit testing and painting as plain
 * values. A rectangle is half open: left and top belong to it, right and bottom do not, so width
 * is right minus left. The rectangle operations change the object in place, so a caller that still
 * needs the old value copies it first.
 */
#pragma once
// Geometry and colour values of the kit.
#include <algorithm>
#include <cstdint>

namespace ui {

struct UiPoint {
  int x = 0;
  int y = 0;
  bool operator==(const UiPoint&) const = default;
};
using CPoint = UiPoint;

struct UiSize {
  int cx = 0;
  int cy = 0;
  bool operator==(const UiSize&) const = default;
};
using CSize = UiSize;

struct UiRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  constexpr UiRect() = default;
  constexpr UiRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}
  bool operator==(const UiRect&) const = default;

  int GetWidth() const { return right - left; }
  int GetHeight() const { return bottom - top; }
  bool IsRectEmpty() const { return right <= left || bottom <= top; }
  // {0,0,10,10} holds (9,9) but not (10,9), so two rectangles that share an edge never both claim
  // a point.
  bool IsPointIn(const UiPoint& pt) const { return pt.x >= left && pt.x < right && pt.y >= top && pt.y < bottom; }
  void Offset(int dx, int dy) { left += dx; right += dx; top += dy; bottom += dy; }
  // Shrinks by a padding or margin given as a rectangle of four widths.
  void Deflate(const UiRect& r) { left += r.left; top += r.top; right -= r.right; bottom -= r.bottom; }
  void Inflate(const UiRect& r) { left -= r.left; top -= r.top; right += r.right; bottom += r.bottom; }
  // Each side is worked out from the same side of a and b, so either may be this rectangle itself.
  // {0,0,10,10} with {5,5,20,20} gives {5,5,10,10}; rectangles that merely touch give false and
  // all zeros.
  bool Intersect(const UiRect& a, const UiRect& b) {
    left = std::max(a.left, b.left);
    top = std::max(a.top, b.top);
    right = std::min(a.right, b.right);
    bottom = std::min(a.bottom, b.bottom);
    if (IsRectEmpty()) {
      *this = {};
      return false;
    }
    return true;
  }
  // Whether other lies wholly inside; an empty rectangle holds nothing.
  bool Contains(const UiRect& other) const {
    return !IsRectEmpty() && other.left >= left && other.top >= top && other.right <= right &&
           other.bottom <= bottom;
  }
  bool Intersects(const UiRect& other) const {
    UiRect tmp;
    return tmp.Intersect(*this, other);
  }
  // An empty rectangle adds nothing; without these tests a zero rectangle would stretch the result
  // to the origin.
  void Union(const UiRect& other) {
    if (other.IsRectEmpty()) return;
    if (IsRectEmpty()) {
      *this = other;
      return;
    }
    left = std::min(left, other.left);
    top = std::min(top, other.top);
    right = std::max(right, other.right);
    bottom = std::max(bottom, other.bottom);
  }
};

enum class CursorType { kArrow, kHand, kIBeam, kSizeWE, kSizeNS, kSizeNWSE, kSizeNESW, kSizeAll, kWait, kNo, kCross };

// Colours are 0xAARRGGBB.
using UiColor = std::uint32_t;

}  // namespace ui
