// The Direct3D objects of d3d9.h. A device records clears and draws per back buffer and hands
// them to its presenter at Present, so that the engine's context is only needed (and made
// current) inside a Present, whichever thread the other calls come from.
#include <cstring>
#include <algorithm>
#include <mutex>

#include "platform/gfx/gfx_engine.h"
#include "platform/gfx/scene.h"
#include "platform/win/window_calls.h"

namespace gfx {
namespace {

// Ids are unique within the process, so a presenter can key its uploaded copy by id even when a
// new texture takes a dead one's address.
std::atomic<std::uint64_t> nextTextureId{1};

// Counts references for the COM-style objects below. The count starts at 1 for whoever called new,
// so that pointer goes to the caller or into ComPtr::Attach without an AddRef.
template <typename I>
class Ref : public I {
 public:
  unsigned long AddRef() override { return ++refs_; }
  unsigned long Release() override {
    // The result of the decrement is kept, since another thread's Release may then delete the
    // object and refs_ must not be read again.
    unsigned long left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<unsigned long> refs_{1};
};

// What a device and all its objects share: its lock (every call holds it) and its presenter.
struct Core {
  std::recursive_mutex lock;
  std::unique_ptr<Presenter> presenter;
  // Set in presentScene and never cleared here: once the engine reports the loss, presenting again
  // takes a new device with a Core of its own.
  bool lost = false;
};
using Hold = std::lock_guard<std::recursive_mutex>;

bool clientSize(HWND window, int* width, int* height) {
  RECT rc;
  if (!win::GetClientRect(window, &rc)) return false;
  *width = static_cast<int>(rc.right - rc.left);
  *height = static_cast<int>(rc.bottom - rc.top);
  return true;
}

// A back buffer without pixels: it holds the size its coordinates refer to and the list of
// recorded clears and draws, which become a picture only at Present.
class Surface : public Ref<IDirect3DSurface9> {
 public:
  Surface(HWND window, int width, int height) : window(window) {
    scene.width = width;
    scene.height = height;
  }
  HWND window;
  Scene scene;
};

class Texture : public Ref<IDirect3DTexture9> {
 public:
  Texture(std::shared_ptr<Core> core, int width, int height) : core_(std::move(core)) {
    store = std::make_shared<TextureStore>();
    store->width = width;
    store->height = height;
    store->bits.assign(static_cast<std::size_t>(width) * height * 4, 0);
    store->id = nextTextureId++;
  }

  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD) override {
    Hold hold(core_->lock);
    int shortPitch = 0;
    if (HRESULT hr = checkFault("LockRect", &shortPitch); FAILED(hr)) return hr;
    // Only the whole of level 0 can be locked, and once at a time: a second LockRect before
    // UnlockRect is refused.
    if (level != 0 || !locked || rect || locked_) return D3DERR_INVALIDCALL;
    locked_ = true;
    locked->pBits = store->bits.data();
    // Four bytes per pixel with no padding, so a texture 640 wide reports 2560. An injected short
    // pitch changes only the reported number, not the storage.
    locked->Pitch = shortPitch > 0 ? shortPitch : store->width * 4;
    return D3D_OK;
  }

  HRESULT UnlockRect(UINT level) override {
    Hold hold(core_->lock);
    if (level != 0 || !locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    // A new version tells the presenter that its uploaded copy is out of date. Draws already
    // recorded but not yet presented show the new pixels as well, as they share the store.
    ++store->version;
    return D3D_OK;
  }

  // Recorded draws hold this too, so the pixels outlive a texture released between its draw and
  // the Present that shows it.
  std::shared_ptr<TextureStore> store;

 private:
  std::shared_ptr<Core> core_;
  bool locked_ = false;
};

class VertexBuffer : public Ref<IDirect3DVertexBuffer9> {
 public:
  VertexBuffer(std::shared_ptr<Core> core, UINT length) : bytes(length, 0), core_(std::move(core)) {}

  HRESULT Lock(UINT offset, UINT size, void** data, DWORD) override {
    Hold hold(core_->lock);
    if (!data || offset > bytes.size() || (size && offset + size > bytes.size())) return D3DERR_INVALIDCALL;
    *data = bytes.data() + offset;
    return D3D_OK;
  }
  // Nothing to finish: Lock hands out the bytes themselves, and DrawPrimitive copies its vertices
  // out during the call, so later writes do not alter a draw already recorded.
  HRESULT Unlock() override { return D3D_OK; }

