/*
 * Draws a phone's pictures into one window with Direct3D 9, either on a device shared through a
 * pool or on a device of the window's own. Both frame methods first look for a changed
 * configuration or a retired shard, then try renderShared while the window is in shared mode. When
 * that path gives up, the window is downgraded and the same frame goes on to the own device;
 * nothing here leads back to shared mode. Size and rotation setters only store a request, which a
 * later frame takes up. renderLock_ guards the sizes, the Direct3D objects and the shard
 * assignment; mirrorLock_ guards the mirror sink.
 */
#include "video/d3d_renderer.h"

#include <cstring>
#include <algorithm>

#include "core/log.h"
#include "core/time_utils.h"
#include "platform/win/last_error.h"
#include "platform/win/window_calls.h"
#include "video/allocator_arenas.h"
#include "video/quads.h"
#include "video/video_window.h"

namespace {

using Hold = std::lock_guard<std::recursive_mutex>;

constexpr int kDstWidth = 720;
constexpr int kDstHeight = 1280;

std::uintptr_t handleValue(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Code 5 becomes 0x80070005. Code 0, a failure that recorded no error, becomes plain E_FAIL rather
// than 0x80070000, which would name no cause. Only the low 16 bits of the code survive.
HRESULT hresultFromWin32(std::uint32_t code) {
  return code == 0 ? E_FAIL : static_cast<HRESULT>(0x80070000u | (code & 0xFFFFu));
}

// The pointer belongs to the passed string and is good only while that string lives, so it is used
// within a single log call.
const char* orUnknown(const std::string& text) { return text.empty() ? "unknown" : text.c_str(); }

}  // namespace

D3dRenderer::D3dRenderer(HWND hwnd, VideoWindow* owner, int renderMode, int group)
    : hwnd_(hwnd), owner_(owner), renderMode_(renderMode), group_(group) {
  if (group_ == kGroupBaidu) {
    setDstFormat(-1, kDstWidth, kDstHeight, 0);
    dstFormatSet_ = true;
  }
  // Only a window created in shared mode asks the pool for a place. Kind 0 means it got one; with
  // another kind the window switches to per-window mode here, and its device is made when the
  // first frame arrives.
  if (renderMode != kModeShared) return;
  SharedD3d9ExAcquireResult result = SharedD3d9ExPool::instance().acquire(group_, hwnd_);
  {
    Hold hold(renderLock_);
    shard_ = result.shard;
    disableGeneration_ = result.disableGeneration;
    faultState_ = result.faultState;
  }
  sharedActive_.store(result.kind == 0, std::memory_order_release);
  const char* groupText = SharedD3d9ExPool::groupName(group_);
  if (result.kind == 0) {
    kavo::info(
        "[SharedD3D9Ex][CORE] window assigned group={} shard={} groupActiveBefore={} globalDeviceCount={} "
        "configuredDeviceLimit={} hwnd={}",
        groupText, result.shard, result.groupActiveBefore, result.globalDeviceCount, result.configuredDeviceLimit,
        handleValue(hwnd_));
    return;
  }
  renderMode_.store(kModePerWindow, std::memory_order_release);
  const std::string format =
      "[SharedD3D9Ex][CORE] window using independent D3D group={} reason={} groupActiveClients={} "
      "globalDeviceCount={} configuredDeviceLimit={} hwnd={}";
  const char* reason = SharedD3d9ExPool::acquireResultName(result.kind);
  if (result.kind == 3) {
    kavo::error(format, groupText, reason, result.groupActiveBefore, result.globalDeviceCount,
                result.configuredDeviceLimit, handleValue(hwnd_));
  } else {
    kavo::info(format, groupText, reason, result.groupActiveBefore, result.globalDeviceCount,
               result.configuredDeviceLimit, handleValue(hwnd_));
  }
}

D3dRenderer::~D3dRenderer() {
  releaseResources();
  // A window's renderer goes with its window: its frames and textures are free now.
  video::returnFreedMemory();
}

// False for a window that is still in shared mode but holds no place, as after releaseResources. A
// window with its own device counts as available even before that device exists, since a frame
// creates it on demand.
bool D3dRenderer::isBackendAvailable() const {
  return !(renderMode() == kModeShared && !sharedActive_.load(std::memory_order_acquire));
}

// Taking renderLock_ lets a frame being drawn under it finish before the barrier goes up. The
// exchange makes a second call return without another log line, and nothing here lowers the
// barrier again.
void D3dRenderer::setCloseBarrier() {
  Hold hold(renderLock_);
  if (closeBarrier_.exchange(true, std::memory_order_acq_rel)) return;
  kavo::info("[SharedD3D9Ex][CORE] window close render barrier armed group={} shard={} backend={} hwnd={}",
             SharedD3d9ExPool::groupName(group_), shard_,
             renderMode() == kModeShared ? "shared-d3d9ex" : "per-window-d3d9", handleValue(hwnd_));
}

// Records a wish and rebuilds nothing. On the own-device path sizesChanged notices the difference
// at the next frame; the shared path measures the client area itself and uses the wish just for a
// log line.
void D3dRenderer::setViewSize(int width, int height) {
  Hold hold(renderLock_);
  if (requestedViewWidth_ == width && requestedViewHeight_ == height) return;
  requestedViewWidth_ = width;
  requestedViewHeight_ = height;
}

void D3dRenderer::setRotation(int rotation) {
  Hold hold(renderLock_);
  requestedRotation_ = rotation;
}

void D3dRenderer::onWindowResized() {
  Hold hold(renderLock_);
  // In shared mode ResizeDevice merely marks the resources as stale, so it can run before any
  // exist. An own device that has not been set up yet is left alone, because setUpOwnDevice reads
  // the window's size itself.
  if (renderMode() == kModeShared) {
    ResizeDevice();
  } else if (d3d_ && deviceReady_) {
    ResizeDevice();
  }
}

void D3dRenderer::setFrameMirrorSink(vecommon::VeExternalVideoSink* sink) {
  // Waits for a frame that another thread is mirroring, so once this returns the previous sink
  // gets no further frame from this renderer.
  Hold hold(mirrorLock_);
  mirrorSink_ = sink;
}

void D3dRenderer::onOrientationChanged(int orientation) {
  // The player reports landscape as 1, or as the phone's angle.
  phoneLandscape_.store(orientation == 1 || orientation == 90 || orientation == 270, std::memory_order_release);
  if (owner_) owner_->onScreenRotation(orientation);
}

std::string D3dRenderer::padCode() const { return owner_ ? owner_->getPadCode() : std::string(); }

// ---- Frames -------------------------------------------------------------------------------

void D3dRenderer::render(const phonelink::DecodedPicture& picture) {
  followPhoneShape(picture.width() > picture.height());
  VideoDisplayWinBase::render(picture);
}

void D3dRenderer::render(const phonelink::Picture& picture) {
  followPhoneShape(picture.width > picture.height);
  VideoDisplayWinBase::render(picture);
}

void D3dRenderer::followPhoneShape(bool landscapePicture) {
  // The pictures keep the phone's own shape: a phone that turned its screen sends them turned,
  // and the window decides how to show them. A landscape picture is one, notice or not.
  const bool landscape = phoneLandscape_.load(std::memory_order_acquire) || landscapePicture;
  // Runs for each picture, so the format is set just for the first one and when the shape flips. A
  // 1920x1080 picture selects 1280x720 even if no orientation notice came; a square one counts as
  // portrait unless a notice says landscape.
  if (dstFormatSet_ && landscape == dstLandscape_) return;
  setDstFormat(-1, landscape ? kDstHeight : kDstWidth, landscape ? kDstWidth : kDstHeight, 0);
  dstFormatSet_ = true;
  dstLandscape_ = landscape;
}

// Draws the picture now in the frame buffer. The shared attempt ends the method unless the window
// has just left shared mode; then the same picture is drawn again below on the own device instead
// of being lost.
void D3dRenderer::renderBaiduFrame() {
  if (closeBarrier_.load(std::memory_order_acquire)) return;
  if (!dstFormatSet_) followPhoneShape(false);
  // Either check can move the window to its own device. If the configuration has already done so,
  // there is no shard left to ask about.
  if (!refreshSharedConfig()) checkShardFault();
  if (renderMode() == kModeShared) {
    if (!havePic()) return;
    receivedFrames_.fetch_add(1, std::memory_order_relaxed);
    SharedRenderOutcome outcome;
    {
      // The renderer's lock before the picture's, as on the own-device path.
      Hold hold(renderLock_);
      lockFrameBuffer();
      const int width = getFrameWidth(), height = getFrameHeight();
      // The frame buffer holds four bytes to a pixel without padding, so a width of 720 gives a
      // stride of 2880. It stays locked for the whole call, which hands these pixels to the pool.
      outcome = renderShared(getFrameBuffer(), width, height, width * 4);
      unlockFrameBuffer();
    }
    // Outcome 1 means the window is closing and 0 that the frame was drawn. 2 costs this frame
    // alone, 4 says the whole shard was retired, and the remaining case, 3, moves just this window
    // to its own device.
    if (outcome.outcome == 1) return;
    if (FAILED(outcome.hr)) {
      reportBaiduRenderFailure(outcome.stage, outcome.hr);
    } else if (presentedFrames_.fetch_add(1, std::memory_order_relaxed) == 0) {
      // fetch_add returns the count before the addition, so this branch runs for the first
      // presented frame and not again.
      Hold hold(renderLock_);
      kavo::info("[SharedD3D9Ex][CORE] baidu first frame presented group={} shard={} frame={}x{} view={}x{} hwnd={}",
                 SharedD3d9ExPool::groupName(group_), shard_, frameWidth_, frameHeight_, viewWidth_, viewHeight_,
                 handleValue(hwnd_));
      VideoWindow::postFirstFrame(owner_);
    }
    if (outcome.outcome == 0 || outcome.outcome == 2) return;
    if (outcome.outcome == 4) {
      checkShardFault();
    } else {
      downgradeToIndependent(outcome.reason, "window", outcome.stage, outcome.hr, true, outcome.affectedClients);
    }
    if (renderMode() == kModeShared) return;
  }

  Hold hold(renderLock_);
  // deviceReady_ is false after a downgrade, because giving up the shared resources cleared it,
  // and after releaseResources. Both cases build the device here; a failed attempt ends this
  // frame, and the next one tries again.
  if (!deviceReady_) {
    const char* stage = nullptr;
    HRESULT hr = D3D_OK;
    if (!setUpOwnDevice(getFrameWidth(), getFrameHeight(), &stage, &hr)) return;
  }
  if (!havePic()) return;
  // A re-creation that failed leaves an object missing: the frame waits for the next one.
  if (!ownObjectsReady()) return;
  HRESULT hr = device_->TestCooperativeLevel();
  if (FAILED(hr)) {
    // A device that could be reset is dropped whole instead: releaseResources clears deviceReady_
    // and the next frame builds a new one. While the device is still lost nothing can be rebuilt,
    // so the frame is skipped.
    if (hr == D3DERR_DEVICENOTRESET) releaseResources();
    return;
  }
  if (sizesChanged(getFrameWidth(), getFrameHeight())) {
    // These values must be stored before ResizeDevice, which sizes the texture from the frame size
    // and derives the viewport and the vertices from the frame size and rotation_.
    frameWidth_ = getFrameWidth();
    frameHeight_ = getFrameHeight();
    viewWidth_ = requestedViewWidth_;
    viewHeight_ = requestedViewHeight_;
    rotation_ = requestedRotation_;
    ResizeDevice();
    if (!ownObjectsReady()) return;
  }
  D3DLOCKED_RECT locked;
  if (FAILED(texture_->LockRect(0, &locked, nullptr, 0))) return;
  lockFrameBuffer();
  // The buffer is locked only now, so its size may differ from the one compared above. Taking the
  // smaller of both sizes keeps the copy inside the buffer and the texture.
  const int rows = std::min(frameHeight_, getFrameHeight());
  const std::size_t row = static_cast<std::size_t>(std::min(frameWidth_, getFrameWidth())) * 4;
  if (locked.Pitch >= 0 && static_cast<std::size_t>(locked.Pitch) >= row) {
    for (int y = 0; y < rows; ++y) {
      // The texture's pitch can be larger than a row, so rows are copied one at a time. With a
      // pitch of 3072 and rows of 2880 bytes, row 2 is read at byte 5760 and written at byte 6144.
      std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + static_cast<std::size_t>(y) * locked.Pitch,
                  getFrameBuffer() + static_cast<std::size_t>(y) * getFrameWidth() * 4, row);
    }
  }
  unlockFrameBuffer();
  texture_->UnlockRect(0);
  drawOwn();
  device_->Present(nullptr, nullptr, hwnd_, nullptr);
}

