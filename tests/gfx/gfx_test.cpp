// The Direct3D stand-in: the device engines drawing a quad into a window's client area, the
// injected faults, and the window calls the renderers make from any thread.
#include <gtest/gtest.h>

#include <thread>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/gfx/d3d9.h"
#include "platform/gfx/gfx_engine.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/window.h"
#include "platform/win/window_calls.h"

namespace {

struct Vertex {
  float x, y, z, u, v;
};
// Strip order is bottom left, top left, bottom right, top right. v is 0 where y is 1, so the first
// texture row lands at the top of the picture.
constexpr Vertex kQuad[4] = {{-1, -1, 0, 0, 1}, {-1, 1, 0, 0, 0}, {1, -1, 0, 1, 1}, {1, 1, 0, 1, 0}};

class GfxTest : public ::testing::Test {
 protected:
  // Faults and presented images live outside the fixture, so both are dropped here; otherwise a
  // fault or picture from an earlier test could decide this one. The 200 x 100 size matters:
  // drawFrame uses a 100 x 100 viewport and expectPicture checks these exact dimensions.
  void SetUp() override {
    ui_ = std::make_unique<ui::headless::UiThread>();
    ui::headless::UseHeadlessBackend();
    gfx::clearFaults();
    gfx::forgetPresentedImages();
    window_ = std::make_unique<ui::Window>();
    hwnd_ = window_->Create(nullptr, L"gfx", WS_POPUP, 0, ui::UiRect{0, 0, 200, 100});
  }
  // The engine choice also outlives a test, so it goes back to memory. The window is destroyed
  // before the loop runs, so that work queued by its destruction is handled while ui_ still
  // exists.
  void TearDown() override {
    gfx::clearFaults();
    gfx::useEngine(gfx::Engine::memory);
    window_.reset();
    ui_->RunUntilIdle();
  }

  // Draws a 2 x 2 texture (red, green / blue, white) into the left half of the window.
  HRESULT drawFrame(IDirect3DDevice9* device, IDirect3DTexture9* texture) {
    D3DLOCKED_RECT locked;
    HRESULT hr = texture->LockRect(0, &locked, nullptr, 0);
    // An early return here means a failed lock is reported as the result of the whole frame, with
    // nothing drawn.
    if (FAILED(hr)) return hr;
    // Bytes run blue, green, red, alpha, so {0, 0, 255, 255} is an opaque red texel.
    const std::uint8_t texels[2][8] = {{0, 0, 255, 255, 0, 255, 0, 255}, {255, 0, 0, 255, 255, 255, 255, 255}};
    // Rows are copied one by one because Pitch, the distance between row starts, may be larger
    // than the 8 bytes of a row.
    for (int y = 0; y < 2; ++y) std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch, texels[y], 8);
    texture->UnlockRect(0);
    D3DVIEWPORT9 vp;
    // The quad spans clip space from -1 to 1, so it fills the viewport and each of the four texels
    // covers 50 x 50 pixels.
    vp.Width = 100;
    vp.Height = 100;
    vp.MaxZ = 1;
    device->SetViewport(&vp);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    device->BeginScene();
    device->SetTexture(0, texture);
    // A strip of 2 triangles reads 2 + 2 = 4 vertices, the whole of kQuad.
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(Vertex));
    device->EndScene();
    // Only the lock and Present decide the result; the return values of the drawing calls between
    // them are not looked at.
    return device->Present(nullptr, nullptr, nullptr, nullptr);
  }

  // Members are released in reverse order: texture, device, then the Direct3D object that made the
  // device.
  struct Made {
    gfx::ComPtr<IDirect3D9> d3d;
    gfx::ComPtr<IDirect3DDevice9> device;
    gfx::ComPtr<IDirect3DTexture9> texture;
  };
  // Passes the HRESULT of a failed creation on unchanged, so the GL tests can tell
  // D3DERR_NOTAVAILABLE, which skips them, from a real failure.
  HRESULT make(Made& m) {
    // Direct3DCreate9 returns a reference the caller owns; Attach takes it over without adding
    // another.
    m.d3d.Attach(Direct3DCreate9(D3D_SDK_VERSION));
    if (!m.d3d) return E_FAIL;
    D3DPRESENT_PARAMETERS params;
    params.Windowed = 1;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    HRESULT hr = m.d3d->CreateDevice(0, D3DDEVTYPE_HAL, hwnd_, D3DCREATE_MULTITHREADED, &params,
                                     m.device.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    return m.device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, m.texture.ReleaseAndGetAddressOf(),
                                   nullptr);
  }
  // Rows are packed without padding, 4 bytes a pixel. For (10, 90) in a 200 wide image the offset
  // is (90 * 200 + 10) * 4 = 72040. Nothing checks the range, so the size must be verified first,
  // as expectPicture does.
  static const std::uint8_t* at(const gfx::PresentedImage& image, int x, int y) {
    return &image.bgra[(static_cast<std::size_t>(y) * image.width + x) * 4];
  }
  // The sample points lie 40 pixels from the texel borders at x = 50 and y = 50, so blending along
  // those borders does not reach them. A failed ASSERT leaves only this helper, not the test that
  // called it.
  void expectPicture(int tolerance) {
    gfx::PresentedImage image;
    ASSERT_TRUE(gfx::presentedImage(hwnd_, &image));
    ASSERT_EQ(image.width, 200);
    ASSERT_EQ(image.height, 100);
    // Compares blue, green and red separately; alpha is not checked.
    auto near = [&](const std::uint8_t* p, int b, int g, int r) {
      return std::abs(p[0] - b) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - r) <= tolerance;
    };
    EXPECT_TRUE(near(at(image, 10, 10), 0, 0, 255));     // red, top left
    EXPECT_TRUE(near(at(image, 90, 10), 0, 255, 0));     // green, top right
    EXPECT_TRUE(near(at(image, 10, 90), 255, 0, 0));     // blue, bottom left
    EXPECT_TRUE(near(at(image, 90, 90), 255, 255, 255));  // white
    EXPECT_TRUE(near(at(image, 150, 50), 0, 0, 0));      // outside the viewport: black
  }

  std::unique_ptr<ui::headless::UiThread> ui_;
  std::unique_ptr<ui::Window> window_;
  // Belongs to window_. The value is kept after the window is destroyed, which lets a test ask
  // whether the handle is still valid.
  HWND hwnd_ = nullptr;
};

