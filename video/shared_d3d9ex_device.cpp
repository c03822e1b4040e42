// One shard of the shared device pool: its device, its clients, and every window's drawing on it.
#include <cstring>

#include "core/log.h"
#include "platform/win/last_error.h"
#include "platform/win/window_calls.h"
#include "video/quads.h"
#include "video/shared_d3d9ex_pool.h"

namespace {

using Hold = std::lock_guard<std::recursive_mutex>;

// These results retire the shard the first time they occur. Any other failure leaves it in use,
// unless Present failures add up to the threshold in recordFailure.
bool isFatal(HRESULT hr) {
  return hr == D3DERR_DRIVERINTERNALERROR || hr == D3DERR_DEVICELOST || hr == D3DERR_DEVICENOTRESET ||
         hr == D3DERR_DEVICEREMOVED || hr == D3DERR_DEVICEHUNG;
}

std::uintptr_t handleValue(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

}  // namespace

// No device is made yet; the first attachClient does that. The fault state is shared, so a client
// that holds it can still read why the shard was retired after the shard itself is gone.
SharedD3d9ExDevice::SharedD3d9ExDevice(int group, std::uint64_t shard, int capacity)
    : group_(group), shard_(shard), capacity_(capacity), faultState_(std::make_shared<SharedD3d9ExShardFaultState>()) {}

SharedD3d9ExDevice::~SharedD3d9ExDevice() { releaseDevice("destructor"); }

// Takes one of the shard's places for a client, creating the device when there is none. A retired
// or full shard refuses, and so does one whose device cannot be created; the client count is then
// unchanged.
bool SharedD3d9ExDevice::attachClient(HWND window, bool* fromIdleCache) {
  Hold hold(lock_);
  if (fromIdleCache) *fromIdleCache = false;
  if (isRetired() || activeClients_ >= capacity_) return false;
  // Worked out before idle_ is cleared below, otherwise a device revived from the idle cache could
  // not be told from a fresh one.
  const bool cached = activeClients_ == 0 && idle_ && device_;
  if (!device_ && !createDevice(window)) return false;
  idle_ = false;
  // Makes an idle timeout that is still pending stale: it carries the older generation and no
  // longer matches.
  ++generation_;
  ++activeClients_;
  if (fromIdleCache) *fromIdleCache = cached;
  kavo::info("Shared D3D9Ex client acquired group={} shard={} activeClients={} capacity={} device={} focusWindow={}",
             SharedD3d9ExPool::groupName(group_), shard_, activeClients_, capacity_, handleValue(device_.Get()),
             handleValue(focusWindow_));
  return true;
}

// Returns the clients left, or -1 when there was none to release, so the pool can tell a duplicate
// release from the last client leaving. The device stays; the pool decides whether to cache it
// with markIdle or to drop it.
int SharedD3d9ExDevice::releaseClient() {
  Hold hold(lock_);
  if (activeClients_ <= 0) return -1;
  --activeClients_;
  kavo::info("Shared D3D9Ex client released group={} shard={} activeClients={} capacity={} device={}",
             SharedD3d9ExPool::groupName(group_), shard_, activeClients_, capacity_, handleValue(device_.Get()));
  return activeClients_;
}

// The client's window is only checked for being alive. The device gets a hidden focus window of
// its own, so it does not depend on the window of whichever client came first. Each failure undoes
// what was made so far, so a later attachClient can try again.
bool SharedD3d9ExDevice::createDevice(HWND window) {
  Hold hold(lock_);
  if (!window || !win::IsWindow(window)) return false;
  focusWindow_ = win::CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, L"STATIC", L"KAVO Shared D3D9Ex Focus Window",
                                      WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, win::GetModuleHandleW(nullptr), nullptr);
  if (!focusWindow_) {
    kavo::error("Shared D3D9Ex focus window creation failed group={} shard={} error={}",
                SharedD3d9ExPool::groupName(group_), shard_, win::GetLastError());
    return false;
  }
  // Windows lets only the creating thread destroy a window, so releaseDevice needs to know which
  // thread that was.
  focusThread_ = win::GetCurrentThreadId();
  HRESULT hr = Direct3DCreate9Ex(D3D_SDK_VERSION, d3d_.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !d3d_) {
    kavo::error("Shared D3D9Ex Direct3DCreate9Ex failed hr=0x{:08x}", static_cast<std::uint32_t>(FAILED(hr) ? hr : E_FAIL));
    d3d_.Reset();
    win::DestroyWindow(focusWindow_);
    focusWindow_ = nullptr;
    focusThread_ = 0;
    return false;
  }
  D3DDISPLAYMODEEX mode;
  mode.Size = sizeof(D3DDISPLAYMODEEX);
  hr = d3d_->GetAdapterDisplayModeEx(D3DADAPTER_DEFAULT, &mode, nullptr);
  if (FAILED(hr)) {
    kavo::error("Shared D3D9Ex GetAdapterDisplayModeEx failed hr=0x{:08x}", static_cast<std::uint32_t>(hr));
    destroyDeviceObjects();
    return false;
  }
  format_ = mode.Format;
  D3DCAPS9 caps;
  hr = d3d_->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps);
  if (FAILED(hr)) {
    kavo::error("Shared D3D9Ex GetDeviceCaps failed hr=0x{:08x}", static_cast<std::uint32_t>(hr));
    destroyDeviceObjects();
    return false;
  }
  // Clients may call in from different threads, hence the multithreaded flag. FPU_PRESERVE stops
  // Direct3D from lowering the calling thread's floating-point precision.
  const DWORD flags = D3DCREATE_FPU_PRESERVE | D3DCREATE_MULTITHREADED |
                      ((caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) ? D3DCREATE_HARDWARE_VERTEXPROCESSING
                                                                       : D3DCREATE_SOFTWARE_VERTEXPROCESSING);
  D3DPRESENT_PARAMETERS params;
  // The device's own back buffer is a 1 x 1 dummy: each client window draws through the additional
  // swap chain that createWindowResources makes for it.
  params.BackBufferWidth = 1;
  params.BackBufferHeight = 1;
  params.BackBufferFormat = format_;
  params.BackBufferCount = 1;
  params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  params.hDeviceWindow = focusWindow_;
  params.Windowed = 1;
  params.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  hr = d3d_->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, focusWindow_, flags, &params, nullptr,
                            device_.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !device_) {
    kavo::error("Shared D3D9Ex CreateDeviceEx failed hr=0x{:08x} flags=0x{:08x}",
                static_cast<std::uint32_t>(FAILED(hr) ? hr : E_FAIL), flags);
    destroyDeviceObjects();
    return false;
  }
  kavo::info("Shared D3D9Ex device created group={} shard={} capacity={} device={} focusWindow={} format={} flags=0x{:08x}",
             SharedD3d9ExPool::groupName(group_), shard_, capacity_, handleValue(device_.Get()),
             handleValue(focusWindow_), static_cast<std::uint32_t>(format_), flags);
  return true;
}

