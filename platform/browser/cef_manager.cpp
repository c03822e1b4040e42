#include "platform/browser/cef_manager.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/base/message_loop.h"
#include "platform/base/thread_registry.h"
#include "platform/win/gtk_env.h"

namespace fs = std::filesystem;

namespace nim_comp {
namespace {

constexpr const char* kUnpackMessage = "请解压Cef.rar压缩包";
constexpr const char* kUnpackTitle = "提示";
constexpr int kUiThreadId = 0;

void showUnpackMessage() {
  if (!win::EnsureGtk()) {
    std::fprintf(stderr, "%s: %s\n", kUnpackTitle, kUnpackMessage);
    return;
  }
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                          kUnpackMessage);
  gtk_window_set_title(GTK_WINDOW(box), kUnpackTitle);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

}  // namespace

CefManager* CefManager::instance() {
  static CefManager manager;
  return &manager;
}

fs::path CefManager::runtimeFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return exe.parent_path() / "cef_x64";
}

void CefManager::prepareEnvironment() {
  const fs::path folder = runtimeFolder();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    showUnpackMessage();
    std::exit(0);
  }
  const char* old = std::getenv("PATH");
  const std::string path = folder.string() + ":" + (old ? old : "");
  ::setenv("PATH", path.c_str(), 1);
}

int CefManager::executeProcess() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!execute_result_) execute_result_ = -1;
  return *execute_result_;
}

void CefManager::SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> hold(lock_);
  sink_ = std::move(sink);
}

bool CefManager::Initialize(const fs::path& folder, CefSettings& settings, bool offscreen) {
  if (executeProcess() >= 0) return false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    offscreen_ = offscreen;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  settings.single_process = false;
  settings.no_sandbox = true;
  settings.multi_threaded_message_loop = true;
  settings.windowless_rendering_enabled = offscreen;
  settings.cache_path = folder / "CefLocalStorage";
  settings.log_file = folder / "cef.log";
  {
    std::lock_guard<std::mutex> hold(lock_);
    initialized_ = true;
  }
  log("CefManager::Initialize success offscreen=" + std::to_string(offscreen) + " folder=" + folder.string());
  return true;
}

bool CefManager::isOffscreen() const {
  std::lock_guard<std::mutex> hold(lock_);
  return offscreen_;
}

void CefManager::Shutdown() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!initialized_) return;
    initialized_ = false;
  }
  log("CefManager::Shutdown");
}

void CefManager::RequestQuit(int exitCode) {
  std::optional<int> first;
  {
    std::lock_guard<std::mutex> hold(lock_);
    first = quit_code_;
    if (!first) quit_code_ = exitCode;
  }
  if (first) {
    log("CefManager::RequestQuit ignored repeated exitCode=" + std::to_string(exitCode) +
        " first=" + std::to_string(*first));
    return;
  }
  log("CefManager::RequestQuit exitCode=" + std::to_string(exitCode));
  // No browser is ever open here, so the UI loop can end at once.
  nbase::PostTask(kUiThreadId, [] {
    if (auto* loop = nbase::MessageLoop::current()) loop->Quit();
  });
}

std::optional<int> CefManager::quitCode() const {
  std::lock_guard<std::mutex> hold(lock_);
  return quit_code_;
}

void CefManager::log(const std::string& line) {
  LogSink sink;
  {
    std::lock_guard<std::mutex> hold(lock_);
    sink = sink_;
  }
  if (sink) sink(line);
}

}  // namespace nim_comp
