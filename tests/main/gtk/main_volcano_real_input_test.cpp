// The main window on a real display: a failed Volcano credential request shows the server's
// message under "系统提示", and a person closes it with its "STRING_OK" button (xdotool).
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/global_data.h"
#include "core/storage_manager.h"
#include "login/notice_box.h"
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
#include "service/service.h"
#include "service/switches.h"
#include "tests/support/display_lock.h"
#include "tests/support/process_data_home.h"

namespace {

using namespace std::chrono_literals;

const std::filesystem::path kVolcanoHome = test_support::processDataHome("kavo-main-volcano-gtk");

class IdThread : public nbase::FrameworkThread {
 public:
  explicit IdThread(int id) : nbase::FrameworkThread("main volcano gtk thread"), id_(id) {}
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

bool viewable(ui::Window* window) {
  GtkWidget* widget = GTK_WIDGET(dynamic_cast<ui::gtk::GtkNativeWindow*>(window->native())->gtk_window());
  GdkWindow* gw = gtk_widget_get_window(widget);
  return gw && gdk_window_is_viewable(gw);
}

TEST(VolcanoPreviewRealInput, ACredentialFailureIsShownAndClosedWithItsOkButton) {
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
  options.screenshotDir = kVolcanoHome / "screenshot";
  HttpManager http(options);
  const char* source = std::getenv("KAVO_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  ui::GlobalManager::Startup(ui::Utf8ToWide(std::string(source) + "/resources/"), nullptr, false);
  StorageManager::instance().setBool("first_install", false);
  GlobalData& data = GlobalData::instance();
  data.user()->userId = 10001;
  data.user()->token = "tok-10001-a1b2c3";
  data.user()->mobilePhone = "13800000001";

  LoginContext context{&http, svc.apiBaseUrl(), [] {}, [] {}, {}};
  MainForm* main = MainForm::open(context);
  main->SetPos(ui::UiRect(0, 0, 1540, 900), false, 0);
  ASSERT_TRUE(runUntil([&] { return viewable(main) && main->isVolcanoPreviewCredentialReady(true); }, 20s));

  service::Switch failure;
  failure.body = R"({"code":500,"msg":"火山凭证获取失败","data":null})";
  svc.context().switches().set("/quenvar/api/volcano/getStsToken", failure);
  main->reqVolcanoStsTokenType4();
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
  ASSERT_TRUE(runUntil([&] { return viewable(box); }));
  runUntil([] { return false; }, 200ms);
  ui::Control* ok = box->FindControl(L"btn_yes");
  ASSERT_NE(ok, nullptr);
  const ui::UiRect w = box->GetPos();
  const ui::UiRect c = ok->GetPos();
  xdo({"mousemove", std::to_string(w.left + (c.left + c.right) / 2), std::to_string(w.top + (c.top + c.bottom) / 2)});
  xdo({"click", "1"});
  EXPECT_TRUE(runUntil([&] { return shown() == 0; }));

  nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
  runUntil([] { return false; }, 50ms);
  ui::GlobalManager::Shutdown();
  svc.stop();
  workers.clear();
  nbase::UnregisterThread();
}

}  // namespace