// Cleans up after a failed createDevice. That runs on the thread that made the focus window, so
// the window can be destroyed directly, without the thread check in releaseDevice.
void SharedD3d9ExDevice::destroyDeviceObjects() {
  Hold hold(lock_);
  device_.Reset();
  d3d_.Reset();
  if (focusWindow_ && win::IsWindow(focusWindow_)) win::DestroyWindow(focusWindow_);
  focusWindow_ = nullptr;
  focusThread_ = 0;
  format_ = D3DFMT_UNKNOWN;
}

// Returns the new generation, which the idle timeout must present later, or 0 when the shard
// cannot be cached because it is retired, still in use or without a device.
std::uint64_t SharedD3d9ExDevice::markIdle() {
  Hold hold(lock_);
  if (isRetired() || activeClients_ != 0 || !device_) return 0;
  idle_ = true;
  return ++generation_;
}

bool SharedD3d9ExDevice::isIdle() {
  Hold hold(lock_);
  return activeClients_ == 0 && idle_ && device_;
}

bool SharedD3d9ExDevice::isIdleWithGeneration(std::uint64_t generation) {
  Hold hold(lock_);
  // isIdle takes lock_ again, which works because the mutex is recursive.
  return isIdle() && generation_ == generation;
}

bool SharedD3d9ExDevice::hasRoom() {
  Hold hold(lock_);
  return !isRetired() && activeClients_ < capacity_;
}

