#pragma once
// The coordinate rules of the Volcano phone window's input: phone units, the upright
// coordinates a recorded macro keeps, the frame key-map points lie in, and the joystick's push.
#include <utility>

class KeyMapItem;

// v of a span in the phone's 0..65535 units, in integer arithmetic; 0 for an empty span.
int phoneUnits(int v, int span);

// A point of a w x h picture as the recorder keeps it: fractions of the upright picture and its
// size. The window shows the phone sideways in landscape, so the point is turned back.
struct UprightPoint {
  float nx = 0;
  float ny = 0;
  int width = 0;
  int height = 0;
};
UprightPoint uprightPoint(int x, int y, int w, int h, bool portrait);

// The frame of key-map points: the video size (width the short side) laid as the window shows it.
struct KeymapFrame {
  int width = 0;
  int height = 0;
};
KeymapFrame keymapFrame(int videoWidth, int videoHeight, bool portrait);
// The entry's centre in the frame, truncated.
std::pair<int, int> keymapPointOf(const KeyMapItem& item, const KeymapFrame& frame);

// The joystick directions in the order of the held flags and offsets.
enum JoystickDirection { kJoystickLeft = 0, kJoystickDown = 1, kJoystickRight = 2, kJoystickUp = 3 };
// The push of a held direction: 80 frame pixels times the entry's scale, truncated.
std::pair<int, int> joystickOffsetOf(int direction, float scale);
