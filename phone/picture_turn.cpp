#include "phone/picture_turn.h"

PhonePoint phonePointOf(int x, int y, int width, int height, bool windowUpright, bool phoneUpright) {
  PhonePoint p;
  if (width <= 0 || height <= 0) return p;
  const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
  const auto w = static_cast<float>(width), h = static_cast<float>(height);
  if (windowUpright == phoneUpright) {
    p.nx = fx / w;
    p.ny = fy / h;
  } else if (phoneUpright) {
    // Turned counter-clockwise: the phone's top edge lies along the window's left edge.
    p.nx = (h - fy) / h;
    p.ny = fx / w;
    p.turned = true;
  } else {
    // Turned clockwise: the phone's top edge lies along the window's right edge.
    p.nx = fy / h;
    p.ny = (w - fx) / w;
    p.turned = true;
  }
  return p;
}