int SharedD3d9ExDevice::activeClients() {
  Hold hold(lock_);
  return activeClients_;
}

// Drops the device whatever the client count is, and sets that count to 0. The focus window is
// taken out of the members under the lock but destroyed after it, so no window message is handled
// while lock_ is held.
void SharedD3d9ExDevice::releaseDevice(const std::string& reason) {
  HWND focus = nullptr;
  std::uint32_t thread = 0;
  {
    Hold hold(lock_);
    // Makes a second call do nothing, such as the destructor's after the pool has already released
    // the device.
    if (!device_ && !d3d_ && !focusWindow_) return;
    idle_ = false;
    // Also voids a timeout still pending for the old idle period.
    ++generation_;
    activeClients_ = 0;
    device_.Reset();
    d3d_.Reset();
    focus = focusWindow_;
    thread = focusThread_;
    focusWindow_ = nullptr;
    focusThread_ = 0;
    format_ = D3DFMT_UNKNOWN;
  }
  if (focus && win::IsWindow(focus)) {
    if (thread == win::GetCurrentThreadId()) {
      win::DestroyWindow(focus);
    } else {
      // The default handling of WM_CLOSE destroys the window on its own thread, once that thread
      // pumps its messages.
      win::PostMessageW(focus, WM_CLOSE, 0, 0);
    }
  }
  kavo::info("Shared D3D9Ex device released group={} shard={} reason={}", SharedD3d9ExPool::groupName(group_), shard_,
             reason.empty() ? "unknown" : reason);
}

// Turns a failed step into the result for the caller and decides whether the shard survives it. A
// fatal code retires it at once with reason 1. Otherwise only Present failures count, and reaching
// the threshold retires it with reason 2. A bad argument or a failed texture lock with a non-fatal
// code is just reported.
SharedD3d9ExFailure SharedD3d9ExDevice::recordFailure(int stage, HRESULT hr, bool present) {
  Hold hold(lock_);
  SharedD3d9ExFailure failure;
  failure.hr = hr;
  failure.stage = stage;
  if (isFatal(hr)) {
    markRetired(1, stage, hr);
  } else if (present) {
    failure.presentFailureCount = ++consecutivePresentFailures_;
    kavo::error("[SharedD3D9Ex][CORE] shard Present failed group={} shard={} consecutiveFailures={} threshold={} hr=0x{:08x}",
                SharedD3d9ExPool::groupName(group_), shard_, consecutivePresentFailures_,
                SharedD3d9ExPool::kPresentFailureThreshold, static_cast<std::uint32_t>(hr));
    if (consecutivePresentFailures_ >= SharedD3d9ExPool::kPresentFailureThreshold) markRetired(2, stage, hr);
  }
  // Read after the decision above, so the very failure that retires the shard already says so; the
  // pool's retireShard relies on that to remove it.
  failure.retired = isRetired();
  failure.affectedClients = faultState_->affectedClients.load();
  return failure;
}

// The first fault wins: later calls return early and keep its code, stage and client count.
void SharedD3d9ExDevice::markRetired(int reason, int stage, HRESULT hr) {
  Hold hold(lock_);
  if (isRetired()) return;
  faultState_->hr.store(hr);
  faultState_->stage.store(stage);
  faultState_->affectedClients.store(activeClients_);
  // Stored last, with release order, so a reader that loads this reason with acquire also sees the
  // three values stored before it.
  faultState_->reason.store(reason, std::memory_order_release);
}