TEST_F(GfxTest, MemoryEngineDrawsTheTexturedQuadIntoTheViewport) {
  gfx::useEngine(gfx::Engine::memory);
  Made m;
  ASSERT_EQ(make(m), D3D_OK);
  ASSERT_EQ(drawFrame(m.device.Get(), m.texture.Get()), D3D_OK);
  // Tolerance 0: this engine must give the exact texel colours.
  expectPicture(0);
}

TEST_F(GfxTest, GlEngineDrawsOffscreenForAWindowWithoutAnXWindow) {
  gfx::useEngine(gfx::Engine::gl);
  Made m;
  HRESULT hr = make(m);
  // Only a missing EGL skips the test; another error code still fails at the assertion below.
  if (hr == D3DERR_NOTAVAILABLE) GTEST_SKIP() << "no EGL here";
  ASSERT_EQ(hr, D3D_OK);
  ASSERT_EQ(drawFrame(m.device.Get(), m.texture.Get()), D3D_OK);
  expectPicture(40);
}

// Frames reach a device on whichever relay thread brought them, and the other windows of a
// shared device come and go between its frames.
TEST_F(GfxTest, GlEngineDrawsFramesThatComeFromThreadsInTurn) {
  gfx::useEngine(gfx::Engine::gl);
  Made m;
  HRESULT hr = make(m);
  if (hr == D3DERR_NOTAVAILABLE) GTEST_SKIP() << "no EGL here";
  ASSERT_EQ(hr, D3D_OK);
  ui::Window other;
  HWND otherHwnd = other.Create(nullptr, L"other", WS_POPUP, 0, ui::UiRect{0, 0, 50, 50});
  for (int round = 0; round < 3; ++round) {
    {
      D3DPRESENT_PARAMETERS params;
      params.Windowed = 1;
      params.SwapEffect = D3DSWAPEFFECT_DISCARD;
      params.hDeviceWindow = otherHwnd;
      // The chain is released at the end of this block, so the other window's chain is gone before
      // the main device draws its next frame.
      gfx::ComPtr<IDirect3DSwapChain9> chain;
      ASSERT_EQ(m.device->CreateAdditionalSwapChain(&params, chain.ReleaseAndGetAddressOf()), D3D_OK);
      HRESULT shown = E_FAIL;
      // The result is carried out and asserted after join, because a fatal assertion inside the
      // lambda would end only the lambda. Joining at once also makes the threads take turns.
      std::thread relay([&] { shown = chain->Present(nullptr, nullptr, nullptr, nullptr, 0); });
      relay.join();
      ASSERT_EQ(shown, D3D_OK) << round;
    }
    // Without this, expectPicture could pass on the picture left by the previous round.
    gfx::forgetPresentedImages();
    HRESULT drawn = E_FAIL;
    std::thread relay([&] { drawn = drawFrame(m.device.Get(), m.texture.Get()); });
    relay.join();
    ASSERT_EQ(drawn, D3D_OK) << round;
    expectPicture(40);
  }
}

