#include "session/pad_base.h"

#include "devices/pad_card_item.h"

void PadBase::setSessionTag(const std::string&) {}
void PadBase::setMuteState(bool, bool) {}
void PadBase::sendInputString(const std::string&, bool) {}
void PadBase::copyToRemote(const std::string&) {}
std::string PadBase::describe() { return std::string(); }
void PadBase::reconnect() {}
void PadBase::restart() {}
void PadBase::setQualityLevel(int) {}
void PadBase::setCardPortrait(int) {}

void PadBase::updateCardItem() {
  if (padCardItem) padCardItem->updateControls();
}

void PadBase::setPadBase(PadFormBase* window) { padBase = window; }