// Draws a frame handed in by the caller. It reaches the mirror sink before any drawing, so the
// mirror gets it even when drawing here fails. Failures are reported with the name of the step,
// apart from the silent return for a closing window.
void D3dRenderer::renderVolcanoFrame(vecommon::VeVideoFrame* frame) {
  if (closeBarrier_.load(std::memory_order_acquire)) return;
  if (!frame) {
    reportVolcanoRenderFailure("null-frame", E_POINTER);
    return;
  }
  receivedFrames_.fetch_add(1, std::memory_order_relaxed);
  {
    Hold hold(mirrorLock_);
    // The sink runs under mirrorLock_ but before this method takes renderLock_. The comparison
    // with this keeps a renderer set as its own sink from being handed the same frame again.
    if (mirrorSink_ && mirrorSink_ != this) mirrorSink_->onFrame(frame);
  }
  if (!refreshSharedConfig()) checkShardFault();
  const int width = frame->width(), height = frame->height();
  if (renderMode() == kModeShared) {
    SharedRenderOutcome outcome = renderShared(frame->data(0), width, height, frame->stride(0));
    if (outcome.outcome == 1) return;
    if (FAILED(outcome.hr)) {
      reportVolcanoRenderFailure(outcome.stage, outcome.hr);
    } else {
      presentedFrames_.fetch_add(1, std::memory_order_relaxed);
    }
    reportStreamHealth(frame, outcome.hr);
    if (outcome.outcome == 0 || outcome.outcome == 2) return;
    if (outcome.outcome == 4) {
      checkShardFault();
    } else {
      downgradeToIndependent(outcome.reason, "window", outcome.stage, outcome.hr, true, outcome.affectedClients);
    }
    if (renderMode() == kModeShared) return;
  }

  // Reached in per-window mode, including by a frame whose shared attempt has just caused the
  // downgrade. The lock is held from here through Present, so a resize cannot replace the device
  // or texture in between.
  Hold hold(renderLock_);
  if (!deviceReady_) {
    const char* stage = nullptr;
    HRESULT hr = D3D_OK;
    if (!setUpOwnDevice(width, height, &stage, &hr)) {
      reportVolcanoRenderFailure(stage, hr);
      return;
    }
  }
  if (!ownObjectsReady()) {
    reportVolcanoRenderFailure("resources-null", E_POINTER);
    return;
  }
  HRESULT hr = device_->TestCooperativeLevel();
  if (FAILED(hr)) {
    if (hr == D3DERR_DEVICENOTRESET) releaseResources();
    reportVolcanoRenderFailure("cooperative-level", hr);
    return;
  }
  if (sizesChanged(width, height)) {
    frameWidth_ = width;
    frameHeight_ = height;
    viewWidth_ = requestedViewWidth_;
    viewHeight_ = requestedViewHeight_;
    rotation_ = requestedRotation_;
    ResizeDevice();
    if (!ownObjectsReady()) {
      reportVolcanoRenderFailure("resources-null-after-resize", E_POINTER);
      return;
    }
  }
  D3DLOCKED_RECT locked;
  hr = texture_->LockRect(0, &locked, nullptr, 0);
  if (FAILED(hr)) {
    reportVolcanoRenderFailure("texture-lock", hr);
    return;
  }
  const std::uint8_t* pixels = frame->data(0);
  const int stride = frame->stride(0);
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  // The copy needs source and texture rows of at least width * 4 bytes and a texture of exactly
  // the frame's size. When the test fails no byte is copied, and the draw below uses what the
  // texture already holds.
  if (pixels && stride >= width * 4 && locked.Pitch >= 0 && static_cast<std::size_t>(locked.Pitch) >= row &&
      width == frameWidth_ && height == frameHeight_) {
    for (int y = 0; y < height; ++y) {
      std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + static_cast<std::size_t>(y) * locked.Pitch,
                  pixels + static_cast<std::size_t>(y) * stride, row);
    }
  }
  texture_->UnlockRect(0);
  drawOwn();
  hr = device_->Present(nullptr, nullptr, hwnd_, nullptr);
  if (FAILED(hr)) {
    reportVolcanoRenderFailure("present", hr);
  } else {
    presentedFrames_.fetch_add(1, std::memory_order_relaxed);
  }
  reportStreamHealth(frame, hr);
}

