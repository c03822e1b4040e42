#pragma once
// What the phone-window renderers draw: one quad filling the viewport, upright or turned a
// quarter turn either way, and the viewport that fits the picture's aspect into the window's
// client area.
#include <array>

#include "platform/gfx/d3d9.h"

namespace video {

// D3DFVF_XYZ | D3DFVF_TEX1: position, then texture coordinates; 20 bytes.
struct QuadVertex {
  float x, y, z, u, v;
};
using QuadVertices = std::array<QuadVertex, 4>;
inline constexpr DWORD kQuadFvf = D3DFVF_XYZ | D3DFVF_TEX1;

inline constexpr QuadVertices kPlainQuad{{{-1, -1, 0, 0, 1}, {-1, 1, 0, 0, 0}, {1, -1, 0, 1, 1}, {1, 1, 0, 1, 0}}};
// A quarter turn counter-clockwise: the frame's top row runs up the left edge.
inline constexpr QuadVertices kRotatedQuad{{{-1, -1, 0, 0, 0}, {-1, 1, 0, 1, 0}, {1, -1, 0, 0, 1}, {1, 1, 0, 1, 1}}};
inline constexpr float kDefaultAspect = 0.5625f;

// Whether the frame is landscape in a window laid out upright: a phone that turned its screen
// without a notice (or before it) sends its pictures turned, and they are upright as they come.
inline bool turnedUnannounced(bool windowLandscape, int frameWidth, int frameHeight) {
  return !windowLandscape && frameWidth > frameHeight;
}

// The quad for a frame of that size in a window laid out sideways (landscape) or upright. A
// portrait frame in a landscape window is turned counter-clockwise; any other frame is drawn as
// it comes: a landscape frame is already upright.
inline const QuadVertices& quadFor(bool windowLandscape, int frameWidth, int frameHeight) {
  return windowLandscape && frameWidth <= frameHeight ? kRotatedQuad : kPlainQuad;
}

// The aspect (width / height) the picture is fitted into the window at: the window's own, but a
// frame that turned unannounced keeps its own, so that it is not squashed into the window's.
inline float pictureAspect(bool windowLandscape, int frameWidth, int frameHeight, float windowAspect) {
  if (turnedUnannounced(windowLandscape, frameWidth, frameHeight) && frameHeight > 0) {
    return static_cast<float>(frameWidth) / static_cast<float>(frameHeight);
  }
  return windowAspect;
}

inline D3DMATRIX identityMatrix() {
  D3DMATRIX m;
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
  return m;
}

// The largest rectangle of that aspect (width / height) centred in the client area, in 32-bit
// float arithmetic with truncation; an aspect of 0 or less counts as the default. atLeastOne
// keeps both sides from reaching 0.
D3DVIEWPORT9 fitViewport(int clientWidth, int clientHeight, float aspect, bool atLeastOne);

}  // namespace video
