// The Volcano phone window on a real display, opened from its card's opening road: once the
// loading mask is gone the video area shows the phone's picture, the phone's clipboard reaches the
// desktop's, and closing ends the stream at the phone and tells the server.
#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "core/global_data.h"
#include "core/pad_info.h"
#include "devices/phone_windows.h"
#include "phone/pad_form_ve.h"
#include "phone/pad_view.h"
#include "platform/kit/control.h"
#include "platform/win/clipboard.h"
#include "service/phones/credentials.h"
#include "service/phones/phone_link_server.h"
#include "service/phones/phone_screen.h"
#include "service/phones/simulated_phone.h"
#include "service/request_log.h"
#include "session/pad_control_ve.h"
#include "session/ve_sdk.h"
#include "tests/support/own_telemetry_port.h"
#include "tests/support/real_display.h"

// Last: the X headers define names (None) that the project's headers use.
#include <gdk/gdkx.h>

namespace {

using namespace std::chrono_literals;
using namespace real_display;

// The test draws the phone's still picture itself and compares it with a grab of the screen, so it
// proves that the right picture is shown and not merely that something is. It prepares the engine
// address, account and credentials first, then registers an opener and opens the window through
// the supplier's road. After closing, it looks for the effects at both ends: a new stream event at
// the phone and a stop request in the service's log.
const std::filesystem::path kVeDisplayHome = test_support::processEnvironment("kavo-phone-ve-gtk");

// Mean difference per channel between the screen over the rectangle and the phone's still
// picture stretched onto it, sampled on a grid away from the edges.
double veDifferenceFromStill(const ui::UiRect& area) {
  const int w = service::phones::kScreenWidth, h = service::phones::kScreenHeight;
  // Four bytes a pixel with no row padding. Cairo draws straight into this vector, which therefore
  // has to outlive the surface.
  std::vector<std::uint8_t> still(static_cast<std::size_t>(w) * h * 4);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(still.data(), CAIRO_FORMAT_RGB24, w, h, w * 4);
  cairo_t* cr = cairo_create(surface);
  service::phones::ScreenState state;
  // The still state at time 0 gives the same drawing each time, matching the phone that the test
  // sets to still.
  state.still = true;
  service::phones::drawScreen(cr, w, h, state, 0);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), area.left, area.top, area.GetWidth(),
                                               area.GetHeight());
  // 255 is the largest mean difference there can be, so a failed grab counts as no match.
  if (!shot) return 255;
  const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* p = gdk_pixbuf_get_pixels(shot);
  double diff = 0;
  int samples = 0;
  // 39 rows of 19 points, 741 samples. On an area 400 wide, x runs from 20 to 380, which keeps off
  // the borders.
  for (int gy = 1; gy < 40; ++gy) {
    for (int gx = 1; gx < 20; ++gx) {
      const int x = area.GetWidth() * gx / 20, y = area.GetHeight() * gy / 40;
      const guchar* s = p + y * stride + x * channels;
      // Maps the screen point back to the drawing: x 200 of 400 on a width of 720 gives 360. The
      // minimum keeps the index inside the buffer.
      const int sx = std::min(w - 1, x * w / area.GetWidth());
      const int sy = std::min(h - 1, y * h / area.GetHeight());
      const std::uint8_t* e = &still[(static_cast<std::size_t>(sy) * w + sx) * 4];
      // The pixbuf holds red, green, blue, whereas Cairo's RGB24 lies in memory as blue, green,
      // red on a little-endian machine, so the outer indexes are crossed.
      diff += std::abs(s[0] - e[2]) + std::abs(s[1] - e[1]) + std::abs(s[2] - e[0]);
      ++samples;
    }
  }
  g_object_unref(shot);
  return diff / samples / 3;
}

