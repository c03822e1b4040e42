/*
 * Declares the part of Direct3D 9 in use as abstract classes, so callers compile against
 * interfaces while the engine supplies the objects. A caller starts with Direct3DCreate9 or
 * Direct3DCreate9Ex, asks for the adapter's mode and capabilities and creates a device, which in
 * turn makes the textures, vertex buffers and swap chains. Objects come back through out
 * parameters or the return value with a reference the caller owns and gives up by Release. ComPtr
 * holds one such reference and pairs the counting calls.
 */
#pragma once
// Direct3D 9 and 9Ex as the phone-window renderers call them, with the names, values and
// reference counting of Windows, so that the renderer code reads like its Windows original.
// The objects are made by the device engine chosen with gfx::useEngine (gfx_engine.h): OpenGL
// ES 2 through EGL by default, or an in-memory one without a display for tests.
//
// Every call may come from any thread; a device serialises the calls on it and its objects
// (as D3DCREATE_MULTITHREADED does).
#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/kit/win_messages.h"

using HRESULT = std::int32_t;
using BOOL = int;
using HANDLE = void*;
using D3DCOLOR = std::uint32_t;

// The sign bit decides: E_FAIL is negative as a signed 32-bit number, while S_PRESENT_OCCLUDED is
// positive and passes as success, so it must be tested for by name.
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }

constexpr HRESULT D3D_OK = 0;
constexpr HRESULT S_PRESENT_OCCLUDED = 0x08760868;
// The cast turns values above 0x7FFFFFFF into the negative numbers that FAILED looks for.
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT D3DERR_DRIVERINTERNALERROR = static_cast<HRESULT>(0x88760827);
// Differs from S_PRESENT_OCCLUDED only in the top bit, which makes this one a failure.
constexpr HRESULT D3DERR_DEVICELOST = static_cast<HRESULT>(0x88760868);
constexpr HRESULT D3DERR_DEVICENOTRESET = static_cast<HRESULT>(0x88760869);
constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086A);
constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086C);
constexpr HRESULT D3DERR_DEVICEREMOVED = static_cast<HRESULT>(0x88760870);
constexpr HRESULT D3DERR_DEVICEHUNG = static_cast<HRESULT>(0x88760874);

constexpr UINT D3D_SDK_VERSION = 32;
constexpr UINT D3DADAPTER_DEFAULT = 0;

// Both formats take four bytes a pixel, with blue in the lowest byte of the 32-bit value; in the X
// form the top byte carries no alpha.
enum D3DFORMAT : std::uint32_t { D3DFMT_UNKNOWN = 0, D3DFMT_A8R8G8B8 = 21, D3DFMT_X8R8G8B8 = 22 };
enum D3DDEVTYPE : std::uint32_t { D3DDEVTYPE_HAL = 1 };
enum D3DPOOL : std::uint32_t { D3DPOOL_DEFAULT = 0, D3DPOOL_MANAGED = 1 };
enum D3DSWAPEFFECT : std::uint32_t { D3DSWAPEFFECT_DISCARD = 1 };
enum D3DMULTISAMPLE_TYPE : std::uint32_t { D3DMULTISAMPLE_NONE = 0 };
enum D3DBACKBUFFER_TYPE : std::uint32_t { D3DBACKBUFFER_TYPE_MONO = 0 };
enum D3DPRIMITIVETYPE : std::uint32_t { D3DPT_TRIANGLESTRIP = 5 };
enum D3DDISPLAYROTATION : std::uint32_t { D3DDISPLAYROTATION_IDENTITY = 1 };
enum D3DSCANLINEORDERING : std::uint32_t { D3DSCANLINEORDERING_PROGRESSIVE = 1 };

enum D3DRENDERSTATETYPE : std::uint32_t {
  D3DRS_ZENABLE = 7,
  D3DRS_CULLMODE = 22,
  D3DRS_ALPHABLENDENABLE = 27,
  D3DRS_LIGHTING = 137,
};
enum D3DSAMPLERSTATETYPE : std::uint32_t { D3DSAMP_MAGFILTER = 5, D3DSAMP_MINFILTER = 6, D3DSAMP_MIPFILTER = 7 };
enum D3DTEXTURESTAGESTATETYPE : std::uint32_t {
  D3DTSS_COLOROP = 1,
  D3DTSS_COLORARG1 = 2,
  D3DTSS_ALPHAOP = 4,
  D3DTSS_ALPHAARG1 = 5,
};
enum D3DTRANSFORMSTATETYPE : std::uint32_t { D3DTS_VIEW = 2, D3DTS_PROJECTION = 3, D3DTS_WORLD = 256 };