// ---- Shared path --------------------------------------------------------------------------

SharedRenderOutcome D3dRenderer::renderShared(const std::uint8_t* pixels, int width, int height, int stride) {
  Hold hold(renderLock_);
  // Tested again under the lock, because the barrier may have gone up while this thread waited for
  // it.
  if (closeBarrier_.load(std::memory_order_acquire)) return {0, 1, "window-closing", "close-barrier", 0};
  // Outcome 3 makes the caller downgrade the window, so one left without a place moves to its own
  // device.
  if (!sharedActive_.load(std::memory_order_acquire)) {
    return {D3DERR_NOTAVAILABLE, 3, "shared-device-not-available", "shard-lookup", 1};
  }
  // A 720-pixel row needs a stride of at least 2880 bytes. A frame that fails this is skipped with
  // outcome 2, and the window keeps its place on the shared device.
  if (!pixels || width <= 0 || height <= 0 || stride < width * 4) {
    return {E_INVALIDARG, 2, "invalid-frame", "validate-frame", 1};
  }
  RECT client;
  if (!win::GetClientRect(hwnd_, &client)) {
    return {hresultFromWin32(win::GetLastError()), 3, "window-state-failed", "get-client-rect", 1};
  }
  // The client area is measured for each frame, so a resize takes effect without a notice. An
  // empty area, as a minimised window has, counts as 1 by 1, which keeps zero sizes from the pool.
  const int viewWidth = std::max(1, static_cast<int>(client.right - client.left));
  const int viewHeight = std::max(1, static_cast<int>(client.bottom - client.top));
  SharedD3d9ExPool& pool = SharedD3d9ExPool::instance();
  // Separates a fault of the whole shard from one of this window. When the shard has a retirement
  // reason the outcome becomes 4, with the pool's reason and client count; otherwise the code that
  // called it decides the outcome.
  auto retiredOutcome = [&](HRESULT hr, int stage) {
    const int reason = faultState_ ? faultState_->reason.load(std::memory_order_acquire) : 0;
    SharedRenderOutcome o;
    o.hr = hr;
    o.stage = SharedD3d9ExPool::failureStageName(stage);
    if (reason != 0) {
      o.outcome = 4;
      o.reason = SharedD3d9ExPool::retireReasonName(reason);
      o.affectedClients = faultState_->affectedClients.load();
    }
    return o;
  };
  // Resources are kept from frame to frame and renewed when one is missing or when the view or
  // frame size differs from the recorded one.
  if (!shared_.swapChain || !shared_.backBuffer || !shared_.texture || viewWidth != resourceViewWidth_ ||
      viewHeight != resourceViewHeight_ || width != resourceFrameWidth_ || height != resourceFrameHeight_) {
    SharedD3d9ExFailure failure =
        pool.createWindowResources(group_, shard_, hwnd_, viewWidth, viewHeight, width, height, shared_);
    if (failure.hr != 0 || failure.stage != 0) {
      SharedRenderOutcome o = retiredOutcome(failure.hr, failure.stage);
      if (o.outcome != 4) {
        o.outcome = 3;
        o.reason = "window-resource-creation-failed";
        o.affectedClients = 1;
      }
      return o;
    }
    if (requestedViewWidth_ != 0 && requestedViewHeight_ != 0 &&
        (requestedViewWidth_ != viewWidth || requestedViewHeight_ != viewHeight)) {
      kavo::info("Shared D3D9Ex render size adjusted to child client hwnd={} requested={}x{} client={}x{}",
                 handleValue(hwnd_), requestedViewWidth_, requestedViewHeight_, viewWidth, viewHeight);
    }
    // Recorded only after the creation succeeded, so these sizes describe the resources now in
    // shared_.
    resourceViewWidth_ = viewWidth;
    resourceViewHeight_ = viewHeight;
    resourceFrameWidth_ = width;
    resourceFrameHeight_ = height;
  }
  frameWidth_ = width;
  frameHeight_ = height;
  viewWidth_ = viewWidth;
  viewHeight_ = viewHeight;
  rotation_ = requestedRotation_;
  deviceReady_ = true;
  const D3DVIEWPORT9 viewport =
      video::fitViewport(viewWidth, viewHeight,
                         video::pictureAspect(rotation_ != 0, width, height,
                                              owner_ ? owner_->getAspectRatio() : video::kDefaultAspect),
                         true);
  SharedD3d9ExFailure failure =
      pool.renderFrame(group_, shard_, hwnd_, shared_, pixels, width, height, stride, viewport,
                       video::quadFor(rotation_ != 0, width, height));
  if (failure.hr == 0 && failure.stage == 0) return {0, 0, "none", "none", 0};
  SharedRenderOutcome o = retiredOutcome(failure.hr, failure.stage);
  if (o.outcome == 4) return o;
  // A failed present on a shard that is still in service costs just this frame. A failure at
  // another stage takes the window off the shared device.
  if (failure.stage == 14) return {failure.hr, 2, "present-failure-below-threshold", "present", 1};
  return {failure.hr, 3, "window-render-failed", SharedD3d9ExPool::failureStageName(failure.stage), 1};
}

