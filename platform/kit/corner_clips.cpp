/*
 * Tracks nested clip levels as a stack of intersected rectangles, with a second stack for the
 * levels that have rounded corners. A caller pushes, asks Reaching or Held which round clips still
 * need applying, reports each one through Applied, and pops in reverse order. The pointers handed
 * out point into rounds_, so they must be used before the next push or pop.
 */
#include "platform/kit/corner_clips.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ui {
namespace {

// A quarter of the int range, so the width from -kFar to kFar still fits in an int.
constexpr int kFar = std::numeric_limits<int>::max() / 4;

bool ReachesCorner(const CornerClips::Round& r, const UiRect& bounds) {
  const UiRect& rc = r.rc;
  const UiRect corners[] = {{rc.left, rc.top, rc.left + r.corner_w, rc.top + r.corner_h},
                            {rc.right - r.corner_w, rc.top, rc.right, rc.top + r.corner_h},
                            {rc.left, rc.bottom - r.corner_h, rc.left + r.corner_w, rc.bottom},
                            {rc.right - r.corner_w, rc.bottom - r.corner_h, rc.right, rc.bottom}};
  for (const UiRect& corner : corners) {
    if (corner.Intersects(bounds)) return true;
  }
  return false;
}

}  // namespace

UiSize CornerClips::CornerSquare(const UiRect& rc, const UiSize& round) {
  // The same clamping as the rounded outline: the ellipse is at most the rectangle's size.
  const double rx = std::min(round.cx / 2.0, rc.GetWidth() / 2.0);
  const double ry = std::min(round.cy / 2.0, rc.GetHeight() / 2.0);
  if (rx <= 0 || ry <= 0) return {};
  // Radii round up so that the square covers the whole curve: a round of 9 gives a radius of 4.5
  // and a square of 5.
  return {static_cast<int>(std::ceil(rx)), static_cast<int>(std::ceil(ry))};
}

void CornerClips::PushClip(const UiRect& rc, const UiSize& round) {
  Level level{Bounds()};
  level.bounds.Intersect(level.bounds, rc);
  if (const UiSize corner = CornerSquare(rc, round); corner.cx > 0) {
    level.rounded = true;
    rounds_.push_back({rc, round, corner.cx, corner.cy});
  }
  levels_.push_back(level);
}

void CornerClips::PushGroup() { levels_.push_back({Bounds()}); }

void CornerClips::Pop() {
  if (levels_.empty()) return;
  if (levels_.back().rounded) rounds_.pop_back();
  const int level = static_cast<int>(levels_.size());
  levels_.pop_back();
  for (Round& r : rounds_) {
    // A clip pushed at level 1 but applied at level 2 is held again once level 2 goes, since its
    // effect ended there.
    if (r.applied_at >= level) r.applied_at = 0;
  }
}

UiRect CornerClips::Bounds() const { return levels_.empty() ? UiRect(-kFar, -kFar, kFar, kFar) : levels_.back().bounds; }

std::vector<const CornerClips::Round*> CornerClips::Reaching(const UiRect& bounds) const {
  std::vector<const Round*> reached;
  UiRect drawn;
  if (rounds_.empty() || !drawn.Intersect(bounds, Bounds())) return reached;
  for (const Round& r : rounds_) {
    if (r.applied_at == 0 && ReachesCorner(r, drawn)) reached.push_back(&r);
  }
  return reached;
}

std::vector<const CornerClips::Round*> CornerClips::Held() const {
  std::vector<const Round*> held;
  for (const Round& r : rounds_) {
    if (r.applied_at == 0) held.push_back(&r);
  }
  return held;
}

void CornerClips::Applied(const Round* round) {
  for (Round& r : rounds_) {
    if (&r == round) r.applied_at = static_cast<int>(levels_.size());
  }
}

}  // namespace ui
