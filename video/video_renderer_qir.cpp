/*
 * Draws phone frames into a window with Direct3D 9, copying each one into a texture that covers a
 * quad and presenting the result. renderFrame sets up the device on the first usable frame, then
 * compares the frame size and the requested view size and rotation with those last applied, and
 * calls ResizeDevice when they differ. ResizeDevice drops the device with its texture and vertex
 * buffer and makes them again through createDevice and createTexture. A failed device build clears
 * initialised_, so a later frame starts over. The lock is recursive because these steps take it
 * again while renderFrame holds it.
 */
#include "video/video_renderer_qir.h"

#include <cstring>
#include <algorithm>

#include "core/log.h"
#include "platform/win/window_calls.h"
#include "video/allocator_arenas.h"
#include "video/quads.h"
#include "video/video_window.h"

namespace {
using Hold = std::lock_guard<std::recursive_mutex>;
}  // namespace

VideoRendererQir::VideoRendererQir(HWND videoWindow, VideoWindow* owner) : videoWindow_(videoWindow), owner_(owner) {}

VideoRendererQir::~VideoRendererQir() {
  releaseDevice();
  // A window's renderer goes with its window: its frames and textures are free now.
  video::returnFreedMemory();
}

// Only stores the request, without the lock; the next renderFrame sees the difference and
// rebuilds.
void VideoRendererQir::setViewSize(int width, int height) {
  requestedViewWidth_ = width;
  requestedViewHeight_ = height;
}

void VideoRendererQir::setRotation(int rotation) { requestedRotation_ = rotation; }

// Rebuilds at once for the window's present client area, but with the frame size and rotation last
// applied, not a rotation still waiting in requestedRotation_.
void VideoRendererQir::resizeIfReady() {
  Hold hold(lock_);
  if (d3d_ && initialised_) ResizeDevice();
}

void VideoRendererQir::releaseDevice() {
  Hold hold(lock_);
  // Resources go before the device that made them, and the device before d3d_.
  texture_.Reset();
  vertexBuffer_.Reset();
  device_.Reset();
  d3d_.Reset();
  initialised_ = false;
}

void VideoRendererQir::renderFrame(const std::shared_ptr<qiracore::VideoFrame>& frame) {
  if (!frame) return;
  Hold hold(lock_);
  // A negative size becomes 0 here, as the cast alone would turn -1 into a huge unsigned number.
  const auto width = static_cast<std::uint64_t>(std::max(frame->width, 0));
  const auto height = static_cast<std::uint64_t>(std::max(frame->height, 0));
  if (!initialised_) {
    d3d_.Attach(Direct3DCreate9(D3D_SDK_VERSION));
    if (!d3d_) return;
    D3DDISPLAYMODE mode;
    if (FAILED(d3d_->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode))) return;
    backBufferFormat_ = mode.Format;
    D3DCAPS9 caps;
    if (FAILED(d3d_->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps))) return;
    behaviorFlags_ = D3DCREATE_MULTITHREADED |
                     (caps.VertexProcessingCaps ? D3DCREATE_HARDWARE_VERTEXPROCESSING : D3DCREATE_SOFTWARE_VERTEXPROCESSING);
    frameWidth_ = width;
    frameHeight_ = height;
    RECT client;
    if (!win::GetClientRect(videoWindow_, &client)) client = RECT{};
    viewWidth_ = client.right - client.left;
    viewHeight_ = client.bottom - client.top;
    // A window without a client area yet falls back on the requested size. If that is 0 too,
    // initialised_ stays false and the next frame tries again.
    if (viewWidth_ == 0 || viewHeight_ == 0) {
      viewWidth_ = requestedViewWidth_;
      viewHeight_ = requestedViewHeight_;
      if (viewWidth_ == 0 || viewHeight_ == 0) return;
    }
    win::ShowWindow(videoWindow_, SW_SHOW);
    ResizeDevice();
    initialised_ = static_cast<bool>(device_);
  }
  // initialised_ vouches only for the device: createTexture can fail on its own and leave texture_
  // empty.
  if (!d3d_ || !device_ || !texture_ || !vertexBuffer_) return;
  const HRESULT hr = device_->TestCooperativeLevel();
  // A lost device cannot be used yet, so its objects are kept and the frame is dropped.
  if (hr == D3DERR_DEVICELOST) {
    kavo::debug("Device lost");
    return;
  }
  // The device is not reset in place: everything is released, and the next frame builds it from
  // the start.
  if (hr == D3DERR_DEVICENOTRESET) {
    releaseDevice();
    kavo::debug("Device try to reinit");
    return;
  }
  if (FAILED(hr)) {
    kavo::debug("Device driver internal error");
    return;
  }
  // Each atomic is read once, so that the values compared are the ones stored, even if the UI
  // thread changes them meanwhile.
  const std::int64_t requestedWidth = requestedViewWidth_, requestedHeight = requestedViewHeight_;
  const std::int64_t requestedRotation = requestedRotation_;
  if (width != frameWidth_ || height != frameHeight_ || viewWidth_ != requestedWidth ||
      viewHeight_ != requestedHeight || rotation_ != requestedRotation) {
    frameWidth_ = width;
    frameHeight_ = height;
    viewWidth_ = requestedWidth;
    viewHeight_ = requestedHeight;
    rotation_ = requestedRotation;
    ResizeDevice();
  }
  // Checked again because a failed rebuild has released these objects, d3d_ included.
  if (!d3d_ || !device_ || !texture_ || !vertexBuffer_) return;
  D3DLOCKED_RECT locked;
  if (FAILED(texture_->LockRect(0, &locked, nullptr, 0))) return;
  // Row by row at the pitch the texture reports, never more than the frame holds.
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  // The pitch may exceed the row: at width 100 a row is 400 bytes, while the texture may step 512.
  // A frame with too few bytes is not copied, and the quad is drawn with what the texture holds.
  if (frame->data && locked.Pitch >= 0 && static_cast<std::size_t>(locked.Pitch) >= row &&
      static_cast<std::uint64_t>(frame->size) >= row * height) {
    for (std::uint64_t y = 0; y < height; ++y) {
      std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * static_cast<std::size_t>(locked.Pitch),
                  frame->data.get() + y * row, row);
    }
  }
  texture_->UnlockRect(0);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  device_->BeginScene();
  device_->SetFVF(video::kQuadFvf);
  device_->SetStreamSource(0, vertexBuffer_.Get(), 0, sizeof(video::QuadVertex));
  device_->SetTexture(0, texture_.Get());
  // Two triangles in a strip take four vertices.
  device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  device_->EndScene();
  if (SUCCEEDED(device_->Present(nullptr, nullptr, videoWindow_, nullptr))) {
    presentedFrames_.fetch_add(1, std::memory_order_relaxed);
  }
}