constexpr DWORD D3DCULL_NONE = 1;
constexpr DWORD D3DZB_FALSE = 0;
constexpr DWORD D3DTEXF_NONE = 0;
constexpr DWORD D3DTEXF_LINEAR = 2;
constexpr DWORD D3DTOP_SELECTARG1 = 2;
constexpr DWORD D3DTA_TEXTURE = 2;

constexpr DWORD D3DCREATE_FPU_PRESERVE = 0x2;
constexpr DWORD D3DCREATE_MULTITHREADED = 0x4;
// A device takes either software or hardware vertex processing, not both;
// D3DDEVCAPS_HWTRANSFORMANDLIGHT in DevCaps tells whether hardware can be asked for. The flags
// combine as bits: hardware, multithreaded and FPU-preserve give 0x46.
constexpr DWORD D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
constexpr DWORD D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;
constexpr DWORD D3DDEVCAPS_HWTRANSFORMANDLIGHT = 0x10000;
constexpr DWORD D3DVTXPCAPS_TEXGEN = 0x1;

// On Windows D3DLOCK_DISCARD goes with resources made with this usage. It gives up the old
// content, so the caller has to write everything it will draw from.
constexpr DWORD D3DUSAGE_DYNAMIC = 0x200;
constexpr DWORD D3DLOCK_DISCARD = 0x2000;
constexpr DWORD D3DCLEAR_TARGET = 0x1;
// Combined with D3DFVF_TEX1 this is 0x102: three position floats, then two texture floats, so 20
// bytes a vertex in that order.
constexpr DWORD D3DFVF_XYZ = 0x2;
constexpr DWORD D3DFVF_TEX1 = 0x100;
constexpr UINT D3DPRESENT_INTERVAL_DEFAULT = 0;
constexpr UINT D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;

// Members of these structs have defaults, so a caller that fills in only some fields leaves
// defined values in the rest.
struct D3DDISPLAYMODE {
  UINT Width = 0, Height = 0, RefreshRate = 0;
  D3DFORMAT Format = D3DFMT_UNKNOWN;
};
struct D3DDISPLAYMODEEX {
  // Starts at 0; by the Windows convention the caller sets it to the struct's size before the
  // call.
  UINT Size = 0;
  UINT Width = 0, Height = 0, RefreshRate = 0;
  D3DFORMAT Format = D3DFMT_UNKNOWN;
  D3DSCANLINEORDERING ScanLineOrdering = D3DSCANLINEORDERING_PROGRESSIVE;
};
struct D3DCAPS9 {
  D3DDEVTYPE DeviceType = D3DDEVTYPE_HAL;
  UINT AdapterOrdinal = 0;
  DWORD DevCaps = 0;
  DWORD VertexProcessingCaps = 0;
  DWORD MaxTextureWidth = 0, MaxTextureHeight = 0;
};
struct D3DPRESENT_PARAMETERS {
  UINT BackBufferWidth = 0, BackBufferHeight = 0;
  D3DFORMAT BackBufferFormat = D3DFMT_UNKNOWN;
  UINT BackBufferCount = 0;
  D3DMULTISAMPLE_TYPE MultiSampleType = D3DMULTISAMPLE_NONE;
  DWORD MultiSampleQuality = 0;
  // Zero is no named value of the enum, hence the cast; a caller has to choose an effect itself.
  D3DSWAPEFFECT SwapEffect = static_cast<D3DSWAPEFFECT>(0);
  HWND hDeviceWindow = nullptr;
  BOOL Windowed = 0;
  BOOL EnableAutoDepthStencil = 0;
  D3DFORMAT AutoDepthStencilFormat = D3DFMT_UNKNOWN;
  DWORD Flags = 0;
  UINT FullScreen_RefreshRateInHz = 0;
  UINT PresentationInterval = 0;
};
struct D3DLOCKED_RECT {
  // Bytes from one row to the next, which can exceed the pixels' own size: a row 100 pixels wide
  // fills 400 bytes, but the next one starts at pBits plus Pitch. Copy row by row.
  int Pitch = 0;
  void* pBits = nullptr;
};
struct D3DVIEWPORT9 {
  DWORD X = 0, Y = 0, Width = 0, Height = 0;
  float MinZ = 0, MaxZ = 0;
};
struct D3DMATRIX {
  // Direct3D multiplies row vectors from the left, so a translation sits in m[3][0] to m[3][2].
  float m[4][4] = {};
};
struct D3DRECT {
  long x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
// Left incomplete because only pointers to it appear, in the Present calls; a null can be passed
// without a definition.
struct RGNDATA;

class IUnknown {
 public:
  virtual unsigned long AddRef() = 0;
  virtual unsigned long Release() = 0;

