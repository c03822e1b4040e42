// A new user logs in on a real display, finds the expiry reminder with the account's count,
// and after the service adds a phone that expires tomorrow, F5 pressed with real X input
// (xdotool) shows one more.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <string>

#include "app/control_factory.h"
#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/storage_manager.h"
#include "main/corner_mask.h"
#include "main/frame_windows.h"
#include "platform/kit/box.h"
#include "login/login_form.h"
#include "main/main_form.h"
#include "platform/kit/label.h"
#include "platform/kit/scroll_box.h"
#include "platform/kit/windows_manager.h"
#include "tests/support/process_data_home.h"
#include "tests/support/real_display.h"

// Last: the X headers define names that other headers use.
#include <gdk/gdkx.h>
#include <X11/extensions/shape.h>

namespace {

using namespace std::chrono_literals;
using namespace real_display;

// Both tests below pass this one home to their World.
const std::filesystem::path kHome = test_support::processDataHome("kavo-main-gtk");

// Runs from the login form to the main window and measures each later step against the one before.
// The reminder count read first is the base for the F5 check, and the row count read next is the
// base for the refresh button check, so neither total is fixed here.
TEST(MainRealInput, ANewUserSeesTheReminderAndF5CountsAPhoneAddedMeanwhile) {
  if (!displayUsable()) GTEST_SKIP() << "no display";
  World world(kHome, 14, {}, createControl);
  ASSERT_TRUE(world.ready());
  service::Service& svc = world.service();
  HttpManager& http = world.http();
  // Stored before the first window, so that no first-run guide lies over the controls.
  AppEnvironment::createPrivateFolder(AppEnvironment::instance().dataDir());
  StorageManager::instance().setBool("first_install", false);
  // The last callback opens the main window once the login has succeeded. It hands no pointer
  // back, which is why the test later looks the window up by its class name.
  LoginContext context{&http, svc.apiBaseUrl(), [] {}, [] {},
                       [](const LoginContext& opened) {
                         auto* main = MainForm::open(opened);
                         main->SetPos(ui::UiRect(0, 0, 1540, 900), false, 0);
                       }};

  auto* login = new LoginForm(context);
  login->Create(nullptr, LoginForm::kClassName, 0x00CE0000, 0, ui::UiRect(60, 60, 820, 540));
  login->SetPos(ui::UiRect(60, 60, 820, 540), false, 0);
  login->ShowWindow();
  ASSERT_TRUE(runUntil([&] { return viewable(login); }));
  settle(200ms);
  clickControl(login, L"rich_phone");
  xdo({"type", "--delay", "15", "13800000001"});
  clickControl(login, L"rich_code");
  xdo({"type", "--delay", "15", "246810"});
  clickControl(login, L"chk_agreement");
  clickControl(login, L"btn_login");

  MainForm* main = nullptr;
  // The main window appears at some moment after the click, so an empty list only means "try
  // again". initialLoadStarted() is needed beside isRefreshing(): before the first load begins
  // nothing is refreshing either, and the count would be read too early.
  ASSERT_TRUE(runUntil([&] {
    auto list = nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(MainForm::kClassName);
    main = list.empty() ? nullptr : dynamic_cast<MainForm*>(list.front());
    return main && main->initialLoadStarted() && !main->isRefreshing() && viewable(main);
  }, 20s));
  auto* count = dynamic_cast<ui::Label*>(main->FindControl(L"label_expire_count"));
  const int reminded = main->expiringPadCount();
  EXPECT_GT(reminded, 0);
  EXPECT_EQ(count->GetText(), std::to_wstring(reminded));
  EXPECT_TRUE(main->FindControl(L"box_expire_remind_popup")->IsVisible());

  // The client checks the service's certificate against the CA file from the service's own
  // directory, so the post goes over verified TLS.
  httplib::SSLClient client("127.0.0.1", svc.port());
  client.set_ca_cert_path((service::certDir() / "ca.pem").string());
  client.enable_server_certificate_verification(true);
  // Twenty-four hours to expiry is what brings this phone into the reminder, so the count must
  // rise by exactly one. Its padName and ids differ from those of the second phone posted further
  // down.
  auto added = client.Post("/_test/main/phone",
                           R"({"equipmentId":991,"userId":10001,"groupId":1,"padCode":"BD0000991","padName":"明天到期",)"
                           R"("supplierType":"1","status":1,"cvmStatus":100,"expiresInHours":24})",
                           "application/json");
  ASSERT_TRUE(added && added->status == 200);

  // The person clicks into the window's title bar and presses F5.
  const ui::UiRect pos = main->GetPos();
  // xdotool moves the pointer in screen coordinates, so the window's own position is added. The
  // click comes before the key because xdotool sends a key to whichever window holds the focus.
  xdo({"mousemove", std::to_string(pos.left + 700), std::to_string(pos.top + 20)});
  xdo({"click", "1"});
  settle(100ms);
  xdo({"key", "F5"});
  // The rows follow the list in short steps after the refresh itself ends.
  ASSERT_TRUE(runUntil(
      [&] { return main->expiringPadCount() == reminded + 1 && !main->isRefreshing() && !main->hasPendingRows(); }));
  EXPECT_EQ(count->GetText(), std::to_wstring(reminded + 1));

  // The account's groups and phones show as rows; the refresh button brings a new phone's row.
  auto text = [&](const wchar_t* name) { return dynamic_cast<ui::Label*>(main->FindControl(name))->GetText(); };
  EXPECT_EQ(text(L"label_group_num"), L"我的分组（8）");
  auto* rows = dynamic_cast<ui::ListBox*>(main->FindControl(L"listbox_all"));
  // Read after the pending rows are done, so phone 991 is already among them. The label must agree
  // with the rows really in the list, and after the next phone with this number plus one.
  const int listed = rows->GetCount();
  EXPECT_EQ(text(L"label_all_num"), L"全部设备(" + std::to_wstring(listed) + L")");
  // A row is recognised by its data ID, which holds the equipment id as text: 991 is found as
  // L"991".
  auto hasRow = [&](int id) {
    for (ui::Control* row : rows->items()) {
      if (row->GetDataID() == std::to_wstring(id)) return true;
    }
    return false;
  };
  EXPECT_TRUE(hasRow(991));
  // This phone is checked only as a new row and in the total; the reminder is not read again.
  added = client.Post("/_test/main/phone",
                      R"({"equipmentId":992,"userId":10001,"groupId":2,"padCode":"VE0000992","padName":"新来的",)"
                      R"("supplierType":"2","status":1,"cvmStatus":100,"signExpirationTimeTamp":4102415999000})",
                      "application/json");
  ASSERT_TRUE(added && added->status == 200);
  clickControl(main, L"btn_refresh");
  // hasRow(992) comes first because just after the click no refresh may have begun, and the other
  // conditions could then hold with the old list still shown.
  ASSERT_TRUE(runUntil([&] {
    return hasRow(992) && !main->isRefreshing() && !main->isLoadingTipsShown() && !main->hasPendingRows();
  }));
  EXPECT_EQ(text(L"label_all_num"), L"全部设备(" + std::to_wstring(listed + 1) + L")");

  // What the screen shows is the kit's own render of the window.
  settle(300ms);
  const ui::UiRect shown = main->GetPos();
  GdkWindow* gw = gdkWindowOf(main);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gw, 0, 0, shown.GetWidth(), shown.GetHeight());
  ASSERT_NE(shot, nullptr);
  cairo_surface_t* render = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, shown.GetWidth(), shown.GetHeight());
  cairo_t* cr = cairo_create(render);
  // The window is painted a second time into a memory surface with its origin at 0,0, the same
  // origin as the screen shot, so that equal x and y mean the same pixel in both.
  main->Paint(cr, {0, 0, shown.GetWidth(), shown.GetHeight()});
  cairo_destroy(cr);
  // Cairo may still hold drawing back; the surface has to be flushed before its bytes are read
  // directly.
  cairo_surface_flush(render);
  // The smaller size of the two pictures bounds the loops, so neither buffer is read past its end.
  const int w = std::min(gdk_pixbuf_get_width(shot), shown.GetWidth());
  const int h = std::min(gdk_pixbuf_get_height(shot), shown.GetHeight());
  const guchar* a = gdk_pixbuf_get_pixels(shot);
  // Rows may be padded, so the next row is found by the stride and not by width times channels.
  const int aStride = gdk_pixbuf_get_rowstride(shot);
  const int aBpp = gdk_pixbuf_get_n_channels(shot);
  const unsigned char* b = cairo_image_surface_get_data(render);
  const int bStride = cairo_image_surface_get_stride(render);
  long long total = 0;
  int farOff = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guchar* p = a + y * aStride + x * aBpp;
      // The two pictures order their colours differently: the pixbuf holds red, green, blue as
      // single bytes, cairo a 32-bit word with alpha on top. A word 0xFF102030 gives red 0x10,
      // green 0x20 and blue 0x30.
      const uint32_t q = *reinterpret_cast<const uint32_t*>(b + y * bStride + x * 4);
      const int d = std::abs(p[0] - static_cast<int>((q >> 16) & 0xFF)) + std::abs(p[1] - static_cast<int>((q >> 8) & 0xFF)) +
                    std::abs(p[2] - static_cast<int>(q & 0xFF));
      total += d;
      // A pixel is far off when its three differences add up to more than 60: 20+20+20 still
      // passes, 20+20+21 counts.
      farOff += d > 60;
    }
  }
  // Two limits for two kinds of difference. The mean per channel must stay below 3 of 255, which
  // catches a slight shift everywhere; fewer than one pixel in 50 may be far off, which catches a
  // wrong patch the mean would hide. At 1540 by 900 that is 27720 pixels.
  EXPECT_LT(static_cast<double>(total) / (static_cast<double>(w) * h * 3), 3.0);
  EXPECT_LT(farOff, w * h / 50);
  cairo_surface_destroy(render);
  g_object_unref(shot);
}

