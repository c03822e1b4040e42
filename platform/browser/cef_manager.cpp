/*
 * Prepares the engine's environment and settings, then decides when the UI loop may end. Two
 * events can lead to a quit, a request and the browser count reaching zero, and both go through
 * scheduleQuitFinalize, which posts finalizeQuit only when the two conditions hold together.
 * finalizeQuit checks them again before postQuit, because a browser may have appeared in between.
 * A timer started by the first request is the way out when the count never reaches zero. Drop
 * targets are shared per window but owned by their users.
 */
#include "platform/browser/browser_common.h"
#include "platform/browser/cef_manager.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include "platform/base/message_loop.h"
#include "platform/base/thread_registry.h"
#include "platform/browser/client_app.h"
#include "platform/browser/drop_target_win.h"
#include "platform/win/gtk_env.h"

namespace fs = std::filesystem;

namespace nim_comp {
namespace {

constexpr const char* kUnpackMessage = "请解压Cef.rar压缩包";
constexpr const char* kUnpackTitle = "提示";
// How long a quit waits for browsers that do not close.
constexpr auto kQuitWaitLimit = std::chrono::seconds(10);

void showUnpackMessage() {
  // This can run before any window exists, and without a usable GTK the message still reaches
  // stderr.
  if (!win::EnsureGtk()) {
    std::fprintf(stderr, "%s: %s\n", kUnpackTitle, kUnpackMessage);
    return;
  }
  win::EnsureTheme();
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                          kUnpackMessage);
  gtk_window_set_title(GTK_WINDOW(box), kUnpackTitle);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

CefManager* CefManager::instance() {
  static CefManager manager;
  return &manager;
}

CefManager::CefManager()
    : quit_poster_([](int) {
        // The exit code is not handed to the loop; it stays in retained_exit_code_ and is read
        // through quitCode. Posting lets the current task finish before the loop is told to quit.
        return nbase::PostTask(kUiThreadId, [] {
          if (auto* loop = nbase::MessageLoop::current()) loop->Quit();
        });
      }) {}

CefManager::~CefManager() = default;

fs::path CefManager::runtimeFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // For a program at /opt/app/bin/tool this gives /opt/app/bin/cef_x64, whatever the current
  // directory is.
  return exe.parent_path() / "cef_x64";
}

void CefManager::prepareEnvironment() {
  const fs::path folder = runtimeFolder();
  std::error_code ec;
  // With the error code overload a folder that cannot be examined does not throw but counts as
  // missing.
  if (!fs::is_directory(folder, ec)) {
    showUnpackMessage();
    std::exit(0);
  }
  const char* old = std::getenv("PATH");
  const std::string path = folder.string() + ":" + (old ? old : "");
  ::setenv("PATH", path.c_str(), 1);
}

int CefManager::executeProcess() {
  // A repeated call must not make a second ClientApp, since app_ may already be configured and in
  // use.
  if (execute_done_) return execute_result_;
  app_ = std::make_shared<ClientApp>();
  execute_done_ = true;
  // WebKit starts its web and network processes from executables of its own: this process is
  // never one of them.
  execute_result_ = -1;
  return execute_result_;
}

bool CefManager::Initialize(const fs::path& folder, CefSettings& settings, bool offscreen) {
  // Has to come first: executeProcess creates the app_ that Configure is called on below. Its -1
  // means that this is the main process and start-up goes on.
  if (executeProcess() >= 0) return false;
  offscreen_ = offscreen;
  std::error_code ec;
  fs::create_directories(folder, ec);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  // The caller's object is filled in place, so the caller sees the result: with folder /data/app
  // the log file becomes /data/app/cef.log. Values set here replace the caller's, except for a
  // resources folder that is already given.
  settings.no_sandbox = true;
  settings.cache_path = folder / "CefLocalStorage";
  settings.log_file = folder / "cef.log";
  settings.single_process = false;
  settings.multi_threaded_message_loop = true;
  settings.windowless_rendering_enabled = offscreen;
  if (settings.resources_dir_path.empty()) settings.resources_dir_path = runtimeFolder();
  return app_->Configure(settings);
}

bool CefManager::isOffscreen() const { return offscreen_; }

void CefManager::SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> hold(sink_lock_);
  sink_ = std::move(sink);
}

void CefManager::log(const std::string& line) {
  LogSink sink;
  {
    // The sink is copied under the lock and called outside it, so a sink may itself call log or
    // SetLogSink without deadlock. A sink just replaced can still receive a line that was already
    // under way.
    std::lock_guard<std::mutex> hold(sink_lock_);
    sink = sink_;
  }
  if (sink) sink(line);
}

std::string CefManager::threadField() const { return " threadId=" + std::to_string(nbase::CurrentThreadId()); }

void CefManager::onBrowserCreated(int browserId, BrowserHandler* handler) {
  const int before = browser_count_++;
  log("CEF lifecycle browser count increment browserId=" + std::to_string(browserId) + " handler=" +
      address(handler) + " before=" + std::to_string(before) + " after=" + std::to_string(browser_count_) +
      threadField());
  // Creation is not refused at this point; the raised count makes a pending finalizeQuit cancel,
  // and the quit then waits for this browser too.
  if (quit_requested_) {
    log("CEF lifecycle browser created after quit request browserId=" + std::to_string(browserId) + " handler=" +
        address(handler) + " browserCount=" + std::to_string(browser_count_) + " quitPosted=" + flag(quit_posted_) +
        threadField());
  }
}

