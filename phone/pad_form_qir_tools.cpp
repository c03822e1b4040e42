// Tools of the Qiracore phone window: tool actions, the tool column and its popup, screenshots,
// microphone, camera, the ADB panel and macro recording.
#include "phone/pad_form_qir.h"

void PadFormQir::onToolAction(const std::wstring& name) { (void)name; }

void PadFormQir::onScreenShotCb(const std::string& path) { (void)path; }

void PadFormQir::refreshMediaFlags() {}

void PadFormQir::initAdbPanel() {}

void PadFormQir::initMacroRecording() {}

void PadFormQir::initToolItems() {}

void PadFormQir::placeToolbar() {}

void PadFormQir::finishMacroRecording() {}

void PadFormQir::closeToolbar() {}

bool PadFormQir::handleToolMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  (void)uMsg, (void)wParam, (void)lParam, (void)result;
  return false;
}
