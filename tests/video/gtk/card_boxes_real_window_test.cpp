// A Volcano, a Baidu and a Qiracore card box side by side in a real window, each fed by its
// vendor stand-in over the phone link from a simulated phone that shows a still test picture.
// What the screen shows is compared with that picture scaled and turned for sideways cards;
// then xdotool resizes the window.
#include <cairo.h>
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>

#include "core/time_utils.h"
#include "platform/base/message_loop.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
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
#include "video/video_box.h"
#include "video/video_box_bd.h"
#include "video/video_box_qir.h"
#include "tests/support/deadline.h"

// Last: the X headers define names (None) that the project's headers use.
#include <gdk/gdkx.h>

namespace {

using namespace std::chrono_literals;
using vendor_test::LinkService;

// Drives three live streams through one GTK main loop and judges them by pixels read back from the
// X root window. The test lays three boxes in a row, starts a stream into each, waits until the
// pictures have the boxes' width, and compares grabs with a reference drawn in memory. The middle
// part depends on order: the clock is held and one sink detached before the resize, so that the
// old pictures can be seen stretched, and both are given back afterwards so that pictures of the
// new size arrive. The waits pump the loop instead of sleeping, since the window needs it running.
// The sinks are raw pointers to the boxes, so they are detached before the window goes.
const std::filesystem::path kHome = test_support::processDataHome("kavo-video-gtk");

// The condition is tested before the clock, so one that already holds returns true without running
// the loop, and one that comes true in the last pass still counts. False means that the time ran
// out.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
  const auto deadline = test_support::deadlineIn(timeout);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The iteration below may block until some source is ready. This one-shot timer wakes it after
    // about 5 ms, so the condition and the deadline are looked at again even when no event
    // arrives.
    g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

// The condition never holds, so the loop is pumped for the whole time. The false that comes back
// is the expected end and is dropped.
void settle(std::chrono::milliseconds time) { runUntil([] { return false; }, time); }

class Host : public ui::Window {
 protected:
  // The window frees itself here, which is why the test creates it with new and never deletes it.
  // The pointer must not be used once the window has been destroyed.
  void OnFinalMessage(HWND) override { delete this; }
};

// Needs the GTK backend: with another native window the cast gives null, which is dereferenced at
// once. The test makes sure of the backend before it creates a window.
GtkWidget* widgetOf(ui::Window* window) {
  return GTK_WIDGET(dynamic_cast<ui::gtk::GtkNativeWindow*>(window->native())->gtk_window());
}

// The still picture of a phone (720 x 1280), as B, G, R, X rows.
std::vector<std::uint8_t> stillPicture() {
  const int w = service::phones::kScreenWidth, h = service::phones::kScreenHeight;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
  // Cairo draws straight into the vector, so the vector must outlive the surface. The row length
  // of w * 4 = 2880 bytes leaves no padding, which the index arithmetic in expectedSideways counts
  // on.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_RGB24, w, h, w * 4);
  cairo_t* cr = cairo_create(surface);
  service::phones::ScreenState state;
  state.still = true;
  service::phones::drawScreen(cr, w, h, state, 0);
  // The context holds a reference to the surface. Once both are gone the drawing is finished and
  // the bytes can be read.
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return pixels;
}

// The picture on a sideways card of width x height: turned so that the phone's top edge is at
// the card's left edge, stretched over the card.
std::vector<std::uint8_t> expectedSideways(const std::vector<std::uint8_t>& still, int width, int height) {
  const int w = service::phones::kScreenWidth, h = service::phones::kScreenHeight;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Samples at pixel centres. On a 400 x 300 card, pixel (0, 0) gives u = 0.9983 and v =
      // 0.00125, so sx = 718 and sy = 1: the phone's top right corner. Pixel (0, 299) gives sx = 1
      // and sy = 1, its top left corner.
      const double u = 1.0 - (y + 0.5) / height, v = (x + 0.5) / width;
      const int sx = std::min(w - 1, static_cast<int>(u * w)), sy = std::min(h - 1, static_cast<int>(v * h));
      std::copy_n(&still[(static_cast<std::size_t>(sy) * w + sx) * 4], 4, &out[(static_cast<std::size_t>(y) * width + x) * 4]);
    }
  }
  return out;
}