  std::vector<std::uint8_t> bytes;

 private:
  std::shared_ptr<Core> core_;
};

// Presents one back buffer's recorded scene and starts the next.
// A failed Present drops the scene as a shown one would.
HRESULT presentScene(Core& core, HWND window, Surface& back) {
  HRESULT hr = checkFault("Present");
  // An injected failure reaches neither the presenter nor the lost flag, so the next Present can
  // succeed.
  if (SUCCEEDED(hr)) {
    hr = core.lost ? D3DERR_DEVICELOST : core.presenter->present(window, back.scene);
    // Only the engine's own loss is for good; an injected one is a single failure.
    if (hr == D3DERR_DEVICELOST) core.lost = true;
  }
  // Only the list goes, the size stays. Operations left here would be replayed in the next frame
  // and pile up.
  back.scene.ops.clear();
  return hr;
}

// Output to a further window of the same device. It shares the device's Core, so it sees the same
// lock, presenter and loss, and may outlive the Device.
class SwapChain : public Ref<IDirect3DSwapChain9> {
 public:
  SwapChain(std::shared_ptr<Core> core, HWND window, int width, int height)
      : core_(std::move(core)), window_(window) {
    back_.Attach(new Surface(window, width, height));
  }
  ~SwapChain() override {
    // The guard is a local, so it unlocks before core_ is destroyed. This may be the last
    // reference to the Core, whose mutex must not go while held.
    Hold hold(core_->lock);
    core_->presenter->releaseWindow(window_);
  }

  HRESULT Present(const RECT*, const RECT*, HWND overrideWindow, const RGNDATA*, DWORD) override {
    Hold hold(core_->lock);
    return presentScene(*core_, overrideWindow ? overrideWindow : window_, *back_.Get());
  }

  HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface9** surface) override {
    Hold hold(core_->lock);
    if (HRESULT hr = checkFault("GetBackBuffer"); FAILED(hr)) return hr;
    if (index != 0 || !surface) return D3DERR_INVALIDCALL;
    back_->AddRef();
    *surface = back_.Get();
    return D3D_OK;
  }

 private:
  std::shared_ptr<Core> core_;
  HWND window_;
  ComPtr<Surface> back_;
};

// Copies four vertices lying stride bytes apart: with a stride of 32 they start at 0, 32, 64 and
// 96. With a stride below the vertex size the last copy would run past four strides of data.
bool readQuad(const void* vertices, UINT stride, QuadVertex* quad) {
  if (!vertices || stride < sizeof(QuadVertex)) return false;
  for (int i = 0; i < 4; ++i) {
    std::memcpy(&quad[i], static_cast<const std::uint8_t*>(vertices) + i * stride, sizeof(QuadVertex));
  }
  return true;
}

class Device : public Ref<IDirect3DDevice9Ex> {
 public:
  Device(std::shared_ptr<Core> core, HWND window, int width, int height)
      : core_(std::move(core)), window_(window) {
    implicitBack_.Attach(new Surface(window, width, height));
    // Draws made before any SetRenderTarget land in the buffer that Present shows. Both members
    // hold a reference, so changing the target does not free the back buffer.
    target_ = implicitBack_;
    viewport_ = fullViewport(*target_.Get());
  }
  ~Device() override {
    Hold hold(core_->lock);
    core_->presenter->releaseWindow(window_);
  }

  HRESULT TestCooperativeLevel() override {
    Hold hold(core_->lock);
    if (HRESULT hr = checkFault("TestCooperativeLevel"); FAILED(hr)) return hr;
    return core_->lost ? D3DERR_DEVICENOTRESET : D3D_OK;
  }