SharedD3d9ExFailure SharedD3d9ExDevice::createWindowResources(HWND window, int viewWidth, int viewHeight,
                                                              int frameWidth, int frameHeight,
                                                              SharedD3d9ExWindowSlots& slots) {
  Hold hold(lock_);
  if (isRetired() || !device_) return recordFailure(1, D3DERR_NOTAVAILABLE, false);
  if (!window || !win::IsWindow(window) || viewWidth <= 0 || viewHeight <= 0 || frameWidth <= 0 || frameHeight <= 0) {
    return recordFailure(6, E_INVALIDARG, false);
  }
  D3DPRESENT_PARAMETERS params;
  params.BackBufferWidth = static_cast<UINT>(viewWidth);
  params.BackBufferHeight = static_cast<UINT>(viewHeight);
  params.BackBufferFormat = format_;
  params.BackBufferCount = 1;
  params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  params.hDeviceWindow = window;
  params.Windowed = 1;
  params.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  // Built in a local and moved into slots only when all three objects exist. A failure on the way
  // frees the partial set and leaves the caller's slots as they were.
  SharedD3d9ExWindowSlots made;
  HRESULT hr = device_->CreateAdditionalSwapChain(&params, made.swapChain.ReleaseAndGetAddressOf());
  // A call that reports success but yields no object is turned into E_POINTER, so the failure
  // never carries a success code.
  if (FAILED(hr) || !made.swapChain) return recordFailure(2, FAILED(hr) ? hr : E_POINTER, false);
  hr = made.swapChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, made.backBuffer.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !made.backBuffer) return recordFailure(3, FAILED(hr) ? hr : E_POINTER, false);
  // Dynamic, because renderFrame rewrites the whole texture with a discarding lock for each
  // picture. In memory A8R8G8B8 is B,G,R,A, the byte order the source pixels must have.
  hr = device_->CreateTexture(static_cast<UINT>(frameWidth), static_cast<UINT>(frameHeight), 1, D3DUSAGE_DYNAMIC,
                              D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, made.texture.ReleaseAndGetAddressOf(), nullptr);
  if (FAILED(hr) || !made.texture) return recordFailure(4, FAILED(hr) ? hr : E_POINTER, false);
  slots = std::move(made);
  kavo::info(
      "Shared D3D9Ex window resources created group={} shard={} hwnd={} view={}x{} frame={}x{} activeClients={}",
      SharedD3d9ExPool::groupName(group_), shard_, handleValue(window), viewWidth, viewHeight, frameWidth, frameHeight,
      activeClients_);
  return SharedD3d9ExFailure{};
}

