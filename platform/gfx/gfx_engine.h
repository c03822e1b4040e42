#pragma once
// Which engine carries out the Direct3D calls of d3d9.h, and the test hooks around it: faults
// injected into chosen calls, and the pictures presented into windows that have no X window.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/d3d9.h"

namespace gfx {

enum class Engine {
  gl,      // OpenGL ES 2 through EGL: X windows, or offscreen surfaces for windows without one
  memory,  // no display: scenes are drawn in memory
};
// Devices created from now on use it; the default is gl.
void useEngine(Engine engine);
Engine currentEngine();
// Opens the X connection the gl engine draws over, unless it is open. Opening it holds a lock
// of Xlib's while the server answers, and GTK takes that lock too: under a server grab of GTK's
// (its settings lookup does one) a stream's thread opening it would wait on the server while the
// UI thread waited on the lock. So the UI thread opens it before a window's streams start.
void connectDisplay();

// Fails calls by name ("Direct3DCreate9Ex", "CreateDeviceEx", "CreateAdditionalSwapChain",
// "GetBackBuffer", "CreateTexture", "CreateVertexBuffer", "CheckDeviceState",
// "TestCooperativeLevel", "LockRect", "SetRenderTarget", "SetViewport", "Clear", "BeginScene",
// "DrawPrimitive", "DrawPrimitiveUP", "EndScene", "Present", "GetAdapterDisplayMode",
// "GetAdapterDisplayModeEx", "GetDeviceCaps", "CreateDevice", "Direct3DCreate9"): after `skip`
// calls that pass, the next `times` calls (-1: all) fail with hr. A LockRect fault with
// shortPitch above 0 succeeds but reports that pitch instead. Faults of one name apply in the
// order they were added. Any thread.
struct Fault {
  std::string call;
  HRESULT hr = E_FAIL;
  int skip = 0;
  int times = 1;
  int shortPitch = 0;
};
void injectFault(const Fault& fault);
void clearFaults();
// Calls made of that name since the last clearFaults.
int callCount(const std::string& call);

// The picture last presented into a window without an X window (both engines), or by the
// memory engine into any window: B, G, R, A rows, top row first.
struct PresentedImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> bgra;
  std::uint64_t presents = 0;
};
bool presentedImage(HWND window, PresentedImage* image);
void forgetPresentedImages();

}  // namespace gfx
