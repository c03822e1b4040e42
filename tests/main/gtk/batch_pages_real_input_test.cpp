// The batch menu on a real display, used with real X input (xdotool): one-click new device
// with a flagged device dropped in its own window, and the medium window sort over three phone
// windows, with a screenshot of the arranged windows.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/storage_manager.h"
#include "main/main_form.h"
#include "ops/re_new_msg_form.h"
#include "platform/kit/components/menu_wnd.h"
#include "platform/kit/windows_manager.h"
#include "platform/win/monitor.h"
#include "service/request_log.h"
#include "tests/support/process_data_home.h"
#include "tests/support/real_display.h"

namespace {

using namespace std::chrono_literals;
using namespace real_display;

const std::filesystem::path kBatchPagesHome = test_support::processDataHome("kavo-batch-pages-gtk");

// A window registered for a device as the phone windows are, at a phone window's size.
class SortTestPhoneWindow : public nim_comp::WindowEx {
 public:
  explicit SortTestPhoneWindow(int id) : id_(std::to_wstring(id)) {}
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"rename_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"PadFormQir"; }
  std::wstring GetWindowId() const override { return id_; }

 private:
  std::wstring id_;
};

class BatchPagesRealInput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!displayUsable()) GTEST_SKIP() << "no display";
    world_ = std::make_unique<World>(kBatchPagesHome);
    ASSERT_TRUE(world_->ready());
    // Stored before the first window, so that no first-run guide lies over the controls.
    AppEnvironment::createPrivateFolder(AppEnvironment::instance().dataDir());
    StorageManager::instance().setBool("first_install", false);
    World::signIn();
    LoginContext context{&world_->http(), world_->service().apiBaseUrl(), [] {}, [] {}, {}};
    main_ = MainForm::open(context);
    main_->SetPos(ui::UiRect(0, 0, 1540, 900), false, 0);
    ASSERT_TRUE(runUntil([&] { return viewable(main_) && main_->initialLoadStarted() && !main_->isRefreshing(); },
                         20s));
    settle(300ms);
  }
  void TearDown() override { world_.reset(); }

  static void tick(std::initializer_list<int> ids) {
    auto tables = GlobalData::instance().devices();
    for (auto& [id, pad] : tables->padInfos) {
      if (pad) pad->selected = std::find(ids.begin(), ids.end(), id) != ids.end();
    }
  }
  nim_comp::CMenuWnd* openBatchMenu() {
    clickControl(main_, L"btn_batch");

    nim_comp::CMenuWnd* menu = nullptr;
    EXPECT_TRUE(runUntil([&] {
      menu = dynamic_cast<nim_comp::CMenuWnd*>(ui::Window::FindTopWindow(L"MenuWnd", L"BatchMenuWnd"));
      return menu && viewable(menu);
    }));
    settle(200ms);
    return menu;
  }
  std::vector<service::LoggedRequest> requests(const std::string& path) {
    std::vector<service::LoggedRequest> out;
    for (const auto& r : world_->service().context().store<service::RequestLog>().all()) {
      if (r.path == "/quenvar/api" + path) out.push_back(r);
    }
    return out;
  }

  std::unique_ptr<World> world_;
  MainForm* main_ = nullptr;
};

TEST_F(BatchPagesRealInput, OneClickNewDeviceDropsTheFlaggedDevice) {
  tick({101, 221});  // 221 is flagged by the service
  nim_comp::CMenuWnd* menu = openBatchMenu();
  ASSERT_NE(menu, nullptr);
  clickControl(menu, L"menu_batch_renew");
  ReNewMsgForm* form = nullptr;
  ASSERT_TRUE(runUntil([&] {
    form = dynamic_cast<ReNewMsgForm*>(
        nim_comp::WindowsManager::GetInstance()->GetWindow(ReNewMsgForm::kClassName, ReNewMsgForm::kClassName));
    return form && viewable(form);
  }));
  settle(200ms);
  clickControl(form, L"btn_delete_continue");
  ASSERT_TRUE(runUntil([&] { return requests("/volcano/batchNewEquipment").size() == 1; }));
  Json::Value body;
  ASSERT_TRUE(parseJsonString(requests("/volcano/batchNewEquipment")[0].body, body));
  ASSERT_EQ(body["padCodes"].size(), 1u);
  EXPECT_EQ(body["padCodes"][0].asString(), "BD0000101");
  EXPECT_FALSE(GlobalData::instance().devices()->findPad(221)->selected);
  EXPECT_TRUE(GlobalData::instance().devices()->findPad(101)->selected);
}

