#include "app/main_thread.h"

#include <filesystem>
#include <system_error>

#include "app/control_factory.h"
#include "app/menu_windows_setup.h"
#include "app/test_probe.h"
#include "app/unsaved_change_notice.h"
#include "core/app_environment.h"
#include "core/device_helpers.h"
#include "core/log.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "devices/phone_windows.h"
#include "login/login_form.h"
#include "login/modify_password_form.h"
#include "main/main_form.h"
#include "net/shutdown.h"
#include "phone/pad_form_bd.h"
#include "phone/pad_form_qir.h"
#include "phone/pad_form_ve.h"
#include "platform/base/thread_registry.h"
#include "platform/curl/curl_library.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/gtk/gtk_backend.h"
#include "platform/vendor/baidu/sw_runtime.h"
#include "session/session_turns.h"
#include "shell/web_view_form.h"
#include "telemetry/launch_state_tracker.h"
#include "telemetry/page_events.h"

namespace {

// Caption, system menu, sizing border and minimise box; no maximise box.
constexpr DWORD kLoginWindowStyle = 0x00CE0000;

void prepareDataFolders(const AppEnvironment& env) {
  AppEnvironment::createPrivateFolder(env.screenshotDir());
  AppEnvironment::createPrivateFolder(env.cacheDir());
  // Whatever the previous run left in the temporary folder goes.
  std::error_code ec;
  std::filesystem::remove_all(env.tmpDir(), ec);
  AppEnvironment::createPrivateFolder(env.tmpDir());
}

}  // namespace

void MainThread::createWorkerThreads() {
  for (size_t i = 0; i < kWorkerThreads.size(); ++i) {
    workers_[i] = std::make_unique<MiscThread>(kWorkerThreads[i].id, kWorkerThreads[i].name);
    workers_[i]->StartAsync();
  }
  // Each registers its id in its Init: a post to it works once its wait has returned.
  for (auto& worker : workers_) worker->WaitUntilStarted();
}

void MainThread::stopWorkerThreads() {
  for (auto& worker : workers_) {
    if (!worker) continue;
    worker->Stop();
    worker.reset();
  }
}

void MainThread::Init() {
  LaunchStateTracker& tracker = LaunchStateTracker::instance();
  // A task that throws is logged where it was posted from; its loop goes on with the next one.
  nbase::SetTaskErrorReporter([](const nbase::Location& from, int threadId, const std::string& what) {
    kavo::error("Task posted at {}:{} ({}) failed on thread {}: {}", std::string(from.file_name()),
                from.line(), std::string(from.function_name()), threadId, what);
  });
  nbase::RegisterThread(kId);
  createWorkerThreads();

  tracker.markStep("report_previous_crash");
  tracker.reportPreviousCrash();

  tracker.markStep("ui_resources_initialize");
  // Real windows when there is a display; without one the kit stays headless.
  const bool windowsShow = ui::UseGtkBackend();
  // libcurl waits for the window's first frame (see below): the requests made before then wait
  // for it on their workers, and no answer could show before the window does.
  if (windowsShow) kavo_curl::HoldOpening();
  const AppEnvironment& env = AppEnvironment::instance();
  const std::wstring resourceRoot = utils::utf8ToWide((env.programDir() / "resources").string()) + L"/";
  ui::GlobalManager::Startup(resourceRoot, createControl, true, L"themes\\default", L"lang\\zh");

  prepareDataFolders(env);
  reportPcStart();

  setPhoneWindowOpener(PadFormQir::kClassName,
                       [](const std::shared_ptr<PadInfo>& pad) { PadFormQir::SingletonShowWithResolution(pad); });
  setPhoneWindowOpener(PadFormBD::kClassName,
                       [](const std::shared_ptr<PadInfo>& pad) { PadFormBD::SingletonShowWithResolution(pad); });
  utils::setLargeWindowCloser(PadFormBD::kClassName, &PadFormBD::closeWindowWithCompletion);
  PadFormVE::registerWithPhoneWindows();
  installMenuWindows();
  watchUnsavedChanges();
  installSessionTurns();
  LoginContext::setMainWindowOpener([](const LoginContext& context) { MainForm::open(context); });
  WebViewForm::SetChangePasswordOpener([](HWND owner) {
    auto* form = new ModifyPasswordForm();
    form->Create(owner, ModifyPasswordForm::kClassName, WebViewForm::kStyle, 0);
    form->CenterWindow();
    form->ShowModalFake(owner);
  });
  auto* login = new LoginForm();
  tracker.markStep("login_window_create");
  login->Create(nullptr, LoginForm::kClassName, kLoginWindowStyle, 0);
  login->CenterWindow();
  login->ShowWindow(true, true);
  const auto openCurl = [] {
    nbase::PostTask(kMiscThread, [] {
      kavo_curl::ReleaseOpening();
      kavo_curl::Curl();
    });
  };
  login->AttachFirstPaint(openCurl);
  // A login window gone before it ever painted (a login that went on at once) leaves no request
  // waiting for libcurl.
  login->AttachWindowClose([openCurl](ui::EventArgs*) {
    openCurl();
    return true;
  });
  app::startTestProbe();

  tracker.markReady();
}

void MainThread::Cleanup() {
  const std::int64_t begin = utils::getTimeInMilliseconds();
  kavo::debug("MainThread::Cleanup begin");
  app::stopTestProbe();
  reportPcClose();
  // Whatever the server does, the workers end within seconds: requests not yet started are
  // dropped and transfers under way aborted; the close event just posted has its own time-outs.
  net_shutdown::begin();
  // A login window closed before its first frame leaves the requests made meanwhile waiting.
  kavo_curl::ReleaseOpening();
  SWRuntime::getInstance()->deinit();
  ui::GlobalManager::Shutdown();
  stopWorkerThreads();
  nbase::UnregisterThread();
  kavo::debug("MainThread::Cleanup end elapsedMs={}", utils::getTimeInMilliseconds() - begin);
}
