#pragma once
// The process-wide host of the browser engine (WebKitGTK behind the engine's names): it claims
// the process at start, keeps the engine settings, counts the browsers that exist, turns a quit
// request into the end of the UI loop once the last browser has closed, forwards its log lines
// and keeps one drag-and-drop target per host window. Everything but the log sink and
// executeProcess runs on the UI thread (framework thread 0); no WebKit header comes with it.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/callback.h"
#include "platform/base/clock.h"
#include "platform/kit/win_messages.h"

// What the engine is started with; the host fills the engine's part in Initialize.
struct CefSettings {
  bool single_process = false;
  bool no_sandbox = false;
  bool multi_threaded_message_loop = false;
  bool windowless_rendering_enabled = false;
  std::filesystem::path cache_path;
  std::filesystem::path log_file;
  // Where the page side of the bridge lies; empty: the runtime folder beside the executable.
  std::filesystem::path resources_dir_path;
  // Origins ("https://host:port") whose main frames get the page bridge.
  std::vector<std::string> bridge_origins;
  // A CA certificate (PEM) trusted besides the system's, as the HTTP layer trusts it.
  std::filesystem::path ca_file;
};

namespace client {
class DropTargetWin;
}

namespace nim_comp {

class BrowserHandler;
class ClientApp;

class CefManager : public nbase::SupportWeakCallback {
 public:
  using LogSink = std::function<void(const std::string&)>;

  static CefManager* instance();
  // A host of its own, for tests that walk the quit states from the start.
  CefManager();
  ~CefManager() override;

  // Puts "cef_x64" of the program folder in front of PATH. When that folder is missing it
  // tells the user to unpack it and ends the process with exit code 0.
  void prepareEnvironment();
  // 0 or more when this process is one of the engine's sub-processes (WebKit runs its own, so
  // never here); the first result is kept.
  int executeProcess();
  // Records the settings and makes the folder (owner-only); false in a sub-process.
  bool Initialize(const std::filesystem::path& folder, CefSettings& settings, bool offscreen);
  bool isOffscreen() const;
  // Any thread.
  void SetLogSink(LogSink sink);
  void log(const std::string& line);

  void onBrowserCreated(int browserId, BrowserHandler* handler);
  void onBrowserClosed(int browserId, BrowserHandler* handler);
  // Ends the UI loop with the first code once no browser is left; browsers still open 10 s
  // after the first request are logged and no longer waited for.
  void RequestQuit(int exitCode);
  void Shutdown();
  std::shared_ptr<client::DropTargetWin> dropTargetForWindow(HWND window);

  // The engine application; null before Initialize.
  ClientApp* app() const { return app_.get(); }
  int browserCount() const { return browser_count_; }
  bool quitPosted() const { return quit_posted_; }
  // The code the posted quit carries, once posted.
  std::optional<int> quitCode() const;
  // What posting the quit does; by default ends the UI loop of framework thread 0.
  void setQuitPoster(std::function<bool(int exitCode)> poster) { quit_poster_ = std::move(poster); }

  static std::filesystem::path runtimeFolder();

 private:
  void scheduleQuitFinalize(const char* source);
  void finalizeQuit();
  void quitWaitExpired();
  void postQuit();
  std::string threadField() const;

  int browser_count_ = 0;
  bool offscreen_ = true;
  bool quit_requested_ = false;
  bool finalize_scheduled_ = false;
  bool quit_posted_ = false;
  int retained_exit_code_ = 0;
  bool execute_done_ = false;
  int execute_result_ = -1;
  nbase::TimeTicks quit_request_time_{};
  std::shared_ptr<ClientApp> app_;
  mutable std::mutex sink_lock_;
  LogSink sink_;
  std::map<HWND, std::weak_ptr<client::DropTargetWin>> drop_targets_;
  std::function<bool(int)> quit_poster_;
};

}  // namespace nim_comp