 protected:
  // Protected, so deleting through an IUnknown pointer does not compile; an object ends by its
  // last Release.
  virtual ~IUnknown() = default;
};

// Has no calls of its own here: a surface is obtained from GetBackBuffer and handed on to
// SetRenderTarget.
class IDirect3DSurface9 : public IUnknown {};

class IDirect3DTexture9 : public IUnknown {
 public:
  // Each successful lock needs an UnlockRect of the same level before the texture is drawn. As on
  // Windows, a null rect means the whole level.
  virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT UnlockRect(UINT level) = 0;
};

class IDirect3DVertexBuffer9 : public IUnknown {
 public:
  virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
  virtual HRESULT Unlock() = 0;
};

class IDirect3DSwapChain9 : public IUnknown {
 public:
  virtual HRESULT Present(const RECT* source, const RECT* dest, HWND overrideWindow, const RGNDATA* dirty,
                          DWORD flags) = 0;
  // The surface comes with a reference of its own, to be released besides the chain's.
  virtual HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) = 0;
};

// A frame sets the target, calls BeginScene, clears, sets states and draws, calls EndScene and
// only then presents. States stay set from one draw to the next, so each drawing path must set
// those it depends on.
class IDirect3DDevice9 : public IUnknown {
 public:
  virtual HRESULT TestCooperativeLevel() = 0;
  // Lets one device serve several windows, each with its own chain. params is not const because
  // Windows writes the values actually used back into it.
  virtual HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params, IDirect3DSwapChain9** chain) = 0;
  virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                IDirect3DTexture9** texture, HANDLE* shared) = 0;
  virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                     IDirect3DVertexBuffer9** buffer, HANDLE* shared) = 0;
  virtual HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* target) = 0;
  virtual HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) = 0;
  virtual HRESULT BeginScene() = 0;
  virtual HRESULT EndScene() = 0;
  virtual HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) = 0;
  virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
  virtual HRESULT SetViewport(const D3DVIEWPORT9* viewport) = 0;
  virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
  virtual HRESULT SetTexture(DWORD stage, IDirect3DTexture9* texture) = 0;
  virtual HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) = 0;
  virtual HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) = 0;
  // count is in triangles, not vertices: a strip of n triangles reads n + 2 vertices, so a
  // rectangle is count 2 with four vertices.
  virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) = 0;
  // Reads the vertices from the caller's memory instead of a buffer. On Windows it also clears
  // stream 0, so SetStreamSource is needed again before the next DrawPrimitive.
  virtual HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* vertices, UINT stride) = 0;
  virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) = 0;
  virtual HRESULT SetFVF(DWORD fvf) = 0;
  virtual HRESULT Present(const RECT* source, const RECT* dest, HWND overrideWindow, const RGNDATA* dirty) = 0;
};

class IDirect3DDevice9Ex : public IDirect3DDevice9 {
 public:
  // Can answer S_PRESENT_OCCLUDED, which SUCCEEDED accepts, so compare the result itself.
  virtual HRESULT CheckDeviceState(HWND window) = 0;
};

class IDirect3D9 : public IUnknown {
 public:
  virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) = 0;
  virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) = 0;
  virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                               D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) = 0;
};

class IDirect3D9Ex : public IDirect3D9 {
 public:
  virtual HRESULT GetAdapterDisplayModeEx(UINT adapter, D3DDISPLAYMODEEX* mode, D3DDISPLAYROTATION* rotation) = 0;
  virtual HRESULT CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                                 D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* fullscreenMode,
                                 IDirect3DDevice9Ex** device) = 0;
};

// Null when no device engine can start.
IDirect3D9* Direct3DCreate9(UINT sdkVersion);
HRESULT Direct3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex** out);

namespace gfx {

// An owning reference to one object, released when it goes.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  // Allows assigning nullptr, which releases the held object. There is no constructor from a raw
  // pointer, so taking one over always goes through Attach.
  ComPtr(std::nullptr_t) {}
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  // The reference moves across with no change to the count.
  ComPtr(ComPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  ~ComPtr() { Reset(); }
  // The parameter is already a copy or a moved value; after the swap it carries the old pointer
  // and releases it on return. Self-assignment works because the copy added its reference first.
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  // Takes over a reference the caller holds.
  void Attach(T* p) {
    // No AddRef follows, so p must bring its own reference, even if it is the pointer already
    // held: with a count of 1 this Reset would destroy it.
    Reset();
    p_ = p;
  }
  // The reference passes to the caller, who must release it.
  T* Detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  void Reset() {
    // Detach empties p_ before Release runs, so code reached from the object's destruction finds
    // null here and cannot release it twice.
    if (T* p = Detach()) p->Release();
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For a creating call's out parameter: whatever was held is released first.
  T** ReleaseAndGetAddressOf() {
    // Without this the creating call would overwrite p_ and the old reference would never be
    // released. The new one is stored as it comes, with no AddRef.
    Reset();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace gfx
