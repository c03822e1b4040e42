#pragma once
// How a phone window shows a phone's picture when the window and the phone's screen are laid out
// differently, and where a point of the shown picture lies on the phone. A phone that turns its
// screen sends its pictures turned, so a picture has the shape of the phone's screen as it
// stands: shown in a window of the other shape, it is turned a quarter turn, counter-clockwise
// in a landscape window, clockwise in an upright one.

// A point of the phone's screen as it stands now, in fractions of its width and height; `turned`
// when the window shows the picture turned, so that the window's width lies along the phone's
// height.
struct PhonePoint {
  float nx = 0;
  float ny = 0;
  bool turned = false;
};

// The phone's point under (x, y) of a width x height picture area of the window.
PhonePoint phonePointOf(int x, int y, int width, int height, bool windowUpright, bool phoneUpright);
