/*
 * Fits a picture's aspect into a client area, trying the full height first and the full width when
 * that is too wide.
 */
#include "video/quads.h"

namespace video {

D3DVIEWPORT9 fitViewport(int clientWidth, int clientHeight, float aspect, bool atLeastOne) {
  // Written this way round so that NaN also takes the default.
  if (!(aspect > 0)) aspect = kDefaultAspect;
  const float cw = static_cast<float>(clientWidth), ch = static_cast<float>(clientHeight);
  // At 0.5625, 300 x 800 gives w 450, too wide, so 300 x 533 at Y 133.
  int w = static_cast<int>(ch * aspect);
  int h = clientHeight;
  if (w > clientWidth) {
    w = clientWidth;
    h = static_cast<int>(cw / aspect);
    if (h > clientHeight) h = clientHeight;
  }
  if (atLeastOne) {
    w = w < 1 ? 1 : w;
    h = h < 1 ? 1 : h;
  }
  D3DVIEWPORT9 vp;
  vp.X = static_cast<DWORD>(clientWidth > w ? (clientWidth - w) / 2 : 0);
  vp.Y = static_cast<DWORD>(clientHeight > h ? (clientHeight - h) / 2 : 0);
  vp.Width = static_cast<DWORD>(w < 0 ? 0 : w);
  vp.Height = static_cast<DWORD>(h < 0 ? 0 : h);
  vp.MinZ = 0;
  vp.MaxZ = 1;
  return vp;
}

}  // namespace video
