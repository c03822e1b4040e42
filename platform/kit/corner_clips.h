#pragma once
// The round clips of the boxes being painted, held back until something is drawn where the
// rounding matters. A clip to a rounded rectangle makes cairo rasterise its outline under every
// later fill, picture and text, yet it differs from its plain rectangle only inside the squares
// of its four corners: a grid of round cards paid that outline for each label and fill of each
// card. The painter clips the rectangle at once (pixel-aligned, cheap) and asks here which round
// clips a drawing reaches, applying only those. Geometry only; the painter applies the clips.
#include <vector>

#include "platform/kit/ui_types.h"

namespace ui {

class CornerClips {
 public:
  struct Round {
    UiRect rc;     // in the painting's coordinates (what the painter's origin offsets are added to)
    UiSize round;  // as the box gives it: the corner ellipse's size
    int corner_w = 0;
    int corner_h = 0;
    int applied_at = 0;  // the level the painter applied it at for good, 0 while held back
  };

  // The squares of a rounded rectangle's corners, in whole pixels (none when it is not rounded):
  // outside them its outline is the rectangle's own edges.
  static UiSize CornerSquare(const UiRect& rc, const UiSize& round);

  // A clip to rc with these corners; rc is clipped at once, the corners held back.
  void PushClip(const UiRect& rc, const UiSize& round);
  // A level that clips nothing (a group drawn with an alpha of its own), undone like a clip.
  void PushGroup();
  // Undoes the latest level, and what the painter applied for good within it.
  void Pop();

  // What is still drawn into: the rectangles of every clip, intersected.
  UiRect Bounds() const;
  // The held-back round clips whose corner squares a drawing within bounds reaches.
  std::vector<const Round*> Reaching(const UiRect& bounds) const;
  // Every round clip held back, for drawing whose reach is not known.
  std::vector<const Round*> Held() const;
  // The painter applied this clip at the current level: it stands until that level is undone.
  void Applied(const Round* round);

 private:
  struct Level {
    UiRect bounds;
    bool rounded = false;  // pushed a Round
  };
  std::vector<Level> levels_;
  std::vector<Round> rounds_;
};

}  // namespace ui
