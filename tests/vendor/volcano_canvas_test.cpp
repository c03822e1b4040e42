// A Volcano session given a native window draws the phone's screen into that window.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/vendor/volcano/ve_engine.h"
#include "service/phones/phone_screen.h"
#include "vendor_test_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vendor_test {
namespace {

// Gives a session the handle of a 360 x 640 X11 window, touches the phone and reads one pixel back
// from the window until it has the colour of that pointer's trace. Without a DISPLAY the test is
// skipped. At the end the session stops and the engine goes before the window and the display
// connection, since the engine draws into that window.
TEST(VolcanoNativeCanvas, ASessionWithAWindowHandleDrawsIntoThatWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 360, 640, 0, 0, 0);
  XMapWindow(display, window);
  // Makes the X server handle the creation and mapping before the window's handle is passed on.
  XSync(display, False);

  LinkService service(1, "2");
  VeCloudRender* engine = CreateVeCloudRenderX();
  engine->setLinkAddress("127.0.0.1", service.linkPort());
  std::string token = service.volcanoToken(kUserId);
  class Quiet : public vecommon::ISessionListener {};
  Quiet quiet;
  VolcanoSessionConfig config;
  config.nativeWindow = window;
  config.externalSink = 0;
  config.canvasField162 = 0;
  config.canvasField166 = 0;
  config.token = token.c_str();
  config.userId = "pc_machine_10001";
  config.podId = "GEN00001";
  VolcanoEngineSession* session = engine->createSession(config, &quiet);
  session->startSession();
  ASSERT_TRUE(waitUntil([&] { return session->connectionState() == 3; }, std::chrono::seconds(15)));
  session->sendTouchPoint({32768, 16384, 1, 0});
  // The window is half the phone's size: the touch at (360, 320) shows at (180, 160).
  auto colour = service::phones::traceColour(1);
  EXPECT_TRUE(waitUntil([&] {
    XImage* image = XGetImage(display, window, 180, 160, 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    unsigned long pixel = XGetPixel(image, 0, 0);
    // Every poll fetches a new image, so it is freed here, before the comparison can return.
    XDestroyImage(image);
    // Reads the pixel as 0xRRGGBB; the tolerance of 48 per channel allows for lossy video and
    // scaling.
    int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
    return std::abs(r - colour.r) < 48 && std::abs(g - colour.g) < 48 && std::abs(b - colour.b) < 48;
  }, std::chrono::seconds(15)));
  session->stopSession();
  delete engine;
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace vendor_test