// Uploads one picture into the window's texture, draws it as a quad into the window's back buffer
// and presents it. The lock is held from start to end because render state, target and texture
// binding belong to the device, which all windows on this shard share.
SharedD3d9ExFailure SharedD3d9ExDevice::renderFrame(HWND window, const SharedD3d9ExWindowSlots& slots,
                                                    const std::uint8_t* pixels, int width, int height, int stride,
                                                    const D3DVIEWPORT9& viewport, const video::QuadVertices& quad) {
  Hold hold(lock_);
  if (isRetired() || !device_) return recordFailure(1, D3DERR_NOTAVAILABLE, false);
  if (!slots.swapChain || !slots.backBuffer || !slots.texture || !pixels) return recordFailure(6, E_POINTER, false);
  HRESULT hr = device_->CheckDeviceState(window);
  // Success codes pass here, among them the one for an occluded window, so a covered window is
  // still drawn.
  if (FAILED(hr)) return recordFailure(5, hr, false);
  // A stride may include padding but not fall short: a width of 720 needs at least 2880 bytes.
  if (width <= 0 || height <= 0 || stride < width * 4) return recordFailure(6, E_INVALIDARG, false);

  D3DLOCKED_RECT locked;
  hr = slots.texture->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD);
  if (FAILED(hr)) return recordFailure(7, hr, false);
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  if (locked.Pitch < 0 || static_cast<std::size_t>(locked.Pitch) < row || !locked.pBits) {
    // The lock itself succeeded, so it must be undone before leaving, or the next LockRect on this
    // texture would fail.
    slots.texture->UnlockRect(0);
    return recordFailure(7, D3DERR_INVALIDCALL, false);
  }
  // Copied row by row because the two row lengths may differ: with a width of 720 each row copies
  // 2880 bytes, while the target may advance by, say, 3072.
  for (int y = 0; y < height; ++y) {
    std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + static_cast<std::size_t>(y) * locked.Pitch,
                pixels + static_cast<std::size_t>(y) * stride, row);
  }
  slots.texture->UnlockRect(0);

  hr = device_->SetRenderTarget(0, slots.backBuffer.Get());
  if (FAILED(hr)) return recordFailure(8, hr, false);
  device_->SetDepthStencilSurface(nullptr);
  // Has to follow SetRenderTarget, which resets the viewport to the whole target.
  hr = device_->SetViewport(&viewport);
  if (FAILED(hr)) return recordFailure(9, hr, false);

  // Culling is off so that the quad shows whatever its winding. With blending off, the picture's
  // alpha does not affect the result.
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetRenderState(D3DRS_LIGHTING, 0);
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  // The quad's corners already lie at -1 and 1, the edges of clip space, so none of the transforms
  // may move them.
  const D3DMATRIX identity = video::identityMatrix();
  device_->SetTransform(D3DTS_WORLD, &identity);
  device_->SetTransform(D3DTS_VIEW, &identity);
  device_->SetTransform(D3DTS_PROJECTION, &identity);

  hr = device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  if (FAILED(hr)) return recordFailure(10, hr, false);
  hr = device_->BeginScene();
  if (FAILED(hr)) return recordFailure(11, hr, false);
  device_->SetFVF(video::kQuadFvf);
  device_->SetTexture(0, slots.texture.Get());
  // Four vertices as a strip make the two triangles of the quad.
  HRESULT drawHr = device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad.data(), sizeof(video::QuadVertex));
  // Unbound so that the device does not hold on to this window's texture after the frame.
  device_->SetTexture(0, nullptr);
  // Called even when the draw failed, since a scene left open would make the next BeginScene fail.
  // The draw's error is then reported ahead of this one.
  HRESULT endHr = device_->EndScene();
  if (FAILED(drawHr)) return recordFailure(12, drawHr, false);
  if (FAILED(endHr)) return recordFailure(13, endHr, false);

  hr = slots.swapChain->Present(nullptr, nullptr, window, nullptr, 0);
  // The one call that passes true for present, so only this step feeds the consecutive failure
  // count.
  if (FAILED(hr)) return recordFailure(14, hr, true);
  if (consecutivePresentFailures_ > 0) {
    kavo::info("[SharedD3D9Ex][CORE] shard Present recovered group={} shard={} previousConsecutiveFailures={} hwnd={}",
               SharedD3d9ExPool::groupName(group_), shard_, consecutivePresentFailures_, handleValue(window));
  }
  // One good Present from any window on the shard clears the count, so the threshold means
  // failures in a row over all its windows together.
  consecutivePresentFailures_ = 0;
  return SharedD3d9ExFailure{};
}

// Waits for a frame being drawn on this shard, so the slots do not vanish under it.
void SharedD3d9ExDevice::releaseWindowResources(SharedD3d9ExWindowSlots& slots) {
  Hold hold(lock_);
  slots.texture.Reset();
  slots.backBuffer.Reset();
  slots.swapChain.Reset();
}
