#pragma once
// Where the arrangement puts each open window: left to right and top to bottom from the
// top-left corner of the screen the main window is on, at a fixed size (landscape windows
// turned around their toolbar and navigation bar) or at their own size; a window that does not
// fit below the last row is centred and hidden. Pure computation; the caller moves the windows.
#include <vector>

namespace window_layout {

// The arrangement modes, by menu item.
enum Mode { kKeepSize = 0, kLarge = 1, kMedium = 2, kSmall = 3, kCloseAll = 4 };

struct Screen {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

struct Size {
  int width = 0;
  int height = 0;
};

struct Placement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool hidden = false;  // centred and hidden for want of room
};

// The fixed size of a mode before DPI scaling; (0, 0) for keep-size and close-all.
Size modeSize(int mode);

// sizes: the windows' current outer sizes in arrangement order. dpiPercent scales the fixed
// size and the chrome (100 unscaled); guidePos is the "setting_guide_pos" setting (1: the
// navigation keys at the side, so no bottom bar).
std::vector<Placement> layoutWindows(const std::vector<Size>& sizes, int mode, const Screen& screen, int dpiPercent,
                                     int guidePos);

}  // namespace window_layout