// The screen's pixels of a control, as B, G, R, X rows.
std::vector<std::uint8_t> screenOf(ui::Window* window, ui::Control* control) {
  // The control's position is relative to the window, so both offsets are added to reach root
  // coordinates. The grab takes what is really on the screen, including anything that covers the
  // box.
  const ui::UiRect w = window->GetPos(), c = control->GetPos();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), w.left + c.left, w.top + c.top,
                                               c.GetWidth(), c.GetHeight());
  std::vector<std::uint8_t> out(static_cast<std::size_t>(c.GetWidth()) * c.GetHeight() * 4);
  // After a failed grab the buffer still has its full size, filled with zeros, so looksLike can
  // index it and sees black.
  if (!shot) return out;
  // Rows may be padded and a pixel may have three or four bytes, so both steps are asked for
  // instead of being worked out from the width.
  const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* p = gdk_pixbuf_get_pixels(shot);
  for (int y = 0; y < c.GetHeight(); ++y) {
    for (int x = 0; x < c.GetWidth(); ++x) {
      const guchar* s = p + y * stride + x * channels;
      std::uint8_t* d = &out[(static_cast<std::size_t>(y) * c.GetWidth() + x) * 4];
      // The pixbuf holds R, G, B while the reference holds B, G, R, so the outer channels change
      // places. The fourth byte is filler that looksLike does not read.
      d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
    }
  }
  g_object_unref(shot);
  return out;
}

