// The Baidu phone window's stream outcome: entering the phone, errors and their boxes, the
// stream's start and end records and the hand-back of the stream to the device card.
#include "phone/pad_form_bd.h"

void PadFormBD::onSuccessCb() {}

void PadFormBD::onErrorCb(int, const std::wstring&, void*) {}

void PadFormBD::onErrorCb(int) {}

void PadFormBD::showErrorBox(int) {}

void PadFormBD::reportStreamClose() {}

bool PadFormBD::isSessionLimitCode(int code) { return code == 196613 || code == 196646 || code == 196809; }
