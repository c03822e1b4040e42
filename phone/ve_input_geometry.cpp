/*
 * Maps window pixels to the phone's units, to upright fractions and to key-map frame pixels. The
 * functions keep no state, and an empty span or picture yields zeros rather than a division by
 * zero.
 */
#include "phone/ve_input_geometry.h"

#include <cstdint>

#include "keymap/key_map_item.h"

namespace {

constexpr int kJoystickPush = 80;

}  // namespace

int phoneUnits(int v, int span) {
  if (span <= 0) return 0;
  // The product is widened first, because 65535 times a coordinate above 32768 no longer fits an
  // int.
  return static_cast<int>(static_cast<std::int64_t>(v) * 65535 / span);
}

UprightPoint uprightPoint(int x, int y, int w, int h, bool portrait) {
  UprightPoint p;
  if (w <= 0 || h <= 0) return p;
  if (portrait) {
    p.nx = static_cast<float>(x) / static_cast<float>(w);
    p.ny = static_cast<float>(y) / static_cast<float>(h);
    p.width = w;
    p.height = h;
  } else {
    // In landscape the upright x runs against the window's y: in a 1280 x 720 picture, (320, 180)
    // becomes (0.75, 0.25) of 720 x 1280.
    p.nx = static_cast<float>(h - y) / static_cast<float>(h);
    p.ny = static_cast<float>(x) / static_cast<float>(w);
    p.width = h;
    p.height = w;
  }
  return p;
}

KeymapFrame keymapFrame(int videoWidth, int videoHeight, bool portrait) {
  return portrait ? KeymapFrame{videoWidth, videoHeight} : KeymapFrame{videoHeight, videoWidth};
}

std::pair<int, int> keymapPointOf(const KeyMapItem& item, const KeymapFrame& frame) {
  return {static_cast<int>(item.px * static_cast<float>(frame.width)),
          static_cast<int>(item.py * static_cast<float>(frame.height))};
}

std::pair<int, int> joystickOffsetOf(int direction, float scale) {
  const int push = static_cast<int>(kJoystickPush * scale);
  switch (direction) {
    case kJoystickLeft: return {-push, 0};
    case kJoystickDown: return {0, push};
    case kJoystickRight: return {push, 0};
    case kJoystickUp: return {0, -push};
    default: return {0, 0};
  }
}
