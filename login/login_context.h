#pragma once
// What the account windows reach outside themselves: the API manager with the base address of
// its server, and the way the program starts itself anew. The process's own by default; tests
// aim the windows at a local service and watch restarts instead of starting processes.
#include <functional>
#include <string>

class HttpManager;

struct LoginContext {
  HttpManager* http = nullptr;
  std::string apiBase;  // without a trailing slash
  // Starts a new instance of the program (no arguments); the caller then closes its windows.
  std::function<void()> relaunch;
  // Ends the program: the UI loop quits once the browser host has no browser left.
  std::function<void()> quit;
  // Creates, centres and shows the main window after a login, with this context. The main
  // window lives in a later library, which sets it for the process (setMainWindowOpener).
  std::function<void(const LoginContext&)> openMainWindow;
  // Where the service's web pages are, without a trailing slash.
  std::string webHost;
  // The hosts of the WeChat QR-connect page and of the QQ Connect authorisation page.
  std::string wechatConnectHost;
  std::string qqConnectHost;
  // Opens a web address in the desktop's browser; true when handed over. Empty: the desktop's
  // opener (tests watch the addresses instead).
  std::function<bool(const std::wstring&)> openAddress;

  // HttpManager::instance(), the environment's API base, relaunchProcess, quitProgram and the
  // main-window opener set for the process.
  static LoginContext process();
  static void setMainWindowOpener(std::function<void(const LoginContext&)> opener);
  std::string url(const std::string& path) const { return apiBase + path; }
};

// Starts the running executable again as a detached process without arguments; false when it
// cannot be started.
bool relaunchProcess();
void quitProgram();
