#pragma once
// The run procedure of a macro replay: the start step on the UI thread, the loops of the player
// on thread 20, the end step on the UI thread. The run dialog binds a task to itself and posts
// it to thread 20, so that a run confirmed while another still plays is dropped.
#include <filesystem>
#include <functional>
#include <string>

class MacroRecordingLoopFrom {
 public:
  struct ReplayTask {
    std::filesystem::path path;
    int loopCount = 1;  // 0 endless
    int delayMs = 0;
    std::wstring macroName;
    // Told "started" and "ended" on the UI thread.
    std::function<void(const std::string& state)> onRunState;
  };

  // Thread 20: runs the whole procedure, blocking until the replay ends.
  static void runReplayLoop(const ReplayTask& task);
  // UI thread: "EVENT_MACRO_START_UPDATE" for each ticked shown device, then "started".
  static void onReplayStarted(const std::function<void(const std::string&)>& onRunState);
  // UI thread: the run state back to "0", the macro-running flags cleared with
  // "EVENT_MACRO_END_UPDATE", "EVENT_REFRESH_PREVIEW_CARD", then "ended".
  static void onReplayEnded(const std::wstring& macroName, const std::function<void(const std::string&)>& onRunState);
};
