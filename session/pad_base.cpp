#include "session/pad_base.h"

#include "devices/pad_card_item.h"
#include "phone/pad_form_base.h"
#include "platform/base/thread_registry.h"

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

void PadBase::setPadBase(PadFormBase* window) {
  std::lock_guard<std::mutex> hold(windowLock_);
  padBase = window;
  windowAlive_ = window ? window->GetWeakFlag() : std::weak_ptr<void>();
}

bool PadBase::postToWindow(std::function<void(PadFormBase&)> call) {
  PadFormBase* window = nullptr;
  std::weak_ptr<void> alive;
  {
    std::lock_guard<std::mutex> hold(windowLock_);
    window = padBase.load();
    alive = windowAlive_;
  }
  if (!window) return false;
  nbase::PostTask(0, nbase::WeakCallback(std::move(alive), [window, call = std::move(call)] { call(*window); }));
  return true;
}

