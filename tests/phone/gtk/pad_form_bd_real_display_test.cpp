// The Baidu phone window on a real display with a simulated phone: once the loading mask is
// gone the video area shows the phone's picture with the window's shadow around it, a rotation
// of the phone turns the window, and closing ends the control stream at the phone and tells the
// server the large stream stopped.
#include <algorithm>

#include "core/global_data.h"
#include "core/pad_info.h"
#include "phone/pad_form_bd.h"
#include "phone/pad_view.h"
#include "platform/kit/control.h"
#include "service/phones/phone_link_server.h"
#include "service/phones/simulated_phone.h"
#include "service/request_log.h"
#include "service/routes.h"
#include "session/pad_control_bd.h"
#include "tests/support/own_telemetry_port.h"
#include "tests/support/real_display.h"

// Last: the X headers define names (None) that the project's headers use.
#include <gdk/gdkx.h>

namespace {

using namespace std::chrono_literals;
using namespace real_display;

const std::filesystem::path kBaiduDisplayHome = test_support::processEnvironment("kavo-phone-bd-gtk");

// True when the area is mostly not black: the phone's picture has been presented there.
bool showsPicture(const ui::UiRect& area) {
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), area.left, area.top, area.GetWidth(),
                                               area.GetHeight());
  if (!shot) return false;
  const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* p = gdk_pixbuf_get_pixels(shot);
  int lit = 0, samples = 0;
  for (int gy = 1; gy < 20; ++gy) {
    for (int gx = 1; gx < 10; ++gx) {
      const guchar* s = p + (area.GetHeight() * gy / 20) * stride + (area.GetWidth() * gx / 10) * channels;
      lit += (s[0] + s[1] + s[2]) > 60 ? 1 : 0;
      ++samples;
    }
  }
  g_object_unref(shot);
  return lit * 2 > samples;
}

std::size_t requestsTo(service::Service& service, const std::string& path) {
  std::size_t count = 0;
  for (const auto& r : service.context().store<service::RequestLog>().all()) count += r.path == service::api(path);
  return count;
}

TEST(PadFormBDOnDisplay, ShowsThePhoneTurnsWithItAndClosingEndsTheStream) {
  if (!displayUsable()) GTEST_SKIP() << "no display";
  World world(kBaiduDisplayHome, 18);
  ASSERT_TRUE(world.ready());
  World::signIn();
  auto& link = world.service().context().store<service::phones::PhoneLinkServer>();
  link.phone("BD0000101")->setStill(true);

  auto pad = std::make_shared<PadInfo>();
  pad->equipmentId = 101;
  pad->padCode = "BD0000101";
  pad->padName = "百云机";
  pad->supplierType = "1";
  pad->status = 1;
  pad->cvmStatus = 100;
  GlobalData::instance().devices()->padInfos[101] = pad;
  GlobalData::instance().devices()->padCodeToId["BD0000101"] = 101;

  PhoneWindowServices services;
  services.http = &world.http();
  services.apiBase = world.service().apiBaseUrl();
  PadFormBD::SingletonShowWithResolution(pad, services);
  PadFormBD* window = nullptr;
  ASSERT_TRUE(runUntil([&] {
    window = dynamic_cast<PadFormBD*>(nim_comp::WindowsManager::GetInstance()->GetWindow(L"PadFormBD", L"101"));
    return window && viewable(window);
  }));
  ASSERT_TRUE(runUntil([&] { return !window->FindControl(L"box_load_mask")->IsVisible(); }, 20s));
  ASSERT_NE(window->streamShadow(), nullptr);

  PadView* overlay = window->getOverlay();
  ASSERT_TRUE(runUntil([&] { return viewable(overlay); }));
  const bool shown = runUntil([&] { return showsPicture(overlay->GetPos()); }, 10s);
  screenshot(window, (kBaiduDisplayHome / "baidu_phone_window.png").string());
  EXPECT_TRUE(shown) << "the video area does not show the phone's picture";

  link.rotate("BD0000101", 90);
  ASSERT_TRUE(runUntil([&] { return !window->isPortrait(); }));
  EXPECT_GT(window->GetPos().GetWidth(), window->GetPos().GetHeight());

  const auto streamsBefore = link.phone("BD0000101")->streamEvents().size();
  window->Close(1);
  ASSERT_TRUE(runUntil([] { return !nim_comp::WindowsManager::GetInstance()->GetWindow(L"PadFormBD", L"101"); }));
  EXPECT_FALSE(pad->largeWindowOpen);
  EXPECT_TRUE(runUntil([&] {
    const auto events = link.phone("BD0000101")->streamEvents();
    return std::find(events.begin() + streamsBefore, events.end(), "close control") != events.end();
  }));
  EXPECT_TRUE(runUntil([&] { return requestsTo(world.service(), "/cloud/padStream/stop") == 1; }));
  GlobalData::instance().padControls()->clear();
}

}  // namespace