bool D3dRenderer::checkShardFault() {
  if (renderMode() != kModeShared) return false;
  // The fault state is shared with the pool, so a window can learn here of a retirement it did not
  // cause. Copying the pointer under the lock keeps the state alive if another thread resets
  // faultState_ meanwhile.
  std::shared_ptr<SharedD3d9ExShardFaultState> fault;
  {
    Hold hold(renderLock_);
    fault = faultState_;
  }
  if (!fault) return false;
  const int reason = fault->reason.load(std::memory_order_acquire);
  if (reason == 0) return false;
  // giveBack is false: the place on a retired shard is not released, the same rule that
  // releaseResources follows.
  return downgradeToIndependent(SharedD3d9ExPool::retireReasonName(reason), "shard",
                                SharedD3d9ExPool::failureStageName(fault->stage.load()), fault->hr.load(), false,
                                fault->affectedClients.load());
}

bool D3dRenderer::refreshSharedConfig() {
  if (renderMode() != kModeShared) return false;
  std::int64_t current = SharedD3d9ExPool::disableGeneration();
  {
    Hold hold(renderLock_);
    // The first comparison ran without the lock, so another thread may have handled the change
    // since. Recording the new generation under the lock lets one caller act on it and the others
    // return false.
    if (current == disableGeneration_ || renderMode() != kModeShared) return false;
    current = SharedD3d9ExPool::disableGeneration();
    if (current == disableGeneration_) return false;
    disableGeneration_ = current;
  }
  return downgradeToIndependent("config-disabled", "global", "config-refresh", 0, true, 1);
}

