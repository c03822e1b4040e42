// The phone-window renderers in real windows over EGL, fed by the vendor stand-ins from
// simulated phones that show a still picture: the screen shows it letterboxed in the viewport,
// turned for a landscape window, back after device faults, and following a resize.
#include <cairo.h>
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>

#include "phone/pad_form_base.h"
#include "platform/base/message_loop.h"
#include "platform/base/thread_registry.h"
#include "platform/gfx/gfx_engine.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/gtk/gtk_backend.h"
#include "platform/kit/gtk/gtk_native_window.h"
#include "platform/kit/window.h"
#include "platform/vendor/baidu/sw_player.h"
#include "platform/vendor/qiracore/qiracore.h"
#include "platform/vendor/volcano/ve_engine.h"
#include "platform/win/process.h"
#include "service/phones/phone_screen.h"
#include "service/phones/simulated_phone.h"
#include "tests/support/display_lock.h"
#include "tests/support/process_data_home.h"
#include "vendor_test_support.h"
#include "video/d3d_renderer.h"
#include "video/video_renderer_qir.h"
#include "tests/support/deadline.h"

// Last: the X headers define names (None) that the project's headers use.
#include <gdk/gdkx.h>

namespace {

using namespace std::chrono_literals;
using vendor_test::LinkService;

// Follows three renderers through one long story and judges each stage by grabbing their windows
// from the screen. The stages build on each other: portrait, turned, shared device lost, own
// devices lost and reset, windows resized. After each change checkAll grabs again and again until
// the picture fits the expected viewport or ten seconds have passed, since recovery takes an
// unknown number of frames. The owners' aspect, the renderers' rotation and the viewport given to
// checkAll describe the same layout and must change together. At the end the sinks are detached
// first, then renderers, windows and the device pool go in that order.
const std::filesystem::path kRendererHome = test_support::processDataHome("kavo-renderers-gtk");

// Returns false only when the deadline has passed with the condition still unmet. The condition
// runs once per pass, so a costly one such as a screen grab slows the loop down.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
  const auto deadline = test_support::deadlineIn(timeout);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Bounds the blocking iteration below: without a timer it could sleep past the deadline when
    // nothing else happens.
    g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

// Always runs out of time on purpose. It keeps windows and renderers working while the test waits,
// which a plain sleep on this thread would not.
void pumpFor(std::chrono::milliseconds time) { pumpUntil([] { return false; }, time); }

// Stands in for the form that a renderer asks for its aspect ratio. No window is created from it
// here, so the skin names can stay empty.
class Owner : public PadFormBase {
 public:
  std::wstring GetSkinFolder() override { return L""; }
  std::wstring GetSkinFile() override { return L""; }
  std::wstring GetWindowClassName() const override { return L"RendererOwner"; }
  float getAspectRatio() override { return aspect.load(); }
  // Width over height: 720 / 1280 = 0.5625 for a portrait phone. It is atomic so that the test can
  // change it while a renderer reads it, on whatever thread that happens.
  std::atomic<float> aspect{0.5625f};
};

// B, G, R rows of the screen inside a window's client area.
struct Shot {
  int width = 0, height = 0;
  std::vector<std::uint8_t> bgr;
  // No bounds check: x and y must lie inside the shot. In a 300-pixel-wide shot, (2, 1) starts at
  // byte (300 + 2) * 3 = 906.
  const std::uint8_t* at(int x, int y) const { return &bgr[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

Shot windowShot(ui::Window* window) {
  const ui::UiRect w = window->GetPos();
  Shot shot;
  shot.width = w.GetWidth();
  shot.height = w.GetHeight();
  // Sized and blackened before the grab, so that a failed grab still returns a shot that
  // showsStill can index.
  shot.bgr.assign(static_cast<std::size_t>(shot.width) * shot.height * 3, 0);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), w.left, w.top, shot.width, shot.height);
  if (!pixbuf) return shot;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* p = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const guchar* s = p + y * stride + x * channels;
      std::uint8_t* d = &shot.bgr[(static_cast<std::size_t>(y) * shot.width + x) * 3];
      // Turns the pixbuf's R, G, B order into the B, G, R order of the reference.
      d[0] = s[2], d[1] = s[1], d[2] = s[0];
    }
  }
  g_object_unref(pixbuf);
  return shot;
}

// The phone's still picture (720 x 1280), as B, G, R, X rows.
std::vector<std::uint8_t> phoneStill() {
  const int w = service::phones::kScreenWidth, h = service::phones::kScreenHeight;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
  // The surface borrows the vector's memory, so nothing may resize the vector until the surface is
  // destroyed.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_RGB24, w, h, w * 4);
  cairo_t* cr = cairo_create(surface);
  service::phones::ScreenState state;
  state.still = true;
  service::phones::drawScreen(cr, w, h, state, 0);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return pixels;
}

