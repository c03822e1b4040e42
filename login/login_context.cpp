/*
 * Builds the default environment of the account windows and performs the two process-wide actions
 * they can ask for, a restart and a quit. The main-window opener is registered first and then
 * copied into contexts made by process().
 */
#include "login/login_context.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "core/app_environment.h"
#include "core/log.h"
#include "net/http_manager.h"
#include "platform/browser/cef_manager.h"

extern char** environ;

namespace {
// The function-local static is built on first use, so registration works even during static
// initialisation in another source file.
std::function<void(const LoginContext&)>& mainWindowOpener() {
  static std::function<void(const LoginContext&)> opener;
  return opener;
}
}  // namespace

void LoginContext::setMainWindowOpener(std::function<void(const LoginContext&)> opener) {
  mainWindowOpener() = std::move(opener);
}

LoginContext LoginContext::process() {
  LoginContext context;
  context.http = &HttpManager::instance();
  context.apiBase = AppEnvironment::instance().apiBaseUrl();
  context.webHost = AppEnvironment::instance().webHost();
  context.wechatConnectHost = AppEnvironment::instance().connectHost(KAVO_WECHAT_CONNECT_HOST);
  context.qqConnectHost = AppEnvironment::instance().connectHost(KAVO_QQ_CONNECT_HOST);
  context.relaunch = [] { relaunchProcess(); };
  context.quit = quitProgram;
  // This is a copy: a context made before setMainWindowOpener runs keeps an empty opener, which
  // callers must test for.
  context.openMainWindow = mainWindowOpener();
  return context;
}

bool relaunchProcess() {
  std::error_code ec;
  // The link names the running binary whatever the working directory, and a failed read ends the
  // restart before anything is spawned.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return false;
  const std::string program = self.string();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A new session, so that the new instance outlives this one.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // The child inherits this process's environment.
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  kavo::info("relaunchProcess started={}", rc == 0);
  return rc == 0;
}

void quitProgram() {
  // The browser host ends the UI loop once its last browser has closed.
  nim_comp::CefManager::instance()->RequestQuit(0);
}