  HRESULT CheckDeviceState(HWND) override {
    Hold hold(core_->lock);
    if (HRESULT hr = checkFault("CheckDeviceState"); FAILED(hr)) return hr;
    return core_->lost ? D3DERR_DEVICELOST : D3D_OK;
  }

  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params, IDirect3DSwapChain9** chain) override {
    Hold hold(core_->lock);
    if (HRESULT hr = checkFault("CreateAdditionalSwapChain"); FAILED(hr)) return hr;
    if (!params || !chain) return D3DERR_INVALIDCALL;
    HWND window = params->hDeviceWindow ? params->hDeviceWindow : window_;
    int width = 0, height = 0;
    if (!clientSize(window, &width, &height)) return D3DERR_INVALIDCALL;
    // Each side falls back on its own: 640 by 0 for a client area of 800 by 600 gives 640 by 600.
    // Unlike in make, the result is not written back to params.
    if (params->BackBufferWidth) width = static_cast<int>(params->BackBufferWidth);
    if (params->BackBufferHeight) height = static_cast<int>(params->BackBufferHeight);
    *chain = new SwapChain(core_, window, std::max(width, 1), std::max(height, 1));
    return D3D_OK;
  }

  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD, D3DFORMAT format, D3DPOOL,
                        IDirect3DTexture9** texture, HANDLE*) override {
    Hold hold(core_->lock);
    if (HRESULT hr = checkFault("CreateTexture"); FAILED(hr)) return hr;
    // Both accepted formats take four bytes per pixel, which the store's size and the pitch rely
    // on. Levels 0 and 1 both give the single level that LockRect knows.
    if (!texture || width == 0 || height == 0 || levels > 1 ||
        (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8)) {
      return D3DERR_INVALIDCALL;
    }
    *texture = new Texture(core_, static_cast<int>(width), static_cast<int>(height));
    return D3D_OK;
  }