// Whether the shot shows the still picture in the viewport (turned a quarter counter-clockwise
// when asked) and black around it: mean differences per channel within H.264's tolerance.
::testing::AssertionResult showsStill(const Shot& shot, const std::vector<std::uint8_t>& still, const D3DVIEWPORT9& vp,
                                      bool turned) {
  const int w = service::phones::kScreenWidth, h = service::phones::kScreenHeight;
  double diff = 0, outside = 0;
  long inside = 0, bars = 0;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const std::uint8_t* s = shot.at(x, y);
      // The viewport's fields are unsigned, so they are cast before being compared with the signed
      // coordinates. The ranges are half open: X = 37 and Width = 225 cover columns 37 to 261.
      const bool in = x >= static_cast<int>(vp.X) && x < static_cast<int>(vp.X + vp.Width) &&
                      y >= static_cast<int>(vp.Y) && y < static_cast<int>(vp.Y + vp.Height);
      // Keep off the edges, where filtering blends picture and bar.
      const bool edge = std::abs(x - static_cast<int>(vp.X)) < 3 || std::abs(x - static_cast<int>(vp.X + vp.Width)) < 3 ||
                        std::abs(y - static_cast<int>(vp.Y)) < 3 || std::abs(y - static_cast<int>(vp.Y + vp.Height)) < 3;
      // The skipped bands run along the whole edge lines, through the bars too. For the portrait
      // viewport these are columns 35 to 39 and 260 to 264, and at the top and bottom rows 0 to 2
      // and 398 to 399.
      if (edge) continue;
      if (!in) {
        outside += s[0] + s[1] + s[2];
        ++bars;
        continue;
      }
      // Reached only inside the viewport, so the unsigned subtraction cannot wrap. In the portrait
      // viewport (37, 0, 225, 400), pixel (149, 200) gives fx = 112.5 / 225 = 0.5 and fy =
      // 0.50125, which picks sx = 360 and sy = 641.
      const double fx = (x - vp.X + 0.5) / vp.Width, fy = (y - vp.Y + 0.5) / vp.Height;
      // Turned: the picture's top row runs up the left edge.
      const double u = turned ? 1.0 - fy : fx, v = turned ? fx : fy;
      const int sx = std::min(w - 1, static_cast<int>(u * w)), sy = std::min(h - 1, static_cast<int>(v * h));
      const std::uint8_t* e = &still[(static_cast<std::size_t>(sy) * w + sx) * 4];
      diff += std::abs(s[0] - e[0]) + std::abs(s[1] - e[1]) + std::abs(s[2] - e[2]);
      ++inside;
    }
  }
  // Guards the division below, and also fails a viewport that lies outside the window.
  if (inside == 0) return ::testing::AssertionFailure() << "no viewport";
  if (diff / inside / 3 > 24) return ::testing::AssertionFailure() << "picture differs by " << diff / inside / 3;
  // A viewport that fills the window leaves no bars to judge. Otherwise they may average up to 8
  // of 255 per channel.
  if (bars > 0 && outside / bars / 3 > 8) return ::testing::AssertionFailure() << "bars are not black";
  return ::testing::AssertionSuccess();
}

// Held by unique_ptr in the test, so unlike a window that frees itself it must not delete itself
// on its final message.
class RendererHost : public ui::Window {};

