#include "app/client_main.h"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "app/crash_capture.h"
#include "app/main_thread.h"
#include "core/app_environment.h"
#include "core/log.h"
#include "core/log_manager.h"
#include "core/time_utils.h"
#include "net/curl_request.h"
#include "platform/browser/cef_manager.h"
#include "platform/vendor/baidu/sw_runtime.h"
#include "platform/win/com.h"
#include "telemetry/launch_state_tracker.h"

namespace app {
namespace {

void logAndFlush(const std::string& text) {
  kavo::debug("{}", text);
  if (auto logger = spdlog::default_logger()) logger->flush();
}

}  // namespace

void cefLogSink(const std::string& text) { logAndFlush(text); }

int clientMain() {
  nim_comp::CefManager* cef = nim_comp::CefManager::instance();
  cef->prepareEnvironment();
  const int subProcessResult = cef->executeProcess();
  if (subProcessResult >= 0) return subProcessResult;

  const AppEnvironment& env = AppEnvironment::instance();
  LaunchStateTracker& tracker = LaunchStateTracker::instance();
  installCrashCapture(env.logsDir(), [&tracker](std::string_view trace) { tracker.writePendingCrash(trace); });
  // Made owner-only before the launch state is first written into the logs folder.
  AppEnvironment::createPrivateFolder(env.dataDir());
  AppEnvironment::createPrivateFolder(env.logsDir());
  tracker.beginLaunch();

  tracker.markStep("co_initialize");
  if (win::CoInitialize(nullptr) < 0) return 0;
  tracker.markStep("ole_initialize");
  if (win::OleInitialize(nullptr) < 0) return 0;

  std::unique_ptr<LogManager> logManager;
  tracker.markStep("log_initialize");
  AppEnvironment::createPrivateFolder(env.cacheDir() / "record");
  LogManager::create(logManager, env.logsDir());

  cef->SetLogSink(cefLogSink);
  const std::filesystem::path cefScratch = env.dataDir() / "cef_temp";
  std::error_code ec;
  std::filesystem::remove_all(cefScratch, ec);

  tracker.markStep("cef_initialize");
  {
    CefSettings settings;
    // The bridge serves the service's own pages only, and the browser trusts what the HTTP
    // layer trusts.
    settings.bridge_origins = {env.webHost()};
    settings.ca_file = CurlOptions::defaultCaFile();
    if (!cef->Initialize(cefScratch / "", settings, false)) return 0;
  }

  tracker.markStep("swruntime_initialize");
  SWRuntime::getInstance()->init(1, env.logsDir().string());

  tracker.markStep("ui_thread_run");
  auto mainThread = std::make_unique<MainThread>();
  mainThread->RunOnCurrentThreadWithLoop(nbase::FrameworkThread::LoopType::kUI);

  kavo::debug("wWinMain UI loop returned");
  SWRuntime::getInstance()->deinit();
  const std::int64_t cefBegin = utils::getTimeInMilliseconds();
  cef->Shutdown();
  kavo::debug("wWinMain CEF uninitialize end elapsedMs={}", utils::getTimeInMilliseconds() - cefBegin);
  win::OleUninitialize();
  win::CoUninitialize();
  kavo::debug("wWinMain logging shutdown before normal exit mark");
  logManager->shutdown();
  tracker.markExit();
  return 0;
}

}  // namespace app
