// What the phone window base gives every window's macro recording: the recording bar's buttons,
// and the feed from the window's input into the one recorder of the window.
#include "core/log.h"
#include "core/text_encoding.h"
#include "phone/pad_form_base.h"

// Connects the recording bar and the window's input to macroRecording. initMacroRecording prepares
// the recorder and binds the buttons that start, pause, resume and stop it; recordMacroKey and
// recordMacroTouch then pass input on while the recorder is active for this device.
void PadFormBase::initMacroRecording() {
  macroRecording.init(m_padInfo);
  bindRecordingButtons();
}

void PadFormBase::bindRecordingButtons() {
  bindClicks(this, {{L"btn_strat_recording", &PadFormBase::startMacroRecording},
                    {L"btn_pause_recording", &PadFormBase::pauseMacroRecording},
                    {L"btn_continue_recording", &PadFormBase::resumeMacroRecording},
                    {L"btn_stop_recording", &PadFormBase::stopMacroRecording}});
}

// The orientation is handed over as a bool at the start: portrait 1 gives true, any other value
// false.
void PadFormBase::startMacroRecording() { macroRecording.start(m_padInfo, portrait == 1); }

void PadFormBase::pauseMacroRecording() { macroRecording.pause(); }

void PadFormBase::resumeMacroRecording() { macroRecording.resume(); }

void PadFormBase::stopMacroRecording() { macroRecording.stop(m_padInfo); }

// Not tied to a button: PadFormBD calls it from its final message, so closing ends the recording
// too.
void PadFormBase::finishMacroRecording() { macroRecording.finish(m_padInfo); }

void PadFormBase::recordMacroKey(int type) {
  if (!macroRecording.active(m_padInfo)) return;
  kavo::debug("{} macro key type={}", utils::wideToUtf8(GetWindowClassName()), type);
  macroRecording.recordKey(m_padInfo, type);
}

void PadFormBase::recordMacroTouch(int action, float x, float y, int recordWidth, int recordHeight, int pointerId) {
  if (!macroRecording.active(m_padInfo)) return;
  // Only actions 0 and 1 are logged, as a drag brings a long run of moves; the recorder below
  // still gets every action.
  if (action == 0 || action == 1) {
    kavo::debug("{} macro boundary type={} normalized=({:.6f},{:.6f}) recordSize={}x{} screenMode={} pointId={}",
                utils::wideToUtf8(GetWindowClassName()), action, x, y, recordWidth, recordHeight,
                portrait == 1 ? "portrait" : "landscape", pointerId);
  }
  macroRecording.recordTouch(m_padInfo, action, x, y, recordWidth, recordHeight, pointerId);
}
