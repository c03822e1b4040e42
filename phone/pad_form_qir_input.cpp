// Input of the Qiracore phone window: overlay touches, characters, text, clipboard, navigation
// keys, key mapping and group sync.
#include "phone/pad_form_qir.h"

void PadFormQir::onTouchEvent(int action, int x, int y, int width, int height, int wheelDelta) {
  (void)action, (void)x, (void)y, (void)width, (void)height, (void)wheelDelta;
}

void PadFormQir::onClipboardCb(const std::string& text) { (void)text; }

void PadFormQir::sendInputText(const std::string& text, const std::string& podId) { (void)text, (void)podId; }

void PadFormQir::sendInputText(const std::string& text) { (void)text; }

void PadFormQir::claimEventSyncMaster(const std::string& reason) { (void)reason; }

void PadFormQir::presetSyncMaster() {}

bool PadFormQir::tryClaimEventSyncMaster(const std::string& source) {
  (void)source;
  return false;
}

bool PadFormQir::isEventSyncMaster() { return false; }

void PadFormQir::handOverEventSyncMaster() {}

void PadFormQir::initSyncIndicators() {}

void PadFormQir::bindInputControls() {}

void PadFormQir::loadKeymapConfig() {}

bool PadFormQir::handleInputMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  (void)uMsg, (void)wParam, (void)lParam, (void)result;
  return false;
}

void PadFormQir::onCloseSync() {}
