// The Baidu phone window's input: keys, touches, text, clipboard, key mapping and the
// replication to synchronised phones.
#include "phone/pad_form_bd.h"

void PadFormBD::onTouchEvent(int, int, int, int, int, int) {}

void PadFormBD::onClipboardCb(const std::string&) {}

void PadFormBD::sendInputText(const std::string&, const std::string&) {}

void PadFormBD::sendInputText(const std::string&) {}

void PadFormBD::cancelTouches() {}

void PadFormBD::loadKeymap() {}

void PadFormBD::onBackClicked() {}

void PadFormBD::onHomeClicked() {}

void PadFormBD::onMenuClicked() {}

bool PadFormBD::handleInputMessage(UINT, WPARAM, LPARAM, LRESULT&) { return false; }
