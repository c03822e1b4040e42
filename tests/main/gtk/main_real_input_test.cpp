// A new user logs in on a real display, finds the expiry reminder with the account's count,
// and after the service adds a phone that expires tomorrow, F5 pressed with real X input
// (xdotool) shows one more.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
#include "platform/kit/label.h"
#include "platform/kit/windows_manager.h"
#include "platform/win/process.h"
#include "service/service.h"
#include "tests/support/display_lock.h"
#include "tests/support/process_data_home.h"

namespace {

using namespace std::chrono_literals;

const std::filesystem::path kHome = test_support::processDataHome("kavo-main-gtk");

class IdThread : public nbase::FrameworkThread {
 public:
  explicit IdThread(int id) : nbase::FrameworkThread("main gtk thread"), id_(id) {}
  ~IdThread() override { Stop(); }

 protected:
  void Init() override { nbase::RegisterThread(id_); }
  void Cleanup() override { nbase::UnregisterThread(); }

 private:
  int id_;
};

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

bool viewable(ui::Window* window) {
  GtkWidget* widget = GTK_WIDGET(dynamic_cast<ui::gtk::GtkNativeWindow*>(window->native())->gtk_window());
  GdkWindow* gw = gtk_widget_get_window(widget);
  return gw && gdk_window_is_viewable(gw);
}

TEST(MainRealInput, ANewUserSeesTheReminderAndF5CountsAPhoneAddedMeanwhile) {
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
  HttpManager http(options);
  const char* source = std::getenv("KAVO_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source) + "/resources/"), nullptr, false);
  StorageManager::instance().setBool("first_install", false);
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
  runUntil([] { return false; }, 200ms);
  clickControl(login, L"rich_phone");
  xdo({"type", "--delay", "15", "13800000001"});
  clickControl(login, L"rich_code");
  xdo({"type", "--delay", "15", "246810"});
  clickControl(login, L"chk_agreement");
  clickControl(login, L"btn_login");

  MainForm* main = nullptr;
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

  httplib::SSLClient client("127.0.0.1", svc.port());
  client.set_ca_cert_path((service::certDir() / "ca.pem").string());
  client.enable_server_certificate_verification(true);
  auto added = client.Post("/_test/main/phone",
                           R"({"equipmentId":991,"userId":10001,"groupId":1,"padCode":"BD0000991","padName":"明天到期",)"
                           R"("supplierType":"1","status":1,"cvmStatus":100,"expiresInHours":24})",
                           "application/json");
  ASSERT_TRUE(added && added->status == 200);

  // The person clicks into the window's title bar and presses F5.
  const ui::UiRect pos = main->GetPos();
  xdo({"mousemove", std::to_string(pos.left + 700), std::to_string(pos.top + 20)});
  xdo({"click", "1"});
  runUntil([] { return false; }, 100ms);
  xdo({"key", "F5"});
  ASSERT_TRUE(runUntil([&] { return main->expiringPadCount() == reminded + 1 && !main->isRefreshing(); }));
  EXPECT_EQ(count->GetText(), std::to_wstring(reminded + 1));

  nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
  runUntil([] { return false; }, 50ms);
  ui::GlobalManager::Shutdown();
  svc.stop();
  workers.clear();
  nbase::UnregisterThread();
}

}  // namespace