// Moves the window from shared mode to its own device once: the mode test under the lock lets the
// first caller through, and later ones get false. No device is made here; the next frame on the
// own-device path does that. The result tells whether this call made the switch.
bool D3dRenderer::downgradeToIndependent(const std::string& reason, const char* scope, const std::string& stage,
                                         HRESULT hr, bool giveBack, int affectedClients) {
  std::uint64_t shard = 0;
  bool releasePlace = false;
  std::int64_t generation = 0;
  {
    Hold hold(renderLock_);
    if (renderMode() != kModeShared) return false;
    shard = shard_;
    if (sharedActive_.load(std::memory_order_acquire)) {
      releaseSharedWindowResources();
      releasePlace = giveBack;
    }
    sharedActive_.store(false, std::memory_order_release);
    shard_ = 0;
    faultState_.reset();
    renderMode_.store(kModePerWindow, std::memory_order_release);
    generation = disableGeneration_;
  }
  // Called after the lock is dropped, with the shard number saved before shard_ was zeroed. It is
  // skipped if the window held no place or the caller asked not to give it back.
  if (releasePlace) SharedD3d9ExPool::instance().release(group_, shard);
  kavo::info(
      "[SharedD3D9Ex][CORE] window downgraded to independent D3D group={} shard={} reason={} scope={} stage={} "
      "hr=0x{:08x} affectedClients={} disableGeneration={} configuredDeviceLimit={} hwnd={}",
      SharedD3d9ExPool::groupName(group_), shard, orUnknown(reason), scope, orUnknown(stage),
      static_cast<std::uint32_t>(hr), affectedClients, generation, SharedD3d9ExPool::getConfiguredDeviceLimit(),
      handleValue(hwnd_));
  return true;
}

