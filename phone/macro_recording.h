#pragma once
// Macro recording inside a phone window: the recording bar and its clock, start with the file's
// name, pause, resume, stop (the window closes and the file is uploaded and registered on thread
// 1), the end of a recording whose window is destroyed, and the feed from the window's input.
// One per phone window, which passes its device record to each call. UI thread.
#include <memory>
#include <string>

#include "macrofile/evr_file_info.h"
#include "macrofile/macro_record.h"
#include "phone/phone_window_services.h"
#include "platform/kit/win_messages.h"

class PadInfo;

namespace ui {
class Window;
}

class MacroRecording {
 public:
  static constexpr UINT_PTR kTimerId = 2001;

  MacroRecording(ui::Window& window, const PhoneWindowServices& services) : window_(window), services_(services) {}
  MacroRecording(const MacroRecording&) = delete;
  MacroRecording& operator=(const MacroRecording&) = delete;

  // InitWindow: the bar shown when the macro list asked for a recording (the flag is then
  // cleared) and the state icons; the window binds the four buttons.
  void init(const std::shared_ptr<PadInfo>& pad);
  void start(const std::shared_ptr<PadInfo>& pad, bool portrait);
  void pause();
  void resume();
  // The bar's running marks and buttons follow; the clock stops or starts again.
  void setPaused(bool paused);
  // Finishes the file, hands the upload to thread 1 and closes the window.
  void stop(const std::shared_ptr<PadInfo>& pad);
  // The window is being destroyed: the clock stops and a running recording is finished without
  // upload (the record keeps its duration).
  void finish(const std::shared_ptr<PadInfo>& pad);
  void recordKey(const std::shared_ptr<PadInfo>& pad, int type);
  void recordTouch(const std::shared_ptr<PadInfo>& pad, int action, float x, float y, int recordWidth,
                   int recordHeight, int pointerId);
  // WM_TIMER of the clock; true when it was the clock's.
  bool onTimer(WPARAM id);

  // A recording runs for the device and this window holds its recorder.
  bool active(const std::shared_ptr<PadInfo>& pad) const;
  int clockSeconds() const { return seconds_; }
  const std::shared_ptr<EvrFileInfo>& record() const { return record_; }

 private:
  void show(const wchar_t* name, bool shown);
  void showSaveFailure(WriteFailure failure);
  void startClock();
  void stopClock();

  ui::Window& window_;
  const PhoneWindowServices& services_;
  std::unique_ptr<MacroRecord> recorder_;
  std::shared_ptr<EvrFileInfo> record_;
  int seconds_ = 0;
  UINT_PTR timerId_ = 0;
};