// Within H.264's tolerance: the mean difference of each channel, and each quadrant's mean colour.
::testing::AssertionResult looksLike(const std::vector<std::uint8_t>& shown, const std::vector<std::uint8_t>& expected,
                                     int width, int height) {
  double diff[3] = {0, 0, 0};
  // The first index is 0 for the shown picture and 1 for the expected one, followed by quadrant
  // and channel.
  double quadrant[2][4][3] = {};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
      // Numbers the quadrants 0 and 1 along the top, 2 and 3 along the bottom. In a 320 x 180
      // picture, pixel (200, 40) lies in the right half of the top, so q = 1.
      const int q = (y >= height / 2) * 2 + (x >= width / 2);
      for (int c = 0; c < 3; ++c) {
        diff[c] += std::abs(shown[i + c] - expected[i + c]);
        quadrant[0][q][c] += shown[i + c];
        quadrant[1][q][c] += expected[i + c];
      }
    }
  }
  const double pixels = static_cast<double>(width) * height;
  for (int c = 0; c < 3; ++c) {
    if (diff[c] / pixels > 20) {
      return ::testing::AssertionFailure() << "channel " << c << " differs by " << diff[c] / pixels << " on average";
    }
  }
  for (int q = 0; q < 4; ++q) {
    for (int c = 0; c < 3; ++c) {
      // Each quadrant is taken as a quarter of the pixels: 14400 at 320 x 180 and 30000 at 400 x
      // 300. That is exact for even sizes like these.
      const double got = quadrant[0][q][c] / (pixels / 4), want = quadrant[1][q][c] / (pixels / 4);
      if (std::abs(got - want) > 16) {
        return ::testing::AssertionFailure() << "quadrant " << q << " channel " << c << " is " << got << ", expected "
                                             << want;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(VideoBoxes, CardBoxesShowTheirPhonesStillPictureAndFollowAResize) {
  if (!std::getenv("DISPLAY") || !ui::UseGtkBackend()) GTEST_SKIP() << "no display";
  DisplayLock lock;
  auto loop = std::make_unique<nbase::UIMessageLoop>();
  ASSERT_TRUE(nbase::RegisterThread(0));
  const char* sourceDir = std::getenv("KAVO_SOURCE_DIR");
  ASSERT_NE(sourceDir, nullptr);
  ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(sourceDir) + "/resources/"), nullptr, false);
  LinkService link;
  // Set before a stream starts, since a moving picture could not be compared with a fixed
  // reference.
  for (const char* pad : {vendor_test::kVolcanoPad, vendor_test::kBaiduPad, vendor_test::kQiracorePad}) {
    link.phone(pad)->setStill(true);
  }

  auto* host = new Host();
  host->Create(nullptr, L"card boxes", WS_POPUP, 0, ui::UiRect(40, 40, 40 + 960, 40 + 180));
  auto* row = new ui::HBox();
  auto* volcano = new ui::VideoBox();
  auto* baidu = new ui::VideoBoxBD();
  auto* qiracore = new ui::VideoBoxQir();
  baidu->SetDataID(L"101");
  // The list names its element type because the three boxes are of different classes and share
  // only the base pointer.
  for (ui::Control* box : std::initializer_list<ui::Control*>{volcano, baidu, qiracore}) row->Add(box);
  volcano->setPortrait(0);
  baidu->setPortrait(0);
  qiracore->setPortrait(0);
  host->AttachDialog(row);
  host->ShowWindow();
  // Waits for the layout before any stream starts, judged by the last box in the row: 960 / 3 =
  // 320 wide, 180 high.
  ASSERT_TRUE(runUntil([&] { return qiracore->GetPos().GetWidth() == 320 && qiracore->GetPos().GetHeight() == 180; }));

  // Volcano: a session with the box as its external sink, at the preview profile.
  std::unique_ptr<VeCloudRender> engine(CreateVeCloudRenderX());
  engine->setLinkAddress("127.0.0.1", link.linkPort());
  // The config takes only the character pointer, so the string needs a name that lives on. A
  // temporary would leave config.token dangling.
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
  session->setVideoSink(volcano);
  session->startSession();

  // Baidu: a preview flow playing into the box.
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
  player->setDisplay(baidu);
  auto source = std::make_shared<SWDataSource>(player->getId(), &quiet);
  player->setDataSource(source);
  source->setLoginParams("127.0.0.1", static_cast<std::uint16_t>(link.linkPort()), 10001,
                         link.baiduSession(vendor_test::kUserId, vendor_test::kBaiduPad), vendor_test::kBaiduPad, 0);
  source->setPlayParams("", -1, 288, 512, 10, 10, 512, 40, -1, -1, 0, 2, 0);
  player->start();

  // Qiracore: a phone client with the box as its sink.
  qiracore::QiracoreEngine::instance()->setLinkAddress("127.0.0.1", link.linkPort());
  std::unique_ptr<qiracore::PhoneClient> client(qiracore::QiracoreEngine::instance()->createPhoneClient());
  client->setVideoSink(qiracore);
  qiracore::SessionConfig qirConfig;
  qirConfig.padCode = vendor_test::kQiracorePad;
  qirConfig.userId = vendor_test::qiracoreClientId(vendor_test::kUserId);
  qirConfig.deviceId = "machine-guid";
  client->start(qirConfig);

  const auto still = stillPicture();
  ui::Control* boxes[] = {volcano, baidu, qiracore};
  const char* names[] = {"Volcano", "Baidu", "Qiracore"};
  // Width of the picture that a box holds now. The Qiracore box hands out a pointer that is empty
  // until a frame has come; it counts as 0, so the waits below go on.
  auto pictureWidth = [&](int i) {
    if (i == 0) return volcano->picture().width;
    if (i == 1) return baidu->picture().width;
    const auto frame = qiracore->picture();
    return frame ? frame->width : 0;
  };
  // A failed ASSERT leaves only this lambda, not the test. It comes first because the two buffers
  // can be compared pixel by pixel only when the box has the expected width.
  auto checkScreen = [&](int width, int height) {
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(names[i]);
      ASSERT_EQ(boxes[i]->GetPos().GetWidth(), width);
      EXPECT_TRUE(looksLike(screenOf(host, boxes[i]), expectedSideways(still, width, height), width, height));
    }
  };
  // A frame or two after the still picture is up, so that the encoder has settled.
  ASSERT_TRUE(runUntil([&] { return pictureWidth(0) == 320 && pictureWidth(1) == 320 && pictureWidth(2) == 320; }));
  settle(2500ms);
  checkScreen(320, 180);

  // Resized: no new frames for a moment (the clock held, the Qiracore sink detached).
  utils::setTimeForTesting(utils::getTimeInMilliseconds());
  settle(300ms);
  client->setVideoSink(nullptr);
  const XID xid = gdk_x11_window_get_xid(gtk_widget_get_window(widgetOf(host)));
  // The new size comes from another X client, so it reaches the window as an outside change. The
  // row then gives each box 1200 / 3 = 400 pixels.
  auto resized = win::RunProcess({"xdotool", "windowsize", std::to_string(xid), "1200", "300"}, 5s);
  ASSERT_TRUE(resized.started && resized.exit_code == 0) << resized.output;
  // The end of xdotool does not mean that the row has been laid out again, so the new box size is
  // waited for.
  ASSERT_TRUE(runUntil([&] { return qiracore->GetPos().GetWidth() == 400 && qiracore->GetPos().GetHeight() == 300; }));
  settle(300ms);
  // Proves that the next check sees old pictures scaled while painting: a new frame would already
  // be 400 wide. Each axis stretches by its own factor, 400 / 320 = 1.25 across and 300 / 180 =
  // 1.67 down.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pictureWidth(i), 320) << names[i];
  checkScreen(400, 300);  // the old pictures, stretched

  utils::releaseTimeForTesting();
  client->setVideoSink(qiracore);
  ASSERT_TRUE(runUntil([&] { return pictureWidth(0) == 400 && pictureWidth(1) == 400 && pictureWidth(2) == 400; }));
  settle(500ms);
  checkScreen(400, 300);

  // Each stream loses its sink before it is stopped, and all this happens before the window is
  // destroyed, so no late frame can reach a box that is gone.
  client->setVideoSink(nullptr);
  client->stop();
  player->setDisplay(nullptr);
  player->stop();
  session->setVideoSink(nullptr);
  session->stopSession();
  engine.reset();
  host->DestroyWindow();
  // Lets the loop run what the destruction left behind before the kit shuts down.
  settle(50ms);
  ui::GlobalManager::Shutdown();
  nbase::UnregisterThread();
}

}  // namespace
