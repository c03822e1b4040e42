// The send-files dialog on a real display with real X input: 21 tiles clicked (the last one
// refused), "btn_ok" sends the tasks of the 20 ticked files to the selected devices, and the
// screen shows the icons and the ticked borders.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/control_factory.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "net/curl_request.h"
#include "net/http_manager.h"
#include "ops/ops_notices.h"
#include "ops/upload_file_form.h"
#include "ops/upload_file_item.h"
#include "platform/base/framework_thread.h"
#include "platform/base/message_loop.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/gtk/gtk_backend.h"
#include "platform/kit/windows_manager.h"
#include "platform/win/process.h"
#include "service/service.h"
#include "tests/support/display_lock.h"
#include "tests/support/id_thread.h"
#include "tests/support/process_data_home.h"
#include "tests/support/real_display.h"

namespace {

using namespace std::chrono_literals;

// Holds the screenshot folder given to the HTTP manager below.
const std::filesystem::path kUploadGtkHome = test_support::processDataHome("kavo-ops-gtk");

using test_support::IdThread;

// The screen's pixel (R, G, B) at a point of the window's client area.
std::array<int, 3> pixelAt(ui::Window* window, int x, int y) {
  // The given point is relative to the window, while the grab below works on the root window, so
  // the window's position is added.
  const ui::UiRect w = window->GetPos();
  // Grabbing from the root window reads what is really on the screen, including anything that lies
  // over the form.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), w.left + x, w.top + y, 1, 1);
  // -1 is outside the 0 to 255 of a channel, so a failed grab equals no real colour.
  if (!shot) return {-1, -1, -1};
  const guchar* p = gdk_pixbuf_get_pixels(shot);
  std::array<int, 3> rgb{p[0], p[1], p[2]};
  // The grab returns a new reference that belongs to this function; it is released only after the
  // three bytes have been copied.
  g_object_unref(shot);
  return rgb;
}

// Runs the whole path in one test: files seeded in the service, a form filled from them, real
// clicks, pixels read from the screen, and the sent tasks read back from the service.
TEST(UploadFileForm, RealClicksTickTwentyTilesAndSendTheirTasks) {
  if (!std::getenv("DISPLAY") || !ui::UseGtkBackend()) GTEST_SKIP() << "no display";
  // Declared first among the locals, so it is destroyed last and the display stays locked until
  // the loop, the workers and the service are gone.
  DisplayLock lock;
  auto loop = std::make_unique<nbase::UIMessageLoop>();
  ASSERT_TRUE(nbase::RegisterThread(0));
  std::vector<std::unique_ptr<IdThread>> workers;
  // Ids 1 to 14 for the workers; the test thread has registered as 0 and pumps the loop.
  for (int id = 1; id <= 14; ++id) {
    workers.push_back(std::make_unique<IdThread>(id));
    workers.back()->Start();
  }
  service::Service svc;
  ASSERT_TRUE(svc.start());
  HttpManagerOptions options;
  options.apiBaseUrl = svc.apiBaseUrl();
  options.screenshotDir = kUploadGtkHome / "screenshot";
  HttpManager http(options);
  const char* source = std::getenv("KAVO_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source) + "/resources/"), createControl, false);

  GlobalData& data = GlobalData::instance();
  data.updateUser([](UserInfo& user) {
    user.userId = 10001;
    user.token = "tok-10001-a1b2c3";
  });
  {
    // The handle to the tables lives only in this block. The three phones are marked selected
    // because the tasks go to the selected devices.
    auto tables = data.devices();
    for (int id : {1001, 1002, 1003}) {
      auto pad = std::make_shared<PadInfo>();
      pad->equipmentId = id;
      pad->padCode = "PC" + std::to_string(id);
      pad->selected = true;
      tables->padInfos[id] = pad;
      data.shownPadIds().push_back(id);
    }
  }
  Json::Value rows(Json::arrayValue);
  // One file more than the limit of 20, so that the last click has something to be refused.
  for (int i = 1; i <= 21; ++i) {
    Json::Value row(Json::objectValue);
    row["fileId"] = i;
    row["fileName"] = "app" + std::to_string(i) + ".apk";
    row["fileSize"] = 2048 * i;
    // Mixes three file types over the tiles: files 1, 2 and 3 get types 2, 4 and 3, and the
    // pattern then repeats.
    row["fileType"] = i % 3 == 0 ? 3 : (i % 3 == 1 ? 2 : 4);
    row["downloadUrl"] = "https://kavo-local.oss.localhost/userFile/" + std::to_string(i);
    rows.append(row);
  }
  CurlRequest seed;
  std::string reply;
  // The files have to be in the service before the form opens, because the form loads its list
  // from there.
  ASSERT_EQ(seed.put(svc.origin() + "/_test/cloud-files", {"Content-Type: application/json"}, jsonToString(rows), reply), 0);

  // No delete follows; the window goes with DestroyAllWindows() at the end.
  auto* form = new UploadFileForm(&http, svc.apiBaseUrl());
  form->Create(nullptr, form->GetWindowClassName(), 0xCA0000, 0);
  form->CenterWindow();
  form->ShowWindow();
  ASSERT_TRUE(real_display::runUntil([&] { return form->fileList().size() == 21u; }));
  // The records can be there before the tiles have their final places, and real clicks need those
  // places.
  real_display::settle(400ms);
  auto* box = dynamic_cast<ui::Box*>(form->FindControl(L"tilebox_file_list"));
  ASSERT_NE(box, nullptr);
  std::vector<ui::UploadFileItem*> tiles;
  for (auto* item : box->items()) tiles.push_back(dynamic_cast<ui::UploadFileItem*>(item));
  ASSERT_EQ(tiles.size(), 21u);
  // Clicked in list order, so tiles 1 to 20 fill the limit and the 21st click brings up the box
  // saying that the limit of 20 is reached.
  for (auto* tile : tiles) {
    real_display::clickControl(tile);
    real_display::settle(60ms);
  }
  ASSERT_TRUE(real_display::runUntil([&] { return ops_ui::openTipBox(L"已达到单次安装数量限制20") != nullptr; }));
  EXPECT_FALSE(tiles.back()->IsSelected());
  EXPECT_TRUE(tiles.front()->IsSelected());
  // The box lays itself out to its text once shown: answer it when it stands still.
  real_display::settle(500ms);
  ui::Window* refusal = ops_ui::openTipBox(L"已达到单次安装数量限制20");
  ASSERT_TRUE(refusal != nullptr);
  real_display::clickControl(refusal->FindControl(L"btn_yes"));
  // The position text is put together only when this fails, that is, while the box is still found
  // open.
  ASSERT_TRUE(real_display::runUntil([&] { return ops_ui::openTipBox(L"已达到单次安装数量限制20") == nullptr; }))
      << "box at " << refusal->GetPos().left << "," << refusal->GetPos().top << " button at "
      << refusal->FindControl(L"btn_yes")->GetVisualPos().left << "," << refusal->FindControl(L"btn_yes")->GetVisualPos().top;
  // Gives the screen time to repaint where the box stood before pixels are read.
  real_display::settle(300ms);

  // The screen: a ticked tile's border in the primary colour, an icon drawn in its middle.
  const ui::UiRect first = tiles.front()->GetVisualPos();
  const std::array<int, 3> primary{0x16, 0x64, 0xFF};
  // Half-way down the left edge, away from the corners.
  const int middle = (first.top + first.bottom) / 2;
  // The border may fall on the edge's own column or on the next one, so either may show the
  // colour.
  EXPECT_TRUE(pixelAt(form, first.left, middle) == primary || pixelAt(form, first.left + 1, middle) == primary);
  const ui::UiRect icon = tiles.front()->FindSubControl(L"image_file_type")->GetVisualPos();
  const auto inIcon = pixelAt(form, (icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2);
  // Any colour but white in the centre of the icon shows that a picture was drawn there.
  EXPECT_NE(inIcon, (std::array<int, 3>{255, 255, 255}));
  const ui::UiRect last = tiles.back()->GetVisualPos();
  // The refused tile must show the ticked colour in neither of the two columns.
  EXPECT_NE(pixelAt(form, last.left, (last.top + last.bottom) / 2), primary);
  EXPECT_NE(pixelAt(form, last.left + 1, (last.top + last.bottom) / 2), primary);
  // Kept beside the test program for a person to look at.
  const std::string shot = (std::filesystem::current_path() / "upload_file_form_real_input.png").string();
  EXPECT_TRUE(real_display::screenshot(form, shot)) << shot;

  real_display::clickControl(form->FindControl(L"btn_ok"));
  // The notice says that sending is finished at 100%. Text and duration must both match, and the
  // wait ends on it because the tasks are sent while the loop runs.
  ASSERT_TRUE(real_display::runUntil([&] {
    for (const auto& notice : ops_ui::shownNotices()) {
      if (notice.text == L"已经完成发送任务 100%" && notice.durationMs == 2000) return true;
    }
    return false;
  }));
  CurlRequest read;
  std::string tasks;
  ASSERT_EQ(read.get(svc.origin() + "/_test/pad-tasks", {}, tasks), 0);
  Json::Value value;
  ASSERT_TRUE(parseJsonString(tasks, value));
  // All tasks must travel in a single request. Had the refused file been sent too, it would hold
  // 63 tasks instead of 60.
  ASSERT_EQ(value["data"]["requests"].size(), 1u);
  EXPECT_EQ(value["data"]["requests"][0].size(), 60u);  // 3 devices × 20 files

  // Windows go first and the loop drains before the toolkit shuts down; then the service stops and
  // the workers end. The HTTP manager and the service object live on until the function returns.
  nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
  real_display::settle();
  ui::GlobalManager::Shutdown();
  svc.stop();
  workers.clear();
  {
    auto tables = data.devices();
    *tables = DeviceTables();
  }
  // Process-wide, like the tables above, so both are emptied for whatever test runs next.
  data.shownPadIds().clear();
  nbase::UnregisterThread();
}

}  // namespace