// The pool finds the resources by group and shard, so this has to run before shard_ is zeroed.
// Clearing the recorded sizes and deviceReady_ leaves nothing that describes the released
// resources.
void D3dRenderer::releaseSharedWindowResources() {
  Hold hold(renderLock_);
  SharedD3d9ExPool::instance().releaseWindowResources(group_, shard_, shared_);
  resourceViewWidth_ = resourceViewHeight_ = resourceFrameWidth_ = resourceFrameHeight_ = 0;
  deviceReady_ = false;
}

// Frees what the current mode holds and leaves the mode itself unchanged, so an own-device window
// can be set up again by its next frame. It also runs from inside createDevice with renderLock_
// already held, which the recursive lock permits.
void D3dRenderer::releaseResources() {
  std::uint64_t shard = 0;
  bool releasePlace = false;
  gfx::ComPtr<IDirect3DTexture9> texture;
  gfx::ComPtr<IDirect3DVertexBuffer9> vertexBuffer;
  gfx::ComPtr<IDirect3DDevice9> device;
  gfx::ComPtr<IDirect3D9> d3d;
  {
    Hold hold(renderLock_);
    if (renderMode() == kModeShared) {
      shard = shard_;
      const bool retired = faultState_ && faultState_->reason.load(std::memory_order_acquire) != 0;
      releaseSharedWindowResources();
      releasePlace = sharedActive_.load(std::memory_order_acquire) && !retired;
      sharedActive_.store(false, std::memory_order_release);
      shard_ = 0;
      faultState_.reset();
    } else {
      texture = std::move(texture_);
      vertexBuffer = std::move(vertexBuffer_);
      device = std::move(device_);
      d3d = std::move(d3d_);
      deviceReady_ = false;
      // Released explicitly from the texture back to the Direct3D object, so that children go
      // before the device that made them. Left to the end of the method, these locals would be
      // destroyed in the opposite order.
      texture.Reset();
      vertexBuffer.Reset();
      device.Reset();
      d3d.Reset();
    }
  }
  if (releasePlace) SharedD3d9ExPool::instance().release(group_, shard);
}

// ---- Own device ---------------------------------------------------------------------------

bool D3dRenderer::setUpOwnDevice(int frameWidth, int frameHeight, const char** stage, HRESULT* hr) {
  Hold hold(renderLock_);
  if (!d3d_) d3d_.Attach(Direct3DCreate9(D3D_SDK_VERSION));
  if (!d3d_) {
    *stage = "create-d3d";
    *hr = E_FAIL;
    return false;
  }
  D3DDISPLAYMODE mode;
  if (HRESULT result = d3d_->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode); FAILED(result)) {
    *stage = "adapter-display-mode";
    *hr = result;
    return false;
  }
  backBufferFormat_ = mode.Format;
  D3DCAPS9 caps;
  if (HRESULT result = d3d_->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps); FAILED(result)) {
    *stage = "device-caps";
    *hr = result;
    return false;
  }
  // A zero capability word selects software vertex processing. The flags and the back buffer
  // format are kept in members because each later ResizeDevice creates a device from them again.
  behaviorFlags_ = D3DCREATE_MULTITHREADED |
                   (caps.VertexProcessingCaps ? D3DCREATE_HARDWARE_VERTEXPROCESSING : D3DCREATE_SOFTWARE_VERTEXPROCESSING);
  frameWidth_ = frameWidth;
  frameHeight_ = frameHeight;
  RECT client;
  if (win::GetClientRect(hwnd_, &client)) {
    viewWidth_ = static_cast<int>(client.right - client.left);
    viewHeight_ = static_cast<int>(client.bottom - client.top);
  }
  ResizeDevice();
  // Ready only with a device: a creation that failed is tried again with the next frame.
  deviceReady_ = static_cast<bool>(device_);
  // Only a missing device fails the set-up. A missing texture does not, so both frame methods test
  // ownObjectsReady before they draw.
  if (!deviceReady_) {
    *stage = "resources-null";
    *hr = E_POINTER;
  }
  return deviceReady_;
}