void VideoRendererQir::ResizeDevice() {
  Hold hold(lock_);
  kavo::debug("VideoRendererQir::ResizeDevice {} {} {}", viewWidth_, viewHeight_, rotation_);
  texture_.Reset();
  vertexBuffer_.Reset();
  device_.Reset();
  if (createDevice()) createTexture();
}

bool VideoRendererQir::createDevice() {
  if (!d3d_) return false;
  D3DPRESENT_PARAMETERS params;
  params.BackBufferFormat = backBufferFormat_;
  params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  params.Windowed = 1;
  if (FAILED(d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, videoWindow_, behaviorFlags_, &params,
                                device_.ReleaseAndGetAddressOf())) ||
      !device_ ||
      FAILED(device_->CreateVertexBuffer(sizeof(video::QuadVertices), 0, video::kQuadFvf, D3DPOOL_MANAGED,
                                         vertexBuffer_.ReleaseAndGetAddressOf(), nullptr)) ||
      !vertexBuffer_) {
    // Releases d3d_ as well and clears initialised_, which sends the next frame through the whole
    // setup.
    releaseDevice();
    return false;
  }
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetRenderState(D3DRS_LIGHTING, 0);
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
  RECT client;
  if (!win::GetClientRect(videoWindow_, &client)) client = RECT{};
  // The viewport is fitted to the client area as it is now; viewWidth_ and viewHeight_ only decide
  // when to build.
  const D3DVIEWPORT9 viewport =
      video::fitViewport(static_cast<int>(client.right - client.left), static_cast<int>(client.bottom - client.top),
                         video::pictureAspect(rotation_ != 0, static_cast<int>(frameWidth_),
                                              static_cast<int>(frameHeight_),
                                              owner_ ? owner_->getAspectRatio() : video::kDefaultAspect),
                         false);
  device_->SetViewport(&viewport);
  return true;
}

void VideoRendererQir::createTexture() {
  // This format lies in memory as B, G, R, A, so rows can be copied without conversion.
  if (FAILED(device_->CreateTexture(static_cast<UINT>(frameWidth_), static_cast<UINT>(frameHeight_), 1, 0,
                                    D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture_.ReleaseAndGetAddressOf(), nullptr))) {
    texture_.Reset();
  }
  void* data = nullptr;
  if (FAILED(vertexBuffer_->Lock(0, 0, &data, 0))) return;
  // A landscape frame in an upright window (no rotation notice yet) is drawn as it comes.
  const video::QuadVertices& quad =
      video::quadFor(rotation_ != 0, static_cast<int>(frameWidth_), static_cast<int>(frameHeight_));
  std::memcpy(data, quad.data(), sizeof(quad));
  vertexBuffer_->Unlock();
}
