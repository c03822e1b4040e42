// The Volcano phone window's input, sync, tool, media, save-mode and ADB side.
#include "phone/pad_form_ve.h"

bool PadFormVE::handleKeyMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  (void)uMsg, (void)wParam, (void)lParam, (void)result;
  return false;
}

void PadFormVE::onchar(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  (void)message, (void)wParam, (void)lParam;
  handled = false;
}

void PadFormVE::cancelTouches() {}
void PadFormVE::loadKeymap() {}
void PadFormVE::bindInputAndToolControls() {}
void PadFormVE::recordNavigation(int type) { (void)type; }
void PadFormVE::bindSyncMaster() {}
void PadFormVE::updateDelayBadge(int milliseconds) { (void)milliseconds; }
void PadFormVE::onScreenShotOnUi(const std::string& address) { (void)address; }
void PadFormVE::onAutoRecycleState(const AutoRecycleStateSnapshot& snapshot) { (void)snapshot; }
void PadFormVE::reconcileSaveMode(const AutoRecycleStateSnapshot& snapshot) { (void)snapshot; }
void PadFormVE::uploadFile(int result, const std::wstring& path) { (void)result, (void)path; }
void PadFormVE::initToolItems() {}
void PadFormVE::placeToolbar() {}
void PadFormVE::releaseToolsOnClose() {}
void PadFormVE::onToolAction(const std::wstring& name) { (void)name; }

void PadFormVE::onTouchEvent(int action, int x, int y, int width, int height, int wheelDelta) {
  (void)action, (void)x, (void)y, (void)width, (void)height, (void)wheelDelta;
}

void PadFormVE::sendInputText(const std::string& text, const std::string& podId) { (void)text, (void)podId; }
void PadFormVE::sendInputText(const std::string& text) { (void)text; }
