#pragma once
// The run dialog of a macro: how many times to play it and the pause between two plays. On
// confirm the run task goes to thread 20 on its own, so that closing the dialog cannot drop it;
// a run confirmed while another is queued or playing is dropped. Then the run procedure: the
// start step on the UI thread, the loops of the player on thread 20, the end step on the UI
// thread. UI thread, but for runReplayLoop.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/kit/window_impl_base.h"

class EvrFileInfo;
namespace ui {
class RichEdit;
}

class MacroRecordingLoopFrom : public ui::WindowImplBase {
 public:
  // Told "started" and "ended" on the UI thread.
  using RunStateCallback = std::function<void(const std::string& state)>;

  struct ReplayTask {
    std::filesystem::path path;
    int loopCount = 1;  // 0 endless
    int delayMs = 0;
    std::wstring macroName;
    RunStateCallback onRunState;
  };

  MacroRecordingLoopFrom(std::shared_ptr<EvrFileInfo> entry, RunStateCallback onRunState);

  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"macro_recording_loop_from.xml"; }
  std::wstring GetWindowClassName() const override { return L"MacroRecordingLoopFrom"; }
  void InitWindow() override;
  LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  // The seconds box's filter and the confirm button.
  void onTextChanged();
  void onConfirm();

  // At most 2 decimal digits, below 60 when not empty.
  static bool isAcceptableSeconds(const std::wstring& text);
  // As the C library's wide-text to integer conversion reads it: leading blanks and a sign, then
  // digits up to the first other character; 0 without digits.
  static int readNumber(const std::wstring& text);

  // Thread 20: runs the whole procedure, blocking until the replay ends.
  static void runReplayLoop(const ReplayTask& task);
  // UI thread: "EVENT_MACRO_START_UPDATE" for each ticked shown device, then "started".
  static void onReplayStarted(const RunStateCallback& onRunState);
  // UI thread: the run state back to "0", the macro-running flags cleared with
  // "EVENT_MACRO_END_UPDATE", "EVENT_REFRESH_PREVIEW_CARD", then "ended".
  static void onReplayEnded(const std::wstring& macroName, const RunStateCallback& onRunState);
  // A confirmed run is queued or playing.
  static bool runPending();

 private:
  std::shared_ptr<EvrFileInfo> entry_;
  RunStateCallback onRunState_;
  ui::RichEdit* loopNumber_ = nullptr;
  ui::RichEdit* loopMinute_ = nullptr;
  ui::RichEdit* loopSecond_ = nullptr;
  std::wstring lastSeconds_;
  bool writingSeconds_ = false;
};
