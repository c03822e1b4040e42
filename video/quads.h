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
// A quarter turn clockwise: the frame's top row runs down the right edge.
inline constexpr QuadVertices kTurnedBackQuad{{{-1, -1, 0, 1, 1}, {-1, 1, 0, 0, 1}, {1, -1, 0, 1, 0}, {1, 1, 0, 0, 0}}};

// The quad for a frame of that size in a window laid out sideways (landscape) or upright. A frame
// already of the window's shape (a phone that turned its screen sends its pictures turned) is
// drawn as it comes; a portrait frame in a landscape window is turned counter-clockwise, a
// landscape frame in a portrait window clockwise.
inline const QuadVertices& quadFor(bool windowLandscape, int frameWidth, int frameHeight) {
  const bool frameLandscape = frameWidth > frameHeight;
  if (frameLandscape == windowLandscape) return kPlainQuad;
  return windowLandscape ? kRotatedQuad : kTurnedBackQuad;
}

inline constexpr float kDefaultAspect = 0.5625f;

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