TEST(PadFormVEOnDisplay, ShowsThePictureOnceTheMaskIsGoneAndClosingStopsTheStream) {
  if (!displayUsable()) GTEST_SKIP() << "no display";
  World world(kVeDisplayHome, 18);
  ASSERT_TRUE(world.ready());
  World::signIn();
  auto& link = world.service().context().store<service::phones::PhoneLinkServer>();
  // init comes before engine() is used, and the address is set before the window is opened.
  VeSDK::instance().init();
  VeSDK::instance().engine()->setLinkAddress("127.0.0.1", link.port());
  GlobalData& data = GlobalData::instance();
  data.systemConfig() = std::make_unique<SystemConfigInfo>();
  data.systemConfig()->volcengineAccountId = "local-volcengine-account";
  if (!data.commonConfig()) data.commonConfig() = std::make_unique<CommonConfigInfo>();
  // The credentials are issued by the same service that the phone link belongs to, then placed
  // where the client's configuration keeps them.
  const auto set = world.service().context().store<service::phones::Credentials>().issueVolcanoSet(10001, "2");
  data.commonConfig()->volcanoCredentials2 = {set.productId, set.token, set.ak, set.sk};
  link.phone("VE0000102")->setStill(true);

  auto pad = std::make_shared<PadInfo>();
  pad->equipmentId = 102;
  pad->padCode = "VE0000102";
  pad->padName = "火山云机";
  pad->supplierType = "2";
  pad->status = 1;
  pad->cvmStatus = 101;
  data.devices()->padInfos[102] = pad;
  data.padControls()->emplace(102, std::make_shared<PadControlVe>(pad, nullptr));

  PhoneWindowServices services;
  services.http = &world.http();
  services.apiBase = world.service().apiBaseUrl();
  // The opener keeps its own copy of services, but the http pointer inside still refers to this
  // test's world.
  setPhoneWindowOpener(PadFormVE::kClassName, [services](const std::shared_ptr<PadInfo>& shown) {
    PadFormVE::SingletonShowWithResolution(shown, services);
  });
  openPhoneWindowBySupplier(pad);
  PadFormVE* window = nullptr;
  ASSERT_TRUE(runUntil([&] {
    window = PadFormVE::findWindow(102);
    return window && viewable(window);
  }));
  ASSERT_TRUE(runUntil([&] { return !window->FindControl(L"box_load_mask")->IsVisible(); }, 20s));

  PadView* overlay = window->getOverlay();
  ASSERT_TRUE(runUntil([&] { return viewable(overlay); }));
  double difference = 255;
  // The last measured value is kept, so a failure reports how far off the picture was. The limit
  // of 24 out of 255 leaves room for the stretching.
  runUntil([&] { return (difference = veDifferenceFromStill(overlay->GetPos())) < 24; }, 10s);
  EXPECT_LT(difference, 24) << "the video area does not show the phone's picture";
  screenshot(window, (kVeDisplayHome / "volcano_window.png").string());

  // The phone's clipboard, reported on the engine's thread, lands on the desktop's.
  link.setClipboard("VE0000102", "来自云机 42");
  // An absent clipboard text becomes an empty string, which does not match, so polling continues.
  EXPECT_TRUE(runUntil([] { return win::GetClipboardText().value_or(L"") == L"来自云机 42"; }));

  // Counted before closing so that only events caused by the close can satisfy the search.
  const auto streamsBefore = link.phone("VE0000102")->streamEvents().size();
  window->Close(1);
  // From here on window must not be used; the lookup by id tells when it is gone.
  ASSERT_TRUE(runUntil([] { return PadFormVE::findWindow(102) == nullptr; }));
  EXPECT_FALSE(pad->largeWindowOpen);
  EXPECT_TRUE(runUntil([&] {
    const auto events = link.phone("VE0000102")->streamEvents();
    return std::find(events.begin() + static_cast<std::ptrdiff_t>(streamsBefore), events.end(), "close control") !=
           events.end();
  }));
  EXPECT_TRUE(runUntil([&] {
    for (const auto& request : world.service().context().store<service::RequestLog>().all()) {
      // The pad code in the body is checked too, so a stop sent for a different pad does not
      // count.
      if (request.path.find("/cloud/padStream/stop") != std::string::npos &&
          request.body.find("VE0000102") != std::string::npos) {
        return true;
      }
    }
    return false;
  }));
  // The registered opener would otherwise stay behind with a pointer into a world that ends with
  // this test.
  setPhoneWindowOpener(PadFormVE::kClassName, nullptr);
  data.padControls()->clear();
}

}  // namespace