// Compares what is wanted with what the device was last built for. After a true result the caller
// must store the new values before it rebuilds, or the next frame would rebuild again. renderLock_
// must be held.
bool D3dRenderer::sizesChanged(int frameWidth, int frameHeight) const {
  return frameWidth != frameWidth_ || frameHeight != frameHeight_ || requestedViewWidth_ != viewWidth_ ||
         requestedViewHeight_ != viewHeight_ || requestedRotation_ != rotation_;
}

void D3dRenderer::ResizeDevice() {
  Hold hold(renderLock_);
  if (renderMode() == kModeShared) {
    // Nothing is freed in shared mode. renderShared clamps its view size to at least 1, so a
    // recorded 0 can never match and the next frame renews the resources.
    resourceViewWidth_ = resourceViewHeight_ = 0;
    return;
  }
  kavo::debug("D3dRenderer::ResizeDevice {} {} {}", viewWidth_, viewHeight_, rotation_);
  // The device is replaced rather than reset. The objects made from it are released first, and the
  // texture is attempted only if the new device and its vertex buffer exist.
  texture_.Reset();
  vertexBuffer_.Reset();
  device_.Reset();
  if (createDevice()) createTexture();
}

bool D3dRenderer::createDevice() {
  if (!d3d_) return false;
  D3DPRESENT_PARAMETERS params;
  params.Windowed = 1;
  params.BackBufferFormat = backBufferFormat_;
  params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  HRESULT hr = d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, hwnd_, behaviorFlags_, &params,
                                  device_.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !device_) {
    kavo::error("CreateDevice FAILED. hr=0x{:08x}, wnd_={}, vp_={}, backbuffer_format={}",
                static_cast<std::uint32_t>(FAILED(hr) ? hr : E_FAIL), handleValue(hwnd_), behaviorFlags_,
                static_cast<std::uint32_t>(backBufferFormat_));
    // Drops the Direct3D object too and clears deviceReady_, so the next frame starts over in
    // setUpOwnDevice instead of using a half-built device.
    releaseResources();
    return false;
  }
  hr = device_->CreateVertexBuffer(sizeof(video::QuadVertices), 0, video::kQuadFvf, D3DPOOL_MANAGED,
                                   vertexBuffer_.ReleaseAndGetAddressOf(), nullptr);
  if (FAILED(hr) || !vertexBuffer_) {
    releaseResources();
    return false;
  }
  // These states belong to the device and go with it, so each new one needs them again. Without
  // culling the quad shows whichever way its vertices wind, and without lighting it needs no light
  // source.
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetRenderState(D3DRS_LIGHTING, 0);
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
  RECT client;
  win::GetClientRect(hwnd_, &client);
  const D3DVIEWPORT9 viewport =
      video::fitViewport(static_cast<int>(client.right - client.left), static_cast<int>(client.bottom - client.top),
                         video::pictureAspect(rotation_ != 0, frameWidth_, frameHeight_,
                                              owner_ ? owner_->getAspectRatio() : video::kDefaultAspect),
                         false);
  device_->SetViewport(&viewport);
  return true;
}

void D3dRenderer::createTexture() {
  if (!device_) {
    kavo::error("CreateTexture failed: device is null");
    return;
  }
  kavo::debug("frameWidth={} frameHeight={}", frameWidth_, frameHeight_);
  // One level in the managed pool, which lets LockRect write new pixels for each frame. The format
  // has four bytes to a pixel, matching the width * 4 rows that the frame methods copy.
  HRESULT hr = device_->CreateTexture(static_cast<UINT>(frameWidth_), static_cast<UINT>(frameHeight_), 1, 0,
                                      D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture_.ReleaseAndGetAddressOf(), nullptr);
  if (FAILED(hr) || !texture_) {
    kavo::error("CreateTexture failed: hr=0x{:08x}", static_cast<std::uint32_t>(FAILED(hr) ? hr : E_FAIL));
    texture_.Reset();
    return;
  }
  if (!vertexBuffer_) {
    kavo::error("CreateTexture failed: vertex buffer is null");
    return;
  }
  void* data = nullptr;
  if (FAILED(vertexBuffer_->Lock(0, 0, &data, 0))) return;
  // The vertices depend on the rotation and the frame size alone. A change of either goes through
  // ResizeDevice and ends here, so drawOwn can reuse the buffer without writing it per frame.
  const video::QuadVertices& quad = video::quadFor(rotation_ != 0, frameWidth_, frameHeight_);
  std::memcpy(data, quad.data(), sizeof(quad));
  vertexBuffer_->Unlock();
}

