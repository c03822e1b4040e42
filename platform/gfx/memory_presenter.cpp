// Scenes drawn in memory: what tests without a display look at.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "platform/gfx/gfx_engine.h"
#include "platform/gfx/scene.h"
#include "platform/win/window_calls.h"

namespace gfx {
namespace {

struct Images {
  std::mutex lock;
  std::unordered_map<HWND, PresentedImage> images;
};

// One store for the whole process, so pictures outlive the presenter that drew them; its users
// take its lock for each access.
Images& images() {
  static Images i;
  return i;
}

struct PixelRect {
  int x0, y0, x1, y1;
};

// The viewport stretched from the back buffer onto the target, clipped to it.
PixelRect placed(const D3DVIEWPORT9& vp, const Scene& scene, int width, int height) {
  double sx = scene.width > 0 ? static_cast<double>(width) / scene.width : 1.0;
  double sy = scene.height > 0 ? static_cast<double>(height) / scene.height : 1.0;
  // Edges are rounded rather than sizes, so viewports that touch in the back buffer still touch on
  // the target. With an 800 wide scene on a 400 wide target, X 200 and Width 400 give x0 100 and
  // x1 300.
  PixelRect r{static_cast<int>(std::lround(vp.X * sx)), static_cast<int>(std::lround(vp.Y * sy)),
              static_cast<int>(std::lround((vp.X + vp.Width) * sx)),
              static_cast<int>(std::lround((vp.Y + vp.Height) * sy))};
  r.x0 = std::clamp(r.x0, 0, width);
  r.x1 = std::clamp(r.x1, 0, width);
  r.y0 = std::clamp(r.y0, 0, height);
  r.y1 = std::clamp(r.y1, 0, height);
  return r;
}

struct Uv {
  float u = 0, v = 0;
};

class MemoryPresenter : public Presenter {
 public:
  HRESULT present(HWND window, const Scene& scene) override {
    RECT rc;
    if (!win::GetClientRect(window, &rc)) return D3D_OK;
    // An empty client area still yields a 1 x 1 picture, so the presentation is counted.
    int width = std::max(1, static_cast<int>(rc.right)), height = std::max(1, static_cast<int>(rc.bottom));
    std::vector<std::uint8_t> bgra;
    drawScene(scene, width, height, bgra);
    storePresentedImage(window, width, height, std::move(bgra));
    return D3D_OK;
  }
  void releaseWindow(HWND) override {}
};

}  // namespace

std::unique_ptr<Presenter> makeMemoryPresenter() { return std::make_unique<MemoryPresenter>(); }

void drawScene(const Scene& scene, int width, int height, std::vector<std::uint8_t>& bgra) {
  bgra.assign(static_cast<std::size_t>(width) * height * 4, 0);
  for (std::size_t i = 3; i < bgra.size(); i += 4) bgra[i] = 255;
  for (const SceneOp& op : scene.ops) {
    PixelRect r = placed(op.viewport, scene, width, height);
    // A viewport wholly outside the target clamps to an empty rectangle; skipping it also keeps w
    // and h below from being zero.
    if (r.x1 <= r.x0 || r.y1 <= r.y0) continue;
    if (op.clear) {
      for (int y = r.y0; y < r.y1; ++y) {
        for (int x = r.x0; x < r.x1; ++x) {
          std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
          // The colour holds blue in its lowest byte, so 0x00FF8000 is stored as 00, 80, FF. Its
          // alpha is dropped: the picture stays opaque.
          p[0] = op.colour & 0xFF;
          p[1] = (op.colour >> 8) & 0xFF;
          p[2] = (op.colour >> 16) & 0xFF;
          p[3] = 255;
        }
      }
      continue;
    }
    const TextureStore* tex = op.texture.get();
    if (!tex || tex->width <= 0 || tex->height <= 0) continue;
    // Texture coordinates at the viewport's corners: [right][top].
    Uv corner[2][2];
    // The sign of a position picks its corner, whatever the order of the vertices: (-1, 1) fills
    // corner[0][1], the top left. Only signs count, so the quad always covers the whole viewport.
    for (const QuadVertex& v : op.quad) corner[v.x > 0][v.y > 0] = Uv{v.u, v.v};
    const float w = static_cast<float>(r.x1 - r.x0), h = static_cast<float>(r.y1 - r.y0);
    for (int y = r.y0; y < r.y1; ++y) {
      // Sampling is at pixel centres: a height of 4 gives 0.125, 0.375, 0.625 and 0.875.
      const float fy = (y - r.y0 + 0.5f) / h;  // 0 at the top edge
      for (int x = r.x0; x < r.x1; ++x) {
        const float fx = (x - r.x0 + 0.5f) / w;
        const Uv &tl = corner[0][1], &tr = corner[1][1], &bl = corner[0][0], &br = corner[1][0];
        // Bilinear blend of the four corners; the weights add up to 1.
        float u = (1 - fx) * (1 - fy) * tl.u + fx * (1 - fy) * tr.u + (1 - fx) * fy * bl.u + fx * fy * br.u;
        float v = (1 - fx) * (1 - fy) * tl.v + fx * (1 - fy) * tr.v + (1 - fx) * fy * bl.v + fx * fy * br.v;
        // A coordinate of 1 or more would index past the last texel, so it takes the edge one:
        // with width 4, u 0.5 reads column 2 and u 1.0 reads column 3.
        int tx = std::clamp(static_cast<int>(u * tex->width), 0, tex->width - 1);
        int ty = std::clamp(static_cast<int>(v * tex->height), 0, tex->height - 1);
        const std::uint8_t* s = &tex->bits[(static_cast<std::size_t>(ty) * tex->width + tx) * 4];
        std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
        p[0] = s[0];
        p[1] = s[1];
        p[2] = s[2];
        p[3] = 255;
      }
    }
  }
}

std::vector<std::uint8_t> storePresentedImage(HWND window, int width, int height, std::vector<std::uint8_t> bgra) {
  Images& i = images();
  std::lock_guard<std::mutex> hold(i.lock);
  // A window's first picture creates its entry here, and the buffer handed back is then empty.
  PresentedImage& image = i.images[window];
  image.width = width;
  image.height = height;
  image.bgra.swap(bgra);
  ++image.presents;
  return bgra;
}

bool presentedImage(HWND window, PresentedImage* image) {
  Images& i = images();
  std::lock_guard<std::mutex> hold(i.lock);
  auto it = i.images.find(window);
  if (it == i.images.end()) return false;
  // Copied under the lock, so a later presentation can't alter the caller's picture. A null image
  // only asks whether there is one.
  if (image) *image = it->second;
  return true;
}

void forgetPresentedImages() {
  Images& i = images();
  std::lock_guard<std::mutex> hold(i.lock);
  // The counts of presentations go too, so each window starts again from its first.
  i.images.clear();
}

}  // namespace gfx
