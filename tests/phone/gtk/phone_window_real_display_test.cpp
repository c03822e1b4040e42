// The Qiracore phone window on a real display with a simulated phone: once the loading mask is
// gone the screen shows the phone's picture in the video area, and closing the window ends its
// stream at the phone and gives the device list's preview session back.
#include <cairo.h>

#include <cmath>

#include "core/global_data.h"
#include "core/pad_info.h"
#include "phone/pad_form_qir.h"
#include "phone/pad_view.h"
#include "platform/kit/control.h"
#include "platform/vendor/qiracore/qiracore.h"
#include "service/phones/phone_link_server.h"
#include "service/phones/phone_screen.h"
#include "service/phones/simulated_phone.h"
#include "session/pad_control_qir.h"
#include "tests/support/own_telemetry_port.h"
#include "tests/support/real_display.h"

// Last: the X headers define names (None) that the project's headers use.
#include <gdk/gdkx.h>

namespace {

using namespace std::chrono_literals;
using namespace real_display;

const std::filesystem::path kPhoneDisplayHome = test_support::processEnvironment("kavo-phone-gtk");

// The phone's still picture (720 x 1280) as B, G, R, X rows.
std::vector<std::uint8_t> stillPicture() {
  const int w = service::phones::kScreenWidth, h = service::phones::kScreenHeight;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_RGB24, w, h, w * 4);
  cairo_t* cr = cairo_create(surface);
  service::phones::ScreenState state;
  state.still = true;
  service::phones::drawScreen(cr, w, h, state, 0);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return pixels;
}

// Mean difference per channel between the screen over the rectangle and the still picture
// stretched onto it, sampled on a grid away from the edges.
double differenceFromStill(const ui::UiRect& area) {
  const auto still = stillPicture();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), area.left, area.top, area.GetWidth(),
                                               area.GetHeight());
  if (!shot) return 255;
  const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* p = gdk_pixbuf_get_pixels(shot);
  double diff = 0;
  int samples = 0;
  for (int gy = 1; gy < 40; ++gy) {
    for (int gx = 1; gx < 20; ++gx) {
      const int x = area.GetWidth() * gx / 20, y = area.GetHeight() * gy / 40;
      const guchar* s = p + y * stride + x * channels;
      const int sx = std::min(service::phones::kScreenWidth - 1, x * service::phones::kScreenWidth / area.GetWidth());
      const int sy = std::min(service::phones::kScreenHeight - 1, y * service::phones::kScreenHeight / area.GetHeight());
      const std::uint8_t* e = &still[(static_cast<std::size_t>(sy) * service::phones::kScreenWidth + sx) * 4];
      diff += std::abs(s[0] - e[2]) + std::abs(s[1] - e[1]) + std::abs(s[2] - e[0]);
      ++samples;
    }
  }
  g_object_unref(shot);
  return diff / samples / 3;
}

TEST(PadFormQirOnDisplay, ShowsThePhonePictureThenClosingEndsTheStreamAndGivesThePreviewBack) {
  if (!displayUsable()) GTEST_SKIP() << "no display";
  World world(kPhoneDisplayHome, 18);
  ASSERT_TRUE(world.ready());
  World::signIn();
  auto& link = world.service().context().store<service::phones::PhoneLinkServer>();
  qiracore::QiracoreEngine::instance()->setLinkAddress("127.0.0.1", link.port());
  link.phone("QR0000104")->setStill(true);

  auto pad = std::make_shared<PadInfo>();
  pad->equipmentId = 104;
  pad->padCode = "QR0000104";
  pad->padName = "启云机";
  pad->supplierType = "7";
  pad->status = 1;
  pad->cvmStatus = 100;
  GlobalData::instance().devices()->padInfos[104] = pad;
  auto preview = std::make_shared<PadControlQir>(pad);
  GlobalData::instance().padControls()->emplace(104, preview);
  preview->start();
  ASSERT_TRUE(runUntil([&] { return preview->isRunning(); }));

  PhoneWindowServices services;
  services.http = &world.http();
  services.apiBase = world.service().apiBaseUrl();
  PadFormQir::SingletonShowWithResolution(pad, services);
  PadFormQir* window = nullptr;
  ASSERT_TRUE(runUntil([&] {
    window = dynamic_cast<PadFormQir*>(nim_comp::WindowsManager::GetInstance()->GetWindow(L"PadFormQir", L"104"));
    return window && viewable(window);
  }));
  ASSERT_TRUE(runUntil([&] { return !window->FindControl(L"box_load_mask")->IsVisible(); }, 20s));
  EXPECT_FALSE(preview->isRunning());

  // The renderer presents into the overlay; give it a few frames to land.
  PadView* overlay = window->getOverlay();
  ASSERT_TRUE(runUntil([&] { return viewable(overlay); }));
  double difference = 255;
  runUntil([&] { return (difference = differenceFromStill(overlay->GetPos())) < 24; }, 10s);
  EXPECT_LT(difference, 24) << "the video area does not show the phone's picture";
  screenshot(window, (kPhoneDisplayHome / "phone_window.png").string());

  const auto streamsBefore = link.phone("QR0000104")->streamEvents().size();
  window->Close(1);
  ASSERT_TRUE(runUntil([] { return !nim_comp::WindowsManager::GetInstance()->GetWindow(L"PadFormQir", L"104"); }));
  EXPECT_FALSE(pad->largeWindowOpen);
  ASSERT_TRUE(runUntil([&] {
    const auto events = link.phone("QR0000104")->streamEvents();
    return std::find(events.begin() + streamsBefore, events.end(), "close control") != events.end();
  }));
  EXPECT_TRUE(runUntil([&] { return preview->isRunning(); }));
  preview->stop2();
  GlobalData::instance().padControls()->clear();
}

}  // namespace
