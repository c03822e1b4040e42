// Macro recording of the Qiracore phone window: the window's side of MacroRecording.
#include "phone/pad_form_qir.h"

// Connects the recording buttons to macroRecording and passes the window's input on to it. Each
// click handler calls a one-line method that adds m_padInfo where the recorder needs it.
// macroRecording is initialised before any button can reach it.
void PadFormQir::initMacroRecording() {
  macroRecording.init(m_padInfo);
  bindClick(L"btn_strat_recording", [this] { startMacroRecording(); });
  bindClick(L"btn_pause_recording", [this] { pauseMacroRecording(); });
  bindClick(L"btn_continue_recording", [this] { resumeMacroRecording(); });
  bindClick(L"btn_stop_recording", [this] { stopMacroRecording(); });
}

// The orientation is read at the moment of the start; the calls below do not tell the recorder
// about a later rotation.
void PadFormQir::startMacroRecording() { macroRecording.start(m_padInfo, portrait == 1); }

void PadFormQir::pauseMacroRecording() { macroRecording.pause(); }

void PadFormQir::resumeMacroRecording() { macroRecording.resume(); }

void PadFormQir::stopMacroRecording() { macroRecording.stop(m_padInfo); }

void PadFormQir::finishMacroRecording() { macroRecording.finish(m_padInfo); }

void PadFormQir::recordMacroKey(int type) { macroRecording.recordKey(m_padInfo, type); }

void PadFormQir::recordMacroTouch(int action, float x, float y, int recordWidth, int recordHeight) {
  macroRecording.recordTouch(m_padInfo, action, x, y, recordWidth, recordHeight, -1);
}
