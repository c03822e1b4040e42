// The login window on a real display, typed into and clicked with real X input (xdotool).
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/app_environment.h"
#include "core/json_utils.h"
#include "core/storage_manager.h"
#include "login/login_form.h"
#include "main/main_form.h"
#include "platform/kit/windows_manager.h"
#include "service/login_records.h"
#include "tests/support/process_data_home.h"
#include "tests/support/real_display.h"

namespace {

using namespace std::chrono_literals;
using namespace real_display;

// Drives the login form from typed input to the opened main window, then checks the request the
// local service received, the stored token and the end of the login form. The data home is set up
// during static initialisation, before the test body runs, and the World is built on the same
// folder.
const std::filesystem::path kHome = test_support::processDataHome("kavo-login-gtk");

TEST(LoginRealInput, PersonTypesPhoneAndCodeTicksTheAgreementAndLogsIn) {
  if (!displayUsable()) GTEST_SKIP() << "no display";
  World world(kHome, 14, kHome / "logo.png");
  ASSERT_TRUE(world.ready());
  service::Service& svc = world.service();
  int relaunches = 0;
  // The login form gets the opening of the main window as a callback, so a successful login shows
  // up below as a window of the MainForm class.
  LoginContext context{&world.http(), svc.apiBaseUrl(), [&] { ++relaunches; }, [] {},
                       [](const LoginContext& opened) { MainForm::open(opened); }};

  auto* login = new LoginForm(context);
  login->Create(nullptr, LoginForm::kClassName, 0x00CE0000, 0, ui::UiRect(60, 60, 820, 540));
  login->SetPos(ui::UiRect(60, 60, 820, 540), false, 0);
  login->ShowWindow();
  // Taken while the form lives, since the raw pointer cannot tell later whether the form was
  // destroyed.
  std::weak_ptr<void> alive = login->GetWeakFlag();
  // X input goes to what is on the screen, so the window must be viewable before the first click.
  ASSERT_TRUE(runUntil([&] { return viewable(login); }));
  settle(200ms);

  clickControl(login, L"rich_phone");
  xdo({"type", "--delay", "15", "13800000001"});
  clickControl(login, L"rich_code");
  xdo({"type", "--delay", "15", "246810"});
  clickControl(login, L"chk_agreement");
  clickControl(login, L"btn_login");
  ASSERT_TRUE(runUntil([&] { return !nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(MainForm::kClassName).empty(); }));

  auto bodies = svc.context().store<service::LoginRecords>().bodiesFor("/quenvar/api/user/login");
  // Exactly one request: a single click must not log in twice.
  ASSERT_EQ(bodies.size(), 1u);
  Json::Value body;
  ASSERT_TRUE(parseJsonString(bodies[0], body));
  EXPECT_EQ(body["mobilePhone"].asString(), "13800000001");
  EXPECT_EQ(body["verifyCode"].asString(), "246810");
  EXPECT_EQ(body["loginType"].asInt(), 0);
  EXPECT_EQ(StorageManager::instance().getString("token", ""), "tok-10001-a1b2c3");
  EXPECT_TRUE(runUntil([&] { return alive.expired(); }));
}

}  // namespace