  HRESULT CreateVertexBuffer(UINT length, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer9** buffer, HANDLE*) override {
    Hold hold(core_->lock);
    if (HRESULT hr = checkFault("CreateVertexBuffer"); FAILED(hr)) return hr;
    if (!buffer || length == 0) return D3DERR_INVALIDCALL;
    *buffer = new VertexBuffer(core_, length);
    return D3D_OK;
  }

  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* target) override {
    Hold hold(core_->lock);
    if (HRESULT hr = checkFault("SetRenderTarget"); FAILED(hr)) return hr;
    if (index != 0 || !target) return D3DERR_INVALIDCALL;
    // AddRef comes before Attach, which drops the old target and adds no count for the new one:
    // setting the current target again could otherwise free the surface it is about to hold.
    target->AddRef();
    target_.Attach(static_cast<Surface*>(target));
    // A new target resets the viewport to its full size, so a caller wanting a smaller one must
    // call SetViewport after this.
    viewport_ = fullViewport(*target_.Get());
    return D3D_OK;
  }

  HRESULT SetDepthStencilSurface(IDirect3DSurface9*) override { return D3D_OK; }

  HRESULT BeginScene() override {
    Hold hold(core_->lock);
    if (HRESULT hr = checkFault("BeginScene"); FAILED(hr)) return hr;
    if (inScene_) return D3DERR_INVALIDCALL;
    inScene_ = true;
    return D3D_OK;
  }

  HRESULT EndScene() override {
    Hold hold(core_->lock);
    if (!inScene_) return D3DERR_INVALIDCALL;
    // The scene ends before the fault is asked for, so an injected EndScene failure does not make
    // the next BeginScene fail.
    inScene_ = false;
    return checkFault("EndScene");
  }

  HRESULT Clear(DWORD count, const D3DRECT*, DWORD flags, D3DCOLOR colour, float, DWORD) override {
    Hold hold(core_->lock);
    if (HRESULT hr = checkFault("Clear"); FAILED(hr)) return hr;
    // Rectangle lists are refused, as an operation records just one viewport to clear. A clear
    // without the target flag succeeds and records nothing. Unlike draws, clears need no open
    // scene.
    if (count != 0) return D3DERR_INVALIDCALL;
    if (flags & D3DCLEAR_TARGET) {
      SceneOp op;
      op.clear = true;
      op.colour = colour;
      op.viewport = viewport_;
      target_->scene.ops.push_back(std::move(op));
    }
    return D3D_OK;
  }

  HRESULT SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { return D3D_OK; }

  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override {
    Hold hold(core_->lock);
    if (HRESULT hr = checkFault("SetViewport"); FAILED(hr)) return hr;
    if (!viewport) return D3DERR_INVALIDCALL;
    viewport_ = *viewport;
    return D3D_OK;
  }

  HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD) override { return D3D_OK; }
  HRESULT SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override { return D3D_OK; }
  HRESULT SetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD) override { return D3D_OK; }

  HRESULT SetTexture(DWORD stage, IDirect3DTexture9* texture) override {
    Hold hold(core_->lock);
    if (stage != 0) return D3DERR_INVALIDCALL;
    if (texture) texture->AddRef();
    texture_.Attach(static_cast<Texture*>(texture));
    return D3D_OK;
  }

  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override {
    Hold hold(core_->lock);
    if (stream != 0) return D3DERR_INVALIDCALL;
    if (buffer) buffer->AddRef();
    stream_.Attach(static_cast<VertexBuffer*>(buffer));
    streamOffset_ = offset;
    streamStride_ = stride;
    return D3D_OK;
  }

  // The vertex layout is fixed as QuadVertex, so the format code has no effect.
  HRESULT SetFVF(DWORD) override { return D3D_OK; }

  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override {
    Hold hold(core_->lock);
    if (HRESULT hr = checkFault("DrawPrimitive"); FAILED(hr)) return hr;
    if (!stream_) return D3DERR_INVALIDCALL;
    // Here start counts vertices, not bytes: with offset 0, stride 20 and start 4 the quad begins
    // at byte 80, and the buffer must hold 160. Room for four vertices is checked whatever count
    // says, as draw accepts only a quad.
    std::size_t first = streamOffset_ + static_cast<std::size_t>(start) * streamStride_;
    if (first + 4 * static_cast<std::size_t>(streamStride_) > stream_->bytes.size()) return D3DERR_INVALIDCALL;
    return draw(type, count, stream_->bytes.data() + first, streamStride_);
  }

  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* vertices, UINT stride) override {
    Hold hold(core_->lock);
    if (HRESULT hr = checkFault("DrawPrimitiveUP"); FAILED(hr)) return hr;
    return draw(type, count, vertices, stride);
  }

  HRESULT Present(const RECT*, const RECT*, HWND overrideWindow, const RGNDATA*) override {
    Hold hold(core_->lock);
    // Shows the device's own back buffer whatever the current target is; a picture drawn into a
    // swap chain's surface needs that chain's Present.
    return presentScene(*core_, overrideWindow ? overrideWindow : window_, *implicitBack_.Get());
  }

 private:
  static D3DVIEWPORT9 fullViewport(const Surface& surface) {
    D3DVIEWPORT9 vp;
    vp.Width = static_cast<DWORD>(surface.scene.width);
    vp.Height = static_cast<DWORD>(surface.scene.height);
    vp.MaxZ = 1;
    return vp;
  }

  // Only what the renderers draw: one quad as a strip of two triangles.
  HRESULT draw(D3DPRIMITIVETYPE type, UINT count, const void* vertices, UINT stride) {
    if (!inScene_ || type != D3DPT_TRIANGLESTRIP || count != 2) return D3DERR_INVALIDCALL;
    SceneOp op;
    if (!readQuad(vertices, stride, op.quad)) return D3DERR_INVALIDCALL;
    op.viewport = viewport_;
    if (texture_) op.texture = texture_->store;
    target_->scene.ops.push_back(std::move(op));
    return D3D_OK;
  }

  std::shared_ptr<Core> core_;
  HWND window_;
  ComPtr<Surface> implicitBack_;
  ComPtr<Surface> target_;
  ComPtr<Texture> texture_;
  ComPtr<VertexBuffer> stream_;
  UINT streamOffset_ = 0, streamStride_ = 0;
  D3DVIEWPORT9 viewport_;
  bool inScene_ = false;
};