TEST_F(BatchPagesRealInput, MediumSortLaysThreePhoneWindowsOutInCardOrder) {
  // The grid's card order as its sort leaves it.
  const std::vector<int> order = {201, 101, 202};
  GlobalData::instance().cardOrderIds() = order;
  std::vector<SortTestPhoneWindow*> phones;
  for (int i = 2; i >= 0; --i) {  // opened in reverse: the card order decides, not the opening
    auto* phone = new SortTestPhoneWindow(order[i]);
    phone->Create(nullptr, L"PadFormQir", 0x00CA0000, 0);
    phone->SetPos(ui::UiRect(700 - 100 * i, 300, 1000 - 100 * i, 860), false, SWP_NOZORDER);
    phone->ShowWindow();
    phones.insert(phones.begin(), phone);
  }
  ASSERT_TRUE(runUntil([&] { return viewable(phones[0]) && viewable(phones[1]) && viewable(phones[2]); }));
  settle(200ms);

  nim_comp::CMenuWnd* menu = openBatchMenu();
  ASSERT_NE(menu, nullptr);
  ui::Control* sort = menu->FindControl(L"menu_batch_sort");
  ASSERT_NE(sort, nullptr);
  const ui::UiRect item = sort->GetPos();
  moveTo(menu, (item.left + item.right) / 2, (item.top + item.bottom) / 2);
  nim_comp::CMenuWnd* sub = nullptr;
  ASSERT_TRUE(runUntil([&] {
    sub = dynamic_cast<nim_comp::CMenuWnd*>(ui::Window::FindTopWindow(L"MenuWnd", L"BatchWindowSortSubWnd"));
    return sub && viewable(sub);
  }));
  settle(200ms);
  // Into the sub-menu along the item, then down to the medium size.
  const ui::UiRect subPos = sub->GetPos();
  moveTo(sub, 10, 10);
  settle(100ms);
  ASSERT_EQ(sub->GetPos(), subPos);
  clickControl(sub, L"menu_windows_medium");

  auto screen = win::MonitorFromRect({0, 0, 1540, 900});
  ASSERT_TRUE(screen.has_value());
  const int left = screen->monitor.left;
  const int top = screen->monitor.top;
  ASSERT_TRUE(runUntil([&] { return phones[2]->GetPos().left == left + 2 * 274; }));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(phones[i]->GetPos(), ui::UiRect(left + 274 * i, top, left + 274 * (i + 1), top + 491));
  }
  EXPECT_EQ(main_->GetPos(), ui::UiRect(0, 0, 1540, 900));
  settle(400ms);
  const std::string shot = (std::filesystem::current_path() / "window_sort_medium.png").string();
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), left, top, 3 * 274, 491);
  ASSERT_NE(pixels, nullptr);
  EXPECT_TRUE(gdk_pixbuf_save(pixels, shot.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixels);
  std::printf("window sort screenshot: %s\n", shot.c_str());
}

// Needs a display of two monitors side by side (the second right of the first); on one monitor
// there is nothing to tell apart.
TEST_F(BatchPagesRealInput, TwoScreensTheLayoutStartsAtTheCornerOfTheMainWindowsScreen) {
  const auto monitors = win::EnumMonitors();
  if (monitors.size() < 2) {
    // GDK counts one monitor per RandR output. Xvfb has one output per screen and no option for
    // more; its Xinerama screens all lie at 0,0; and a RandR monitor may hold an output only
    // once: a second monitor set on the same output replaces the first, and GDK leaves out a
    // monitor without an output. So no virtual display of ours shows GDK two monitors.
    GTEST_SKIP() << "GDK sees " << monitors.size()
                 << " monitor(s) on this display and the test needs two side by side; a virtual X "
                    "display (Xvfb) has one RandR output per screen, and GDK counts one monitor "
                    "per output, so run it on a desktop with two monitors";
  }
  const win::Rect second = monitors[1].monitor;
  main_->SetPos(ui::UiRect(second.left + 40, second.top + 40, second.left + 1000, second.top + 700), false, 0);
  ASSERT_TRUE(runUntil([&] { return main_->GetPos().left == second.left + 40; }));
  GlobalData::instance().cardOrderIds() = {101, 201};
  std::vector<SortTestPhoneWindow*> phones;
  for (int id : {101, 201}) {
    auto* phone = new SortTestPhoneWindow(id);
    phone->Create(nullptr, L"PadFormQir", 0x00CA0000, 0);
    phone->SetPos(ui::UiRect(100, 100, 400, 660), false, SWP_NOZORDER);
    phone->ShowWindow();
    phones.push_back(phone);
  }
  settle(200ms);
  main_->arrangePadWindows(3);
  ASSERT_TRUE(runUntil([&] { return phones[1]->GetPos().left == second.left + 191; }));
  EXPECT_EQ(phones[0]->GetPos(), ui::UiRect(second.left, second.top, second.left + 191, second.top + 344));
  EXPECT_EQ(phones[1]->GetPos(), ui::UiRect(second.left + 191, second.top, second.left + 382, second.top + 344));
}

}  // namespace
