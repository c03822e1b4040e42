/*
 * Turns a corner size into a coverage mask and derives two matching outputs from it.
 * cornerRegionStrips cuts the partly covered and empty cells out of the window shape, and
 * cornerBitmap colours those same cells for overlays. Both must use the same mask: the value 255
 * alone decides whether the window or the overlay paints a cell.
 */
#include "main/corner_mask.h"

CornerMask buildCornerMask(int cornerWidth, int cornerHeight) {
  CornerMask mask;
  if (cornerWidth <= 0 || cornerHeight <= 0) return mask;
  // Rounds up so that an odd size keeps its middle cell: a width of 5 gives 3 columns around a
  // centre at 2.5.
  mask.width = (cornerWidth + 1) / 2;
  mask.height = (cornerHeight + 1) / 2;
  mask.coverage.assign(static_cast<std::size_t>(mask.width * mask.height), 255);
  const double rx = cornerWidth / 2.0;
  const double ry = cornerHeight / 2.0;
  for (int i = 0; i < mask.height; ++i) {
    for (int j = 0; j < mask.width; ++j) {
      int count = 0;
      for (int k = 0; k < 8; ++k) {
        for (int l = 0; l < 8; ++l) {
          const double x = j + (l + 0.5) / 8.0;
          const double y = i + (k + 0.5) / 8.0;
          const double dx = (x - rx) / rx;
          const double dy = (y - ry) / ry;
          if (dx * dx + dy * dy <= 1.0) ++count;
        }
      }
      // Rounds to nearest: 32 of 64 samples give 128. Even 63 samples give only 251, so 255 means
      // that every sample is inside.
      mask.coverage[static_cast<std::size_t>(i * mask.width + j)] = static_cast<std::uint8_t>((count * 255 + 32) / 64);
    }
  }
  return mask;
}

std::vector<ui::UiRect> cornerRegionStrips(const CornerMask& mask, int windowWidth, int windowHeight) {
  std::vector<ui::UiRect> strips;
  if (mask.empty() || windowWidth <= 2 * mask.width || windowHeight <= 2 * mask.height) return strips;
  for (int i = 0; i < mask.height; ++i) {
    // A row reading 0, 100, 255 gives n = 2, and a row without 255 loses the full mask width.
    int n = 0;
    while (n < mask.width && mask.at(i, n) != 255) ++n;
    if (n == 0) continue;
    strips.push_back({0, i, n, i + 1});
    strips.push_back({windowWidth - n, i, windowWidth, i + 1});
    strips.push_back({0, windowHeight - i - 1, n, windowHeight - i});
    strips.push_back({windowWidth - n, windowHeight - i - 1, windowWidth, windowHeight - i});
  }
  return strips;
}

std::vector<std::uint8_t> cornerBitmap(const CornerMask& mask, int corner, std::uint32_t rgb) {
  std::vector<std::uint8_t> pixels;
  if (corner < 0 || corner > 3 || mask.empty()) return pixels;
  pixels.resize(static_cast<std::size_t>(mask.width * mask.height * 4));
  const bool mirrorX = corner == 1 || corner == 3;
  const bool mirrorY = corner == 2 || corner == 3;
  const unsigned r = (rgb >> 16) & 0xFF;
  const unsigned g = (rgb >> 8) & 0xFF;
  const unsigned b = rgb & 0xFF;
  for (int i = 0; i < mask.height; ++i) {
    for (int j = 0; j < mask.width; ++j) {
      unsigned coverage = mask.at(mirrorY ? mask.height - 1 - i : i, mirrorX ? mask.width - 1 - j : j);
      if (coverage == 255) coverage = 0;
      std::uint8_t* px = &pixels[static_cast<std::size_t>((i * mask.width + j) * 4)];
      // Premultiplied with rounding: a channel of 200 at coverage 128 becomes 100, and no channel
      // can exceed its alpha.
      px[0] = static_cast<std::uint8_t>((b * coverage + 127) / 255);
      px[1] = static_cast<std::uint8_t>((g * coverage + 127) / 255);
      px[2] = static_cast<std::uint8_t>((r * coverage + 127) / 255);
      px[3] = static_cast<std::uint8_t>(coverage);
    }
  }
  return pixels;
}
