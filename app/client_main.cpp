#include "app/client_main.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <system_error>

#include "app/crash_capture.h"
#include "app/main_thread.h"
#include "core/app_environment.h"
#include "core/log.h"
#include "core/log_manager.h"
#include "core/service_origin.h"
#include "core/time_utils.h"
#include "net/curl_request.h"
#include "platform/browser/cef_manager.h"
#include "platform/kit/render.h"
#include "platform/rsvg/rsvg_library.h"
#include "video/allocator_arenas.h"
#include "platform/vendor/baidu/sw_runtime.h"
#include "platform/vendor/qiracore/qiracore.h"
#include "platform/vendor/volcano/ve_engine.h"
#include "platform/win/com.h"
#include "platform/win/gtk_env.h"
#include "telemetry/launch_state_tracker.h"

namespace app {
namespace {

void logAndFlush(const std::string& text) {
  kavo::debug("{}", text);
  if (auto logger = spdlog::default_logger()) logger->flush();
}

// The servers the service origin option names, the build's without it; nothing, with the reason
// on stderr, when the option is malformed.
std::optional<ServerAddresses> serversFromOption(int argc, char** argv) {
  const ServiceOriginChoice choice = chooseServiceOrigin(argc, argv, std::getenv(kServiceOriginVariable));
  if (!choice.error.empty()) {
    std::fprintf(stderr, "razavarireva: %s\n", choice.error.c_str());
    return std::nullopt;
  }
  const ServerAddresses build = ServerAddresses::fromBuild();
  if (!choice.origin) return build;
  // Logging out or switching account starts the program again without arguments: the
  // environment carries the choice over to it.
  setenv(kServiceOriginVariable, serviceOriginValue(*choice.origin).c_str(), 1);
  return build.pointedAt(*choice.origin);
}

// Builds the process environment with these servers and hands the engines its phone link.
bool pointAtServers(const ServerAddresses& servers) {
  if (!AppEnvironment::create(servers)) {
    std::fprintf(stderr, "razavarireva: the environment was read before its servers were set\n");
    return false;
  }
  if (!servers.phoneLinkHost.empty()) {
    qiracore::QiracoreEngine::instance()->setLinkAddress(servers.phoneLinkHost, servers.phoneLinkPort);
    SetVeCloudRenderLinkAddress(servers.phoneLinkHost, servers.phoneLinkPort);
  }
  return true;
}

}  // namespace

void cefLogSink(const std::string& text) { logAndFlush(text); }

namespace {

// From the start of logging to the streaming runtime's: none of these steps touches GTK. False
// when the browser refuses to start.
bool startLoggingAndBrowser(const AppEnvironment& env, LaunchStateTracker& tracker,
                            std::unique_ptr<LogManager>& logManager, nim_comp::CefManager* cef) {
  tracker.markStep("log_initialize");
  AppEnvironment::createPrivateFolder(env.cacheDir() / "record");
  LogManager::create(logManager, env.logsDir());
  kavo::routePlatformLog();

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
    if (!cef->Initialize(cefScratch / "", settings, false)) return false;
  }

  tracker.markStep("swruntime_initialize");
  SWRuntime::getInstance()->init(1, env.logsDir().string());
  // librsvg with its chain loads here, beside GTK's start, rather than with the login window's
  // first paint, which would wait for it: the window's images need it as soon as it shows.
  kavo_rsvg::Rsvg();
  return true;
}

}  // namespace

int clientMain(int argc, char** argv) {
  // The login window shows without waiting for GTK's theme, which it does not use.
  win::PutThemeOff();
  video::limitAllocatorArenas();
  const std::optional<ServerAddresses> servers = serversFromOption(argc, argv);
  if (!servers) return 2;
  nim_comp::CefManager* cef = nim_comp::CefManager::instance();
  cef->prepareEnvironment();
  const int subProcessResult = cef->executeProcess();
  if (subProcessResult >= 0) return subProcessResult;
  // Building the environment makes the data folder's parent, which a start that ends above must
  // not leave behind.
  if (!pointAtServers(*servers)) return 2;

  const AppEnvironment& env = AppEnvironment::instance();
  LaunchStateTracker& tracker = LaunchStateTracker::instance();
  installCrashCapture(env.logsDir(), [&tracker](std::string_view trace) { tracker.writePendingCrash(trace); });
  // The log's queue is laid out beside the steps up to the log's start, which takes it.
  LogManager::prepareAsyncQueue();
  // Made owner-only before the launch state is first written into the logs folder.
  AppEnvironment::createPrivateFolder(env.dataDir());
  AppEnvironment::createPrivateFolder(env.logsDir());
  tracker.beginLaunch();

  tracker.markStep("co_initialize");
  if (win::CoInitialize(nullptr) < 0) return 0;
  tracker.markStep("ole_initialize");
  if (win::OleInitialize(nullptr) < 0) return 0;

  // Opening the display takes much of the time before the login window can show, and the steps
  // up to the UI loop need no display: they run beside it. This thread logs nothing meanwhile, as
  // the other one sets logging up.
  std::unique_ptr<LogManager> logManager;
  const auto startRest = [&] { return startLoggingAndBrowser(env, tracker, logManager, cef); };
  std::future<bool> rest;
  try {
    rest = std::async(std::launch::async, startRest);
  } catch (const std::system_error&) {
    // No thread to spare: the steps run after GTK's start instead.
  }
  // The kit's text preparation reads the font configuration on a thread of its own meanwhile:
  // the login window's first text would otherwise wait for it after GTK's own start.
  ui::BeginTextSetup();
  win::StartGtkAhead();
  if (!(rest.valid() ? rest.get() : startRest())) return 0;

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
  // The loop ended by the browser's quit ends the process with the code that quit retained.
  return cef->quitCode().value_or(0);
}

}  // namespace app