void CefManager::onBrowserClosed(int browserId, BrowserHandler* handler) {
  const int before = browser_count_--;
  log("CEF lifecycle browser count decrement browserId=" + std::to_string(browserId) + " handler=" +
      address(handler) + " before=" + std::to_string(before) + " after=" + std::to_string(browser_count_) +
      threadField());
  // Closing the last browser does not end the program by itself: without an earlier RequestQuit
  // the call returns at once.
  if (browser_count_ == 0) scheduleQuitFinalize("browser-count-zero");
}

void CefManager::RequestQuit(int exitCode) {
  if (quit_posted_) {
    log("CEF lifecycle duplicate quit request ignored reason=already-posted");
    return;
  }
  // Only the first request sets the code and starts the timer. After RequestQuit(0), a
  // RequestQuit(3) is logged as a mismatch and the code stays 0, but it still goes on to try the
  // finalize step.
  if (!quit_requested_) {
    quit_requested_ = true;
    retained_exit_code_ = exitCode;
    quit_request_time_ = nbase::GetClock().Now();
    log("CEF lifecycle quit requested browserCount=" + std::to_string(browser_count_) +
        " exitCode=" + std::to_string(exitCode) + threadField());
    // A browser that never closes must not keep the process alive.
    nbase::PostDelayedTask(kUiThreadId, ToWeakCallback([this] { quitWaitExpired(); }),
                           std::chrono::duration_cast<nbase::TimeDelta>(kQuitWaitLimit));
  } else if (exitCode != retained_exit_code_) {
    log("CEF lifecycle duplicate quit request ignored reason=exit-code-mismatch requestedExitCode=" +
        std::to_string(exitCode) + " retainedExitCode=" + std::to_string(retained_exit_code_) + threadField());
  }
  scheduleQuitFinalize("quit-request");
}

void CefManager::scheduleQuitFinalize(const char* source) {
  // finalize_scheduled_ keeps at most one finalize task pending, however many requests and
  // closings arrive.
  if (!quit_requested_ || finalize_scheduled_ || quit_posted_ || browser_count_ != 0) return;
  finalize_scheduled_ = true;
  log(std::string("CEF lifecycle quit finalize scheduled source=") + (source ? source : "unknown") +
      " browserCount=" + std::to_string(browser_count_) + threadField());
  if (!nbase::PostTask(kUiThreadId, ToWeakCallback([this] { finalizeQuit(); }))) {
    // Cleared so that a later request or closing can try again; otherwise the flag would block
    // every further attempt.
    finalize_scheduled_ = false;
    log("CEF lifecycle quit finalize post failed");
  }
}

void CefManager::finalizeQuit() {
  // Cleared before the check, so a cancelled quit can be scheduled again. Example: the count falls
  // to 0 and this task is posted, a new browser raises it to 1, the task cancels, and closing that
  // browser posts a new one.
  finalize_scheduled_ = false;
  if (!quit_requested_ || quit_posted_ || browser_count_ != 0) {
    log("CEF lifecycle quit finalize canceled browserCount=" + std::to_string(browser_count_) +
        " quitRequested=" + flag(quit_requested_) + " quitPosted=" + flag(quit_posted_) + threadField());
    return;
  }
  postQuit();
}

void CefManager::quitWaitExpired() {
  // The timer is not cancelled by a normal quit, so it may fire afterwards and must then do
  // nothing. Otherwise it quits whatever the browser count is.
  if (quit_posted_) return;
  log("CEF lifecycle quit wait expired browserCount=" + std::to_string(browser_count_) + threadField());
  postQuit();
}

void CefManager::postQuit() {
  // Set before the poster runs, so quitCode already has its value there and a nested RequestQuit
  // is ignored.
  quit_posted_ = true;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(nbase::GetClock().Now() - quit_request_time_).count();
  log("CEF lifecycle quit wait complete browserCount=" + std::to_string(browser_count_) +
      " elapsedMs=" + std::to_string(elapsed) + threadField());
  log("CEF lifecycle WM_QUIT posted");
  if (quit_poster_) quit_poster_(retained_exit_code_);
}

std::optional<int> CefManager::quitCode() const {
  if (!quit_posted_) return std::nullopt;
  return retained_exit_code_;
}

void CefManager::Shutdown() {
  // Does nothing when executeProcess has not yet created the application.
  if (app_) app_->Shutdown();
}

std::shared_ptr<client::DropTargetWin> CefManager::dropTargetForWindow(HWND window) {
  auto found = drop_targets_.find(window);
  if (found != drop_targets_.end()) {
    // The map holds weak references only, so a target lives as long as its users keep it and is
    // shared while it does.
    if (auto live = found->second.lock()) return live;
  }
  // The last user may let go after this manager is gone. The deleter therefore touches the map
  // only while the weak flag is alive, but deletes the target in either case. Erasing the entry
  // means a later request for the same handle makes a fresh target.
  std::weak_ptr<void> alive = GetWeakFlag();
  std::shared_ptr<client::DropTargetWin> target(new client::DropTargetWin(window),
                                                [this, alive, window](client::DropTargetWin* t) {
                                                  if (!alive.expired()) drop_targets_.erase(window);
                                                  delete t;
                                                });
  drop_targets_[window] = target;
  return target;
}

}  // namespace nim_comp