// The engine is fixed when the object is made: a later useEngine call changes only devices from
// Direct3D objects created after it.
class Direct3D : public Ref<IDirect3D9Ex> {
 public:
  explicit Direct3D(Engine engine) : engine_(engine) {}

  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
    if (HRESULT hr = checkFault("GetAdapterDisplayMode"); FAILED(hr)) return hr;
    if (adapter != 0 || !mode) return D3DERR_INVALIDCALL;
    *mode = D3DDISPLAYMODE{1920, 1080, 60, D3DFMT_X8R8G8B8};
    return D3D_OK;
  }

  HRESULT GetAdapterDisplayModeEx(UINT adapter, D3DDISPLAYMODEEX* mode, D3DDISPLAYROTATION* rotation) override {
    if (HRESULT hr = checkFault("GetAdapterDisplayModeEx"); FAILED(hr)) return hr;
    if (adapter != 0 || !mode || mode->Size != sizeof(D3DDISPLAYMODEEX)) return D3DERR_INVALIDCALL;
    mode->Width = 1920;
    mode->Height = 1080;
    mode->RefreshRate = 60;
    mode->Format = D3DFMT_X8R8G8B8;
    if (rotation) *rotation = D3DDISPLAYROTATION_IDENTITY;
    return D3D_OK;
  }

  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE, D3DCAPS9* caps) override {
    if (HRESULT hr = checkFault("GetDeviceCaps"); FAILED(hr)) return hr;
    if (adapter != 0 || !caps) return D3DERR_INVALIDCALL;
    *caps = D3DCAPS9{};
    caps->DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    caps->VertexProcessingCaps = D3DVTXPCAPS_TEXGEN;
    caps->MaxTextureWidth = caps->MaxTextureHeight = 8192;
    return D3D_OK;
  }

  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE, HWND focus, DWORD, D3DPRESENT_PARAMETERS* params,
                       IDirect3DDevice9** device) override {
    if (HRESULT hr = checkFault("CreateDevice"); FAILED(hr)) return hr;
    Device* made = nullptr;
    HRESULT hr = make(adapter, focus, params, &made);
    if (device) *device = made;
    return hr;
  }

  HRESULT CreateDeviceEx(UINT adapter, D3DDEVTYPE, HWND focus, DWORD, D3DPRESENT_PARAMETERS* params,
                         D3DDISPLAYMODEEX*, IDirect3DDevice9Ex** device) override {
    if (HRESULT hr = checkFault("CreateDeviceEx"); FAILED(hr)) return hr;
    Device* made = nullptr;
    HRESULT hr = make(adapter, focus, params, &made);
    if (device) *device = made;
    return hr;
  }

 private:
  HRESULT make(UINT adapter, HWND focus, D3DPRESENT_PARAMETERS* params, Device** device) {
    if (adapter != 0 || !params || !device || !params->Windowed) return D3DERR_INVALIDCALL;
    HWND window = params->hDeviceWindow ? params->hDeviceWindow : focus;
    int width = 0, height = 0;
    if (!clientSize(window, &width, &height)) return D3DERR_INVALIDCALL;
    // As Direct3D does, a back buffer of size 0 takes the window's client size.
    if (params->BackBufferWidth == 0) params->BackBufferWidth = static_cast<UINT>(std::max(width, 1));
    if (params->BackBufferHeight == 0) params->BackBufferHeight = static_cast<UINT>(std::max(height, 1));
    auto core = std::make_shared<Core>();
    core->presenter = engine_ == Engine::memory ? makeMemoryPresenter() : makeGlPresenter();
    // Checked before the Device exists, because its destructor calls the presenter without a test.
    if (!core->presenter) return D3DERR_NOTAVAILABLE;
    *device = new Device(std::move(core), window, static_cast<int>(params->BackBufferWidth),
                         static_cast<int>(params->BackBufferHeight));
    return D3D_OK;
  }

  Engine engine_;
};

}  // namespace
}  // namespace gfx

IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
  if (FAILED(gfx::checkFault("Direct3DCreate9")) || sdkVersion != D3D_SDK_VERSION) return nullptr;
  return new gfx::Direct3D(gfx::currentEngine());
}

HRESULT Direct3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // From here on a failure leaves the caller with a null pointer, as the output is already
  // cleared.
  if (HRESULT hr = gfx::checkFault("Direct3DCreate9Ex"); FAILED(hr)) return hr;
  if (sdkVersion != D3D_SDK_VERSION) return D3DERR_NOTAVAILABLE;
  *out = new gfx::Direct3D(gfx::currentEngine());
  return D3D_OK;
}