TEST(D3dRenderer, PhoneStreamsShowInRealWindowsAndComeBackAfterFaults) {
  if (!std::getenv("DISPLAY") || !ui::UseGtkBackend()) GTEST_SKIP() << "no display";
  DisplayLock lock;
  auto loop = std::make_unique<nbase::UIMessageLoop>();
  ASSERT_TRUE(nbase::RegisterThread(0));
  gfx::useEngine(gfx::Engine::gl);
  // The fault given to CheckDeviceState below counts on this limit: its count of 2 is one failing
  // check for each shared device.
  SharedD3d9ExPool::setConfiguredDeviceLimit(2);
  LinkService link;
  for (const char* pad : {vendor_test::kVolcanoPad, vendor_test::kBaiduPad, vendor_test::kQiracorePad}) {
    link.phone(pad)->setStill(true);
  }
  const char* names[] = {"Volcano", "Baidu", "Qiracore"};
  // Declared before the renderers, which keep pointers to them. If an ASSERT leaves the test
  // early, the renderers are destroyed first.
  Owner owners[3];
  std::unique_ptr<RendererHost> hosts[3];
  HWND hwnds[3];
  for (int i = 0; i < 3; ++i) {
    hosts[i] = std::make_unique<RendererHost>();
    // Windows of 300 x 400 at x = 40, 380 and 720. The 40-pixel gaps keep one window out of
    // another's grab.
    hwnds[i] = hosts[i]->Create(nullptr, L"renderer", WS_POPUP, 0, ui::UiRect(40 + i * 340, 40, 40 + i * 340 + 300, 440));
    hosts[i]->ShowWindow();
  }
  pumpFor(300ms);
  auto volcanoRenderer = std::make_unique<D3dRenderer>(hwnds[0], &owners[0], D3dRenderer::kModeShared,
                                                       D3dRenderer::kGroupVolcano);
  auto baiduRenderer = std::make_unique<D3dRenderer>(hwnds[1], &owners[1], D3dRenderer::kModeShared,
                                                     D3dRenderer::kGroupBaidu);
  auto qiracoreRenderer = std::make_shared<VideoRendererQir>(hwnds[2], &owners[2]);
  // The fault stage waits for a change to per-window mode. Had this renderer started in that mode,
  // its wait would hold at once and prove nothing.
  ASSERT_EQ(volcanoRenderer->renderMode(), D3dRenderer::kModeShared);

  std::unique_ptr<VeCloudRender> engine(CreateVeCloudRenderX());
  engine->setLinkAddress("127.0.0.1", link.linkPort());
  // Must outlive the config, which stores only a pointer to its characters.
  const std::string token = link.volcanoToken(vendor_test::kUserId);
  VolcanoSessionConfig config;
  config.externalSink = 1;
  config.autoRecycleSeconds = 1800;
  config.streamProfileId = 7513;
  config.userId = "pc_machine_10001";
  config.token = token.c_str();
  config.podId = vendor_test::kVolcanoPad;
  config.productId = "product";
  vecommon::ISessionListener listener;
  VolcanoEngineSession* session = engine->createSession(config, &listener);
  ASSERT_NE(session, nullptr);
  session->setVideoSink(volcanoRenderer.get());
  session->startSession();

  struct QuietListener : SWDataSourceListener {
    void onReconnecting(int) override {}
    void onConnected() override {}
    void onDisconnected(int, int) override {}
    void onDisconnected(int) override {}
    void onNetworkDelay(const char*) override {}
    void onControlVideo(int, int) override {}
    void onPadMessage(const char*, int) override {}
    void onVideoQualityChange(const char*) override {}
  } quiet;
  auto player = std::make_shared<SWPlayer>();
  player->setDisplay(baiduRenderer.get());
  auto source = std::make_shared<SWDataSource>(player->getId(), &quiet);
  player->setDataSource(source);
  source->setLoginParams("127.0.0.1", static_cast<std::uint16_t>(link.linkPort()), 10001,
                         link.baiduSession(vendor_test::kUserId, vendor_test::kBaiduPad), vendor_test::kBaiduPad, 0);
  source->setPlayParams("", -1, 288, 512, 10, 10, 512, 40, -1, -1, 0, 2, 0);
  player->start();

  qiracore::QiracoreEngine::instance()->setLinkAddress("127.0.0.1", link.linkPort());
  std::unique_ptr<qiracore::PhoneClient> client(qiracore::QiracoreEngine::instance()->createPhoneClient());
  client->setVideoSink(qiracoreRenderer.get());
  qiracore::SessionConfig qirConfig;
  qirConfig.padCode = vendor_test::kQiracorePad;
  qirConfig.userId = vendor_test::qiracoreClientId(vendor_test::kUserId);
  qirConfig.deviceId = "machine-guid";
  client->start(qirConfig);

  const auto still = phoneStill();
  // Portrait pictures in 300 x 400 windows: bars left and right.
  const D3DVIEWPORT9 portrait{37, 0, 225, 400, 0, 1};
  // Each window is judged on its own, so one failure does not hide the others. The shot lives
  // outside the polling lambda so that the message after a timeout describes the last grab.
  auto checkAll = [&](const D3DVIEWPORT9& vp, bool turned, const char* when) {
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(std::string(names[i]) + " " + when);
      Shot shot;
      const bool ok = pumpUntil([&] {
        shot = windowShot(hosts[i].get());
        return static_cast<bool>(showsStill(shot, still, vp, turned));
      }, 10s);
      EXPECT_TRUE(ok) << showsStill(shot, still, vp, turned).message();
    }
  };
  pumpFor(2000ms);
  // The viewport follows from the aspect: 400 * 0.5625 = 225 wide, and (300 - 225) / 2 = 37.5, cut
  // to 37 on the left.
  checkAll(portrait, false, "first");

  // A landscape window turns the portrait pictures a quarter counter-clockwise.
  for (auto& owner : owners) owner.aspect = 1.7777778f;
  volcanoRenderer->setRotation(270);
  baiduRenderer->setRotation(270);
  qiracoreRenderer->setRotation(270);
  volcanoRenderer->onWindowResized();
  baiduRenderer->onWindowResized();
  qiracoreRenderer->resizeIfReady();
  // Now the width is the limit: 300 / 1.7777778 = 168.75, cut to 168 high, with (400 - 168) / 2 =
  // 116 above.
  checkAll(D3DVIEWPORT9{0, 116, 300, 168, 0, 1}, true, "turned");
  // Back to portrait without a check of its own. The next checkAll comes after the change of mode
  // and covers both steps.
  for (auto& owner : owners) owner.aspect = 0.5625f;
  volcanoRenderer->setRotation(0);
  baiduRenderer->setRotation(0);
  qiracoreRenderer->setRotation(0);
  qiracoreRenderer->resizeIfReady();

  // The shared device fails for good: the shard retires, the windows draw on their own devices.
  // The screen still shows the pictures of before the fault, so the windows are judged once
  // both have moved to devices of their own.
  gfx::injectFault({"CheckDeviceState", D3DERR_DEVICELOST, 0, 2});  // one for each shard
  EXPECT_TRUE(pumpUntil([&] {
    return volcanoRenderer->renderMode() == D3dRenderer::kModePerWindow &&
           baiduRenderer->renderMode() == D3dRenderer::kModePerWindow;
  })) << volcanoRenderer->renderMode() << " " << baiduRenderer->renderMode();
  checkAll(portrait, false, "after the shard retired");
  // Own devices lost, then in need of a reset: made afresh, judged once every fault has met its call.
  const int checksBefore = gfx::callCount("TestCooperativeLevel");
  gfx::injectFault({"TestCooperativeLevel", D3DERR_DEVICELOST, 0, 6});
  gfx::injectFault({"TestCooperativeLevel", D3DERR_DEVICENOTRESET, 0, 3});
  // The 9 is the sum of the two fault counts above, 6 + 3, so all three numbers change together.
  // The count is taken relative to checksBefore because earlier calls are in it too.
  EXPECT_TRUE(pumpUntil([&] { return gfx::callCount("TestCooperativeLevel") >= checksBefore + 9; }))
      << gfx::callCount("TestCooperativeLevel") - checksBefore;
  checkAll(portrait, false, "after a reset");

  // xdotool makes the windows wider: the bars follow.
  for (int i = 0; i < 3; ++i) {
    const XID xid = dynamic_cast<ui::gtk::GtkNativeWindow*>(hosts[i]->native())->NativeId();
    // At 320 pixels wide the windows still do not overlap: the first now ends at x = 360 and the
    // second starts at 380.
    auto resized = win::RunProcess({"xdotool", "windowsize", std::to_string(xid), "320", "300"}, 5s);
    ASSERT_TRUE(resized.started && resized.exit_code == 0) << resized.output;
  }
  // Waits only for the last window. If another one is late, the polling in checkAll makes up for
  // it.
  ASSERT_TRUE(pumpUntil([&] { return hosts[2]->GetClientRect().GetWidth() == 320; }));
  volcanoRenderer->onWindowResized();
  baiduRenderer->onWindowResized();
  // This renderer is given the new size outright, while the other two are only told that it
  // changed.
  qiracoreRenderer->setViewSize(320, 300);
  // The height is the limit again: 300 * 0.5625 = 168.75, cut to 168 wide, with (320 - 168) / 2 =
  // 76 at the left.
  checkAll(D3DVIEWPORT9{76, 0, 168, 300, 0, 1}, false, "resized");

  client->setVideoSink(nullptr);
  client->stop();
  player->setDisplay(nullptr);
  player->stop();
  session->setVideoSink(nullptr);
  session->stopSession();
  engine.reset();
  // Injected faults are state of the whole process, so none may stay behind for a later test.
  gfx::clearFaults();
  // Renderers draw into the windows and may use the pool's devices, so they go before both. The
  // streams have already lost their pointers to them.
  volcanoRenderer.reset();
  baiduRenderer.reset();
  qiracoreRenderer.reset();
  for (auto& host : hosts) host.reset();
  SharedD3d9ExPool::instance().shutdown();
  pumpFor(50ms);
  nbase::UnregisterThread();
}

}  // namespace