// Clears to opaque black and draws the quad as a strip of two triangles. The caller holds
// renderLock_, has checked that the objects exist, has unlocked the texture and calls Present
// afterwards.
void D3dRenderer::drawOwn() {
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  device_->BeginScene();
  device_->SetFVF(video::kQuadFvf);
  device_->SetStreamSource(0, vertexBuffer_.Get(), 0, sizeof(video::QuadVertex));
  device_->SetTexture(0, texture_.Get());
  device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  device_->EndScene();
}

// ---- Reports ------------------------------------------------------------------------------

bool D3dRenderer::claimLogSlot(std::atomic<std::int64_t>& last, std::int64_t intervalMs) {
  const std::int64_t now = utils::getTimeInMilliseconds();
  std::int64_t seen = last.load();
  if (seen != 0 && now - seen < intervalMs) return false;
  return last.compare_exchange_strong(seen, now);
}

void D3dRenderer::reportBaiduRenderFailure(const std::string& stage, HRESULT hr) {
  // The slot is claimed before the lock is taken, so a suppressed report does not wait for a
  // render. All stages share it: a failure at another stage within the interval is not logged
  // either.
  if (!claimLogSlot(lastFailureLogMs_, kFailureLogIntervalMs)) return;
  Hold hold(renderLock_);
  kavo::error(
      "Baidu large stream shared render failure padCode={} stage={} hr=0x{:08x} receivedFrames={} presentedFrames={} "
      "frame={}x{} view={}x{}",
      padCode(), orUnknown(stage), static_cast<std::uint32_t>(hr), receivedFrames_.load(), presentedFrames_.load(),
      frameWidth_, frameHeight_, viewWidth_, viewHeight_);
}

void D3dRenderer::reportVolcanoRenderFailure(const std::string& stage, HRESULT hr) {
  if (!claimLogSlot(lastFailureLogMs_, kFailureLogIntervalMs)) return;
  Hold hold(renderLock_);
  kavo::error(
      "Volcano large stream render failure padCode={} stage={} hr=0x{:08x} receivedFrames={} presentedFrames={} "
      "frame={}x{} view={}x{}",
      padCode(), orUnknown(stage), static_cast<std::uint32_t>(hr), receivedFrames_.load(), presentedFrames_.load(),
      frameWidth_, frameHeight_, viewWidth_, viewHeight_);
}

void D3dRenderer::reportStreamHealth(vecommon::VeVideoFrame* frame, HRESULT presentHr) {
  if (!claimLogSlot(lastHealthLogMs_, kHealthLogIntervalMs)) return;
  Hold hold(renderLock_);
  // Sampled only when a line is due, and compared with the sample of the previous line.
  // "unchanged" therefore speaks of two reports an interval or more apart, not of two neighbouring
  // frames.
  const std::uint64_t hash = sampleContent(frame);
  const char* state = !contentHashValid_ ? "initial" : hash == lastContentHash_ ? "unchanged" : "changed";
  lastContentHash_ = hash;
  contentHashValid_ = true;
  kavo::info(
      "Volcano large stream render health padCode={} receivedFrames={} presentedFrames={} frame={}x{} view={}x{} "
      "presentHr=0x{:08x} sampledContent={}",
      padCode(), receivedFrames_.load(), presentedFrames_.load(), frame ? frame->width() : 0,
      frame ? frame->height() : 0, viewWidth_, viewHeight_, static_cast<std::uint32_t>(presentHr), state);
}

// Folds 16 pixels, 64 bytes in all, into one number by xor and multiply, which is cheap but misses
// changes outside those pixels. A frame that cannot be read gives 0.
std::uint64_t D3dRenderer::sampleContent(vecommon::VeVideoFrame* frame) {
  if (!frame) return 0;
  const int width = frame->width(), height = frame->height(), stride = frame->stride(0);
  const std::uint8_t* data = frame->data(0);
  if (width <= 0 || height <= 0 || stride <= 3 || !data) return 0;
  // Limits the columns to whole pixels within the stride, so no sample crosses the end of its row:
  // a width of 720 with a stride of 2000 leaves 500 columns.
  const int columns = std::min(width, stride / 4);
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (int i = 0; i < 16; ++i) {
    // Rows run from top to bottom while the factor 7 modulo 16 visits each of 16 column steps once
    // in mixed order, so the samples do not lie on one diagonal. At 720x1280, i = 1 gives x = 7 *
    // 719 / 15 = 335 and y = 85, and i = 15 gives x = 431 and y = 1279, the last row.
    const int x = columns < 2 ? 0 : ((i * 7) % 16) * (columns - 1) / 15;
    const int y = height < 2 ? 0 : (height - 1) * i / 15;
    const std::uint8_t* p = data + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
    for (int b = 0; b < 4; ++b) {
      hash ^= p[b];
      hash *= 0x100000001B3ull;
    }
  }
  return hash;
}
