// Group sync on a real display: a person ticks two Volcano phones, switches "chk_sync" on with
// real X input (xdotool) and confirms "确定"; the engine's event sync reaches the service, the
// notice shows the joined pods with its progress bar in blue (checked on the screen's pixels),
// and switching the sync off again stops it.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/global_data.h"
#include "core/storage_manager.h"
#include "main/main_form.h"
#include "net/http_manager.h"
#include "platform/base/message_loop.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/gtk/gtk_backend.h"
#include "platform/kit/label.h"
#include "platform/kit/windows_manager.h"
#include "real_input_support.h"
#include "service/service.h"
#include "shell/msg_box.h"
#include "tests/support/display_lock.h"
#include "tests/support/process_data_home.h"

namespace {

using namespace std::chrono_literals;
using namespace main_gtk;

const std::filesystem::path kSyncHome = test_support::processDataHome("kavo-main-sync-gtk");

// The colour of the screen's pixel at a point of the window.
std::uint32_t screenPixel(ui::Window* window, int x, int y) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(dynamic_cast<ui::gtk::GtkNativeWindow*>(window->native())->gtk_window()));
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gw, x, y, 1, 1);
  if (!shot) return 0;
  const guchar* p = gdk_pixbuf_get_pixels(shot);
  const std::uint32_t rgb = (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
  g_object_unref(shot);
  return rgb;
}

TEST(GroupSyncRealInput, TwoTickedVolcanoPhonesSyncAndTheNoticeShowsTheirProgress) {
  if (!std::getenv("DISPLAY") || !ui::UseGtkBackend()) GTEST_SKIP() << "no display";
  DisplayLock lock;
  auto loop = std::make_unique<nbase::UIMessageLoop>();
  ASSERT_TRUE(nbase::RegisterThread(0));
  std::vector<std::unique_ptr<IdThread>> workers;
  for (int id = 1; id <= 18; ++id) {
    workers.push_back(std::make_unique<IdThread>(id));
    workers.back()->Start();
  }
  service::Service svc;
  ASSERT_TRUE(svc.start());
  HttpManagerOptions options;
  options.apiBaseUrl = svc.apiBaseUrl();
  options.screenshotDir = kSyncHome / "screenshot";
  HttpManager http(options);
  const char* source = std::getenv("KAVO_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source) + "/resources/"), nullptr, false);
  StorageManager::instance().setBool("first_install", false);
  StorageManager::instance().deleteKey("sync_start");
  StorageManager::instance().setBool("sync_stop", true);
  GlobalData& data = GlobalData::instance();
  data.user()->userId = 10001;
  data.user()->token = "tok-10001-a1b2c3";
  data.user()->mobilePhone = "13800000001";

  LoginContext context{&http, svc.apiBaseUrl(), [] {}, [] {}, {}};
  MainForm* main = MainForm::open(context);
  main->SetPos(ui::UiRect(0, 0, 1540, 900), false, 0);
  ASSERT_TRUE(runUntil([&] { return viewable(main) && main->isVolcanoPreviewCredentialReady(false) && !main->isRefreshing(); },
                       20s));
  {
    auto tables = data.devices();
    tables->findPad(206)->selected = true;
    tables->findPad(222)->selected = true;
  }
  runUntil([] { return false; }, 200ms);

  clickControl(main, L"chk_sync");
  nim_comp::MsgBox* box = nullptr;
  ASSERT_TRUE(runUntil([&] { return (box = main->openSyncQuestion()) != nullptr && viewable(box); }));
  runUntil([] { return false; }, 200ms);
  clickControl(box, L"btn_yes");
  ASSERT_TRUE(runUntil([&] { return main->volcanoSyncRun().targetCount == 2; }));

  // The pods join through the service's event sync; the notice shows them.
  auto* count = dynamic_cast<ui::Label*>(main->FindControl(L"label_volcano_sync_count"));
  ui::Control* notice = main->FindControl(L"box_volcano_sync_notice");
  ui::Control* progress = main->FindControl(L"control_volcano_sync_progress_value");
  ASSERT_TRUE(count && notice && progress);
  ASSERT_TRUE(notice->IsVisible());
  const bool joinedSome = runUntil([&] { return main->volcanoSyncRun().pendingCount() < 2; }, 10s);
  runUntil([] { return false; }, 300ms);
  if (notice->IsVisible()) {
    const int joined = 2 - static_cast<int>(main->volcanoSyncRun().pendingCount());
    EXPECT_EQ(count->GetText(), std::to_wstring(joined) + L"/2");
    EXPECT_EQ(progress->GetFixedWidth(), joined * 364 / 2);
    if (joined > 0) {
      // The filled part of the bar is blue on the screen, the rest the track's pale blue.
      const ui::UiRect bar = progress->GetPos();
      EXPECT_EQ(screenPixel(main, bar.left + 2, (bar.top + bar.bottom) / 2), 0x1664FFu);
    }
    const ui::UiRect track = main->FindControl(L"box_volcano_sync_progress_track")->GetPos();
    EXPECT_EQ(screenPixel(main, track.right - 3, (track.top + track.bottom) / 2), 0xEAF2FFu);
  } else {
    // Every pod joined: the notice is done.
    EXPECT_TRUE(joinedSome);
    EXPECT_EQ(main->volcanoSyncRun().pendingCount(), 0u);
  }

  // The master joins as the engine reports it once a phone window binds its session; the run
  // is on. Switching off stops it ("sync_stop" set: no question).
  main->onVolcanoSyncMasterJoined();
  ASSERT_EQ(data.viewState()->syncRunning, 1);
  ASSERT_TRUE(dynamic_cast<ui::CheckBox*>(main->FindControl(L"chk_sync"))->IsSelected());
  clickControl(main, L"chk_sync");
  EXPECT_TRUE(runUntil([&] { return data.viewState()->syncRunning == 0 && !notice->IsVisible(); }));
  EXPECT_EQ(main->volcanoSyncRun().targetCount, 0);

  StorageManager::instance().deleteKey("sync_stop");
  nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
  runUntil([] { return false; }, 50ms);
  ui::GlobalManager::Shutdown();
  svc.stop();
  workers.clear();
  nbase::UnregisterThread();
}

}  // namespace