// A window where the settings dialog will stand.
class StandInDialog : public ui::Window {
 public:
  // Placed 200 below the main window's top, so the caption strip that the test drags stays
  // uncovered. With the main window at 40,40 the dialog spans 440,240 to 840,540.
  static StandInDialog* open(MainForm* main) {
    auto* dialog = new StandInDialog();
    const ui::UiRect pos = main->GetPos();
    dialog->Create(main->GetHWND(), L"SettingsForm", WS_POPUP, 0,
                   ui::UiRect(pos.left + 400, pos.top + 200, pos.left + 800, pos.top + 500));
    auto* root = new ui::Box();
    root->SetBkColor(L"white");
    dialog->AttachDialog(root);
    return dialog;
  }

 protected:
  // The window owns itself: open() allocates it and the final message deletes it, so a pointer to
  // it must not be used once it has closed.
  void OnFinalMessage(HWND) override { delete this; }
};

// Compares the shape held by the X server with the strips computed from the corner mask, then
// drags the window by its proxy strip while a dialog is open.
TEST(MainRealInput, CornersAreCutFromTheShapeAndTheCaptionStripDragsTheWindow) {
  if (!displayUsable()) GTEST_SKIP() << "no display";
  World world(kHome, 14, {}, createControl);
  ASSERT_TRUE(world.ready());
  service::Service& svc = world.service();
  HttpManager& http = world.http();
  StorageManager::instance().setBool("first_install", false);
  World::signIn();
  LoginContext context{&http, svc.apiBaseUrl(), [] {}, [] {}, {}};
  MainForm* main = MainForm::open(context);
  main->SetPos(ui::UiRect(40, 40, 1580, 940), false, 0);
  // The move takes effect on the display later than the call, so the position is awaited before it
  // is taken as the base for all that follows.
  ASSERT_TRUE(runUntil([&] { return viewable(main) && main->GetPos().left == 40; }));
  settle(200ms);

  // The shape: the rectangle less the strips of the corner mask.
  const CornerMask& mask = main->cornerMask();
  // An empty mask would cut nothing, and the area comparison below would then prove nothing.
  ASSERT_FALSE(mask.empty());
  const ui::UiRect pos = main->GetPos();
  GdkWindow* gw = gdkWindowOf(main);
  int count = 0;
  int ordering = 0;
  // The rectangles are relative to the window, not the screen, and the array belongs to the caller
  // until XFree.
  XRectangle* rects = XShapeGetRectangles(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw), ShapeBounding, &count, &ordering);
  ASSERT_NE(rects, nullptr);
  // Right and bottom edges are exclusive: a rectangle at x 0 with width 10 holds 0 to 9.
  auto inside = [&](int x, int y) {
    for (int i = 0; i < count; ++i) {
      if (x >= rects[i].x && x < rects[i].x + rects[i].width && y >= rects[i].y && y < rects[i].y + rects[i].height) return true;
    }
    return false;
  };
  // Adding up areas gives the size of the shape only as long as the rectangles do not overlap; the
  // same goes for the strips.
  long long area = 0;
  for (int i = 0; i < count; ++i) area += static_cast<long long>(rects[i].width) * rects[i].height;
  long long cut = 0;
  for (const ui::UiRect& strip : cornerRegionStrips(mask, pos.GetWidth(), pos.GetHeight())) {
    cut += static_cast<long long>(strip.GetWidth()) * strip.GetHeight();
  }
  EXPECT_EQ(area, static_cast<long long>(pos.GetWidth()) * pos.GetHeight() - cut);
  EXPECT_FALSE(inside(0, 0));
  // The last pixel is at width - 1 and height - 1. One further would lie outside even an uncut
  // rectangle, and the check would pass for the wrong reason.
  EXPECT_FALSE(inside(pos.GetWidth() - 1, pos.GetHeight() - 1));
  EXPECT_TRUE(inside(pos.GetWidth() / 2, 0));
  // The first point diagonally past the top-left corner's mask must belong to the window again.
  EXPECT_TRUE(inside(mask.width, mask.height));
  XFree(rects);
  // Xvfb has no compositor: no overlay, the corners keep their hard edge.
  EXPECT_EQ(main->cornerOverlay(0), nullptr);

  // With the settings open the main window takes no input; the strip over its caption drags it.
  main->setSettingsDialogFactory([](MainForm* form) { return StandInDialog::open(form); });
  // Calls the factory set just above, so the factory has to be in place first.
  main->openSettings();
  ASSERT_NE(main->settingsDragProxy(), nullptr);
  ASSERT_TRUE(runUntil([&] { return viewable(main->settingsDragProxy()); }));
  settle(150ms);
  // The pointer goes down at 300,20 within the window and is released at 360,60, with one stop
  // between, so the window should travel by 60 and 40: from 40,40 to 100,80.
  xdo({"mousemove", std::to_string(pos.left + 300), std::to_string(pos.top + 20)});
  xdo({"mousedown", "1"});
  xdo({"mousemove", std::to_string(pos.left + 330), std::to_string(pos.top + 40)});
  xdo({"mousemove", std::to_string(pos.left + 360), std::to_string(pos.top + 60)});
  xdo({"mouseup", "1"});
  ASSERT_TRUE(runUntil([&] { return main->GetPos().left == pos.left + 60 && main->GetPos().top == pos.top + 40; }))
      << main->GetPos().left << "," << main->GetPos().top;
  // The dialog deletes itself on closing, so the test waits until the main window has let go of
  // it. The drag strip must be gone by then too.
  main->settingsDialog()->Close();
  ASSERT_TRUE(runUntil([&] { return main->settingsDialog() == nullptr; }));
  EXPECT_EQ(main->settingsDragProxy(), nullptr);
}

}  // namespace
