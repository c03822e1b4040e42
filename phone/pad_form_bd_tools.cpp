// The Baidu phone window's tools: tool actions, the delay badge, quality, screenshots, the PC's
// microphone and camera, and macro recording.
#include "phone/pad_form_bd.h"

void PadFormBD::onToolAction(const std::wstring&) {}

void PadFormBD::onDelayTimeCb(int) {}

void PadFormBD::showQualityMenu() {}

void PadFormBD::updateQualityButton(int) {}

int PadFormBD::sendAudioData(int, const char*, int) { return 0; }

int PadFormBD::sendVideoData(int, const char*, int) { return 0; }

bool PadFormBD::handleToolMessage(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

void PadFormBD::finishMacroRecording() {}