TEST_F(GfxTest, FaultsFailChosenCallsAtChosenCounts) {
  gfx::useEngine(gfx::Engine::memory);
  Made m;
  ASSERT_EQ(make(m), D3D_OK);
  // Lets 1 call through and then fails 2: frame one succeeds, frames two and three report the lost
  // device, frame four succeeds. The count of 4 shows that failed calls are counted too.
  gfx::injectFault({"Present", D3DERR_DEVICELOST, 1, 2});
  EXPECT_EQ(drawFrame(m.device.Get(), m.texture.Get()), D3D_OK);
  EXPECT_EQ(drawFrame(m.device.Get(), m.texture.Get()), D3DERR_DEVICELOST);
  EXPECT_EQ(drawFrame(m.device.Get(), m.texture.Get()), D3DERR_DEVICELOST);
  EXPECT_EQ(drawFrame(m.device.Get(), m.texture.Get()), D3D_OK);
  EXPECT_EQ(gfx::callCount("Present"), 4);

  // With D3D_OK the call still succeeds, but the last value replaces the pitch: 4 instead of at
  // least the 8 bytes a row of two texels takes.
  gfx::injectFault({"LockRect", D3D_OK, 0, 1, 4});
  D3DLOCKED_RECT locked;
  ASSERT_EQ(m.texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
  EXPECT_EQ(locked.Pitch, 4);
  m.texture->UnlockRect(0);

  // With the counts left out, the next call fails and the one after it succeeds. The failed call
  // must leave the pointer null.
  gfx::injectFault({"Direct3DCreate9Ex", E_OUTOFMEMORY});
  IDirect3D9Ex* ex = nullptr;
  EXPECT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &ex), E_OUTOFMEMORY);
  EXPECT_EQ(ex, nullptr);
  EXPECT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &ex), D3D_OK);
  ex->Release();
}

TEST_F(GfxTest, WindowCallsAnswerFromAnyThread) {
  RECT rc;
  bool fromWorker = false;
  std::thread worker([&] { fromWorker = win::GetClientRect(hwnd_, &rc); });
  worker.join();
  EXPECT_TRUE(fromWorker);
  EXPECT_EQ(rc.right, 200);
  EXPECT_EQ(rc.bottom, 100);
  // A handle that names no window makes the call return false.
  EXPECT_FALSE(win::GetClientRect(reinterpret_cast<HWND>(0x10), &rc));

  HWND focus = win::CreateWindowExW(WS_EX_NOACTIVATE, L"STATIC", L"focus", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                    win::GetModuleHandleW(nullptr), nullptr);
  ASSERT_TRUE(focus);
  EXPECT_TRUE(win::IsWindow(focus));
  // Starts as true, so a false result proves that the call on the other thread ran and refused.
  bool destroyedElsewhere = true;
  std::thread other([&] { destroyedElsewhere = win::DestroyWindow(focus); });
  other.join();
  EXPECT_FALSE(destroyedElsewhere);  // only its own thread destroys it
  // The window is gone by the next line although the test runs no message loop in between.
  EXPECT_TRUE(win::PostMessageW(focus, WM_CLOSE, 0, 0));
  EXPECT_FALSE(win::IsWindow(focus));
  // STATIC was accepted above, while BUTTON yields no window.
  EXPECT_FALSE(win::CreateWindowExW(0, L"BUTTON", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr));

  window_->DestroyWindow();
  EXPECT_FALSE(win::IsWindow(hwnd_));
}

}  // namespace
