// The main window on a real display: a failed Volcano credential request shows the server's
// message under "系统提示", and a person closes it with its "STRING_OK" button (xdotool).
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/control_factory.h"
#include "core/storage_manager.h"
#include "login/notice_box.h"
#include "main/main_form.h"
#include "service/switches.h"
#include "tests/support/process_data_home.h"
#include "tests/support/real_display.h"

namespace {

using namespace std::chrono_literals;
using namespace real_display;

const std::filesystem::path kVolcanoHome = test_support::processDataHome("kavo-main-volcano-gtk");

// Lets the window get a good credential first and only then makes the service fail, so the one
// notice counted comes from the request sent here.
TEST(VolcanoPreviewRealInput, ACredentialFailureIsShownAndClosedWithItsOkButton) {
  if (!displayUsable()) GTEST_SKIP() << "no display";
  World world(kVolcanoHome, 14, {}, createControl);
  ASSERT_TRUE(world.ready());
  service::Service& svc = world.service();
  StorageManager::instance().setBool("first_install", false);
  World::signIn();

  LoginContext context{&world.http(), svc.apiBaseUrl(), [] {}, [] {}, {}};
  MainForm* main = MainForm::open(context);
  main->SetPos(ui::UiRect(0, 0, 1540, 900), false, 0);
  // Waiting for the credential keeps the window's own first request from running into the failure
  // set below.
  ASSERT_TRUE(runUntil([&] { return viewable(main) && main->isVolcanoPreviewCredentialReady(true); }, 20s));

  service::Switch failure;
  // The msg text is the very string that shown() looks for, so the notice must carry the server's
  // words.
  failure.body = R"({"code":500,"msg":"火山凭证获取失败","data":null})";
  svc.context().switches().set("/quenvar/api/volcano/getStsToken", failure);
  main->reqVolcanoStsTokenType4();
  // Counts instead of merely finding, so that a second box with the same message would not pass as
  // one.
  auto shown = [] {
    int n = 0;
    for (const auto& notice : login_ui::openNotices()) n += notice.text == L"火山凭证获取失败";
    return n;
  };
  ASSERT_TRUE(runUntil([&] { return shown() == 1; }));
  ui::Window* box = nullptr;
  for (const auto& notice : login_ui::openNotices()) {
    if (notice.text == L"火山凭证获取失败") box = notice.window;
  }
  ASSERT_NE(box, nullptr);
  // A notice can be listed before its window is on the screen, and a real click needs it there.
  ASSERT_TRUE(runUntil([&] { return viewable(box); }));
  settle(200ms);
  clickControl(box, L"btn_yes");
  // The count falls back to zero once the closed box has left the open notices.
  EXPECT_TRUE(runUntil([&] { return shown() == 0; }));
}

}  // namespace
