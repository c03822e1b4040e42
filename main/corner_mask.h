#pragma once
// The anti-aliased rounded corners of the borderless main window: the coverage mask of one
// corner, the one-pixel strips that the window shape loses at each corner, and the
// premultiplied pixels of the small overlays that paint the partly covered edge pixels.
#include <cstdint>
#include <vector>

#include "platform/kit/ui_types.h"

struct CornerMask {
  int width = 0;   // (corner width + 1) / 2
  int height = 0;  // (corner height + 1) / 2
  std::vector<std::uint8_t> coverage;  // row by row, 255 = fully inside
  bool empty() const { return coverage.empty(); }
  std::uint8_t at(int row, int column) const { return coverage[static_cast<std::size_t>(row * width + column)]; }
};

// 8 x 8 samples per pixel of the ellipse of the corner size; empty for a size of 0 or less.
CornerMask buildCornerMask(int cornerWidth, int cornerHeight);

// The rectangles (window coordinates) that the window shape leaves out: at every corner, for
// each mask row, the cells before the first fully covered one. Empty when the window is not
// larger than twice the mask or the mask is empty.
std::vector<ui::UiRect> cornerRegionStrips(const CornerMask& mask, int windowWidth, int windowHeight);

// Corner 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right: mask width x height pixels
// top-down as B,G,R,A bytes, premultiplied; a fully covered cell is transparent because the
// window itself paints it. Empty for a bad corner or an empty mask.
std::vector<std::uint8_t> cornerBitmap(const CornerMask& mask, int corner, std::uint32_t rgb);
