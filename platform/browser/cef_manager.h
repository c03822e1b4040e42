#pragma once
// The browser-engine manager. This stand-in claims the process like the engine would (the
// runtime folder "cef_x64" beside the executable must exist), keeps the engine's settings and
// the quit request, and creates no browser.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

// What the engine is started with; the manager fills it in Initialize.
struct CefSettings {
  bool single_process = false;
  bool no_sandbox = false;
  bool multi_threaded_message_loop = false;
  bool windowless_rendering_enabled = false;
  std::filesystem::path cache_path;
  std::filesystem::path log_file;
};

namespace nim_comp {

class CefManager {
 public:
  using LogSink = std::function<void(const std::string&)>;

  static CefManager* instance();

  // Puts "cef_x64" of the program folder in front of PATH. When that folder is missing it
  // tells the user to unpack it and ends the process with exit code 0.
  void prepareEnvironment();
  // 0 or more when this process is one of the engine's own sub-processes; the first result is
  // kept. The stand-in never runs sub-processes.
  int executeProcess();
  void SetLogSink(LogSink sink);
  // Creates folder and starts the engine with its settings; false in a sub-process.
  bool Initialize(const std::filesystem::path& folder, CefSettings& settings, bool offscreen);
  bool isOffscreen() const;
  void Shutdown();
  // Keeps the first exit code asked for and, once no browser is left, ends the UI loop.
  void RequestQuit(int exitCode);
  // The exit code of the first quit request, if one was made.
  std::optional<int> quitCode() const;

  // The folder the engine's runtime must be in.
  static std::filesystem::path runtimeFolder();

 private:
  CefManager() = default;
  void log(const std::string& line);

  mutable std::mutex lock_;
  LogSink sink_;
  std::optional<int> execute_result_;
  std::optional<int> quit_code_;
  bool offscreen_ = false;
  bool initialized_ = false;
};

}  // namespace nim_comp
