// The login window on a real display, typed into and clicked with real X input (xdotool).
#include <fcntl.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app_environment.h"
#include "core/json_utils.h"
#include "core/storage_manager.h"
#include "login/login_form.h"
#include "main/main_form.h"
#include "net/http_manager.h"
#include "platform/base/framework_thread.h"
#include "platform/base/message_loop.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/gtk/gtk_backend.h"
#include "platform/kit/gtk/gtk_native_window.h"
#include "platform/kit/windows_manager.h"
#include "platform/win/process.h"
#include "service/login_records.h"
#include "service/service.h"
#include "tests/support/display_lock.h"
#include "tests/support/process_data_home.h"

namespace {

using namespace std::chrono_literals;

const std::filesystem::path kHome = test_support::processDataHome("kavo-login-gtk");

class IdThread : public nbase::FrameworkThread {
 public:
  explicit IdThread(int id) : nbase::FrameworkThread("login gtk thread"), id_(id) {}
  ~IdThread() override { Stop(); }

 protected:
  void Init() override { nbase::RegisterThread(id_); }
  void Cleanup() override { nbase::UnregisterThread(); }

 private:
  int id_;
};

// Test programs share one X server; whoever moves the pointer holds this lock.

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

void xdo(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  auto result = win::RunProcess(args, 5s);
  ASSERT_TRUE(result.started && result.exit_code == 0) << result.output;
}

void clickControl(ui::Window* window, const wchar_t* name) {
  ui::Control* control = window->FindControl(name);
  ASSERT_NE(control, nullptr);
  const ui::UiRect w = window->GetPos();
  const ui::UiRect c = control->GetPos();
  xdo({"mousemove", std::to_string(w.left + (c.left + c.right) / 2), std::to_string(w.top + (c.top + c.bottom) / 2)});
  xdo({"click", "1"});
  runUntil([] { return false; }, 60ms);
}

TEST(LoginRealInput, PersonTypesPhoneAndCodeTicksTheAgreementAndLogsIn) {
  if (!std::getenv("DISPLAY") || !ui::UseGtkBackend()) GTEST_SKIP() << "no display";
  DisplayLock lock;
  auto loop = std::make_unique<nbase::UIMessageLoop>();
  ASSERT_TRUE(nbase::RegisterThread(0));
  std::vector<std::unique_ptr<IdThread>> workers;
  for (int id = 1; id <= 14; ++id) {
    workers.push_back(std::make_unique<IdThread>(id));
    workers.back()->Start();
  }
  service::Service svc;
  ASSERT_TRUE(svc.start());
  HttpManagerOptions options;
  options.apiBaseUrl = svc.apiBaseUrl();
  options.screenshotDir = kHome / "screenshot";
  options.logoPath = kHome / "logo.png";
  HttpManager http(options);
  const char* source = std::getenv("KAVO_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source) + "/resources/"), nullptr, false);
  int relaunches = 0;
  LoginContext context{&http, svc.apiBaseUrl(), [&] { ++relaunches; }, [] {},
                       [](const LoginContext& opened) { MainForm::open(opened); }};

  auto* login = new LoginForm(context);
  login->Create(nullptr, LoginForm::kClassName, 0x00CE0000, 0, ui::UiRect(60, 60, 820, 540));
  login->SetPos(ui::UiRect(60, 60, 820, 540), false, 0);
  login->ShowWindow();
  std::weak_ptr<void> alive = login->GetWeakFlag();
  GtkWidget* widget = GTK_WIDGET(dynamic_cast<ui::gtk::GtkNativeWindow*>(login->native())->gtk_window());
  ASSERT_TRUE(runUntil([&] {
    GdkWindow* gw = gtk_widget_get_window(widget);
    return gw && gdk_window_is_viewable(gw);
  }));
  runUntil([] { return false; }, 200ms);

  clickControl(login, L"rich_phone");
  xdo({"type", "--delay", "15", "13800000001"});
  clickControl(login, L"rich_code");
  xdo({"type", "--delay", "15", "246810"});
  clickControl(login, L"chk_agreement");
  clickControl(login, L"btn_login");
  ASSERT_TRUE(runUntil([&] { return !nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(MainForm::kClassName).empty(); }));

  auto bodies = svc.context().store<service::LoginRecords>().bodiesFor("/quenvar/api/user/login");
  ASSERT_EQ(bodies.size(), 1u);
  Json::Value body;
  ASSERT_TRUE(parseJsonString(bodies[0], body));
  EXPECT_EQ(body["mobilePhone"].asString(), "13800000001");
  EXPECT_EQ(body["verifyCode"].asString(), "246810");
  EXPECT_EQ(body["loginType"].asInt(), 0);
  EXPECT_EQ(StorageManager::instance().getString("token", ""), "tok-10001-a1b2c3");
  EXPECT_TRUE(runUntil([&] { return alive.expired(); }));

  nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
  runUntil([] { return false; }, 50ms);
  ui::GlobalManager::Shutdown();
  svc.stop();
  workers.clear();
  nbase::UnregisterThread();
}

}  // namespace
