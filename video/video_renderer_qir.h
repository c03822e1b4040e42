#pragma once
// The renderer of a Qiracore phone window: the phone client's video sink, drawing each frame on
// a Direct3D 9 device of its own, made on the first frame and made again when the frame size,
// the view size or the rotation changes, or after the device needed a reset.
//
// Threads: frames arrive on the client's delivering thread; the window calls the other
// operations on the UI thread. One lock is held around each frame, each rebuild and the
// release, so no object goes while a frame uses it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/gfx/d3d9.h"
#include "platform/vendor/qiracore/qiracore.h"

class VideoWindow;

class VideoRendererQir : public qiracore::VideoRenderSink {
 public:
  VideoRendererQir(HWND videoWindow, VideoWindow* owner);
  ~VideoRendererQir() override;
  VideoRendererQir(const VideoRendererQir&) = delete;
  VideoRendererQir& operator=(const VideoRendererQir&) = delete;

  void onFrame(std::shared_ptr<qiracore::VideoFrame> frame) override { renderFrame(frame); }
  void renderFrame(const std::shared_ptr<qiracore::VideoFrame>& frame);
  void setViewSize(int width, int height);
  void setRotation(int rotation);
  void resizeIfReady();
  void releaseDevice();
  std::int64_t presentedFrames() const { return presentedFrames_.load(); }

 private:
  void ResizeDevice();
  bool createDevice();
  void createTexture();

  const HWND videoWindow_;
  VideoWindow* const owner_;
  bool initialised_ = false;
  std::uint64_t frameWidth_ = 0, frameHeight_ = 0;
  std::int64_t viewWidth_ = 0, viewHeight_ = 0;
  std::int64_t rotation_ = 0;
  std::atomic<std::int64_t> requestedViewWidth_{0}, requestedViewHeight_{0};
  std::atomic<std::int64_t> requestedRotation_{0};
  std::atomic<std::int64_t> presentedFrames_{0};
  DWORD behaviorFlags_ = 0;
  D3DFORMAT backBufferFormat_ = D3DFMT_UNKNOWN;
  gfx::ComPtr<IDirect3D9> d3d_;
  gfx::ComPtr<IDirect3DDevice9> device_;
  gfx::ComPtr<IDirect3DTexture9> texture_;
  gfx::ComPtr<IDirect3DVertexBuffer9> vertexBuffer_;
  std::recursive_mutex lock_;
};
