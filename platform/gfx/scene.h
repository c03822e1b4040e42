#pragma once
// Inside the device engine: what a device records between two Presents of one back buffer, and
// the presenters that carry it to a window (GL) or into memory.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gfx/d3d9.h"

namespace gfx {

// A texture's pixels, as LockRect hands them out: rows of width * 4 bytes. version moves on
// with every unlock so a presenter knows when to upload again. Guarded by the device's lock.
struct TextureStore {
  int width = 0, height = 0;
  std::vector<std::uint8_t> bits;
  std::uint64_t version = 0;
  std::uint64_t id = 0;  // unique for the process's life
};

struct QuadVertex {
  float x, y, z, u, v;
};

// A clear of the viewport, or a textured quad (a strip of 4 vertices) drawn into it.
struct SceneOp {
  bool clear = false;
  D3DCOLOR colour = 0;
  D3DVIEWPORT9 viewport;
  std::shared_ptr<TextureStore> texture;
  QuadVertex quad[4] = {};
};

// Sizes are those of the back buffer; a presenter stretches them onto the window as it is.
struct Scene {
  int width = 0, height = 0;
  std::vector<SceneOp> ops;
};

class Presenter {
 public:
  virtual ~Presenter() = default;
  // Draws the scene over black into the window and shows it; D3DERR_DEVICELOST once the
  // context is gone. A window that is no more takes nothing and reports success.
  virtual HRESULT present(HWND window, const Scene& scene) = 0;
  // A swap chain of the window went.
  virtual void releaseWindow(HWND window) = 0;
};

std::unique_ptr<Presenter> makeMemoryPresenter();
// Null when EGL cannot start here.
std::unique_ptr<Presenter> makeGlPresenter();

// The injected result of this call (D3D_OK when none applies); shortPitch receives a LockRect
// fault's pitch.
HRESULT checkFault(const char* call, int* shortPitch = nullptr);

// Draws the scene over opaque black into width x height B,G,R,A pixels (nearest texel).
void drawScene(const Scene& scene, int width, int height, std::vector<std::uint8_t>& bgra);
// Returns the buffer of the picture it replaces, for the presenter to fill with its next one.
std::vector<std::uint8_t> storePresentedImage(HWND window, int width, int height, std::vector<std::uint8_t> bgra);

}  // namespace gfx
