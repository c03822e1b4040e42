/*
 * Gives a set of session operations empty bodies and passes work for the card and the window to
 * thread 0. Each such task is bound to the life flag of its target, so it does not run on one that
 * is gone.
 */
#include "session/pad_base.h"

#include "platform/base/thread_registry.h"
#include "session/session_card.h"
#include "session/session_window.h"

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

void PadBase::bindCard(PadCardItem* item, SessionCard* card) {
  cardItem_ = item;
  padCardItem = card;
}

// True means the call was posted, not that it has run or will run.
bool PadBase::postToCard(std::function<void(SessionCard&)> call) {
  SessionCard* card = padCardItem;
  if (!card) return false;
  nbase::PostTask(0, nbase::WeakCallback(card->cardLifeFlag(), [card, call = std::move(call)] { call(*card); }));
  return true;
}

void PadBase::setPadBase(SessionWindow* window) {
  // Pointer and life flag change under one lock, so postToWindow cannot pair a new window with the
  // old flag.
  std::lock_guard<std::mutex> hold(windowLock_);
  padBase = window;
  windowAlive_ = window ? window->windowLifeFlag() : std::weak_ptr<void>();
}

bool PadBase::postToWindow(std::function<void(SessionWindow&)> call) {
  SessionWindow* window = nullptr;
  std::weak_ptr<void> alive;
  {
    // Both are copied here and the task is posted after the lock is released.
    std::lock_guard<std::mutex> hold(windowLock_);
    window = padBase.load();
    alive = windowAlive_;
  }
  if (!window) return false;
  nbase::PostTask(0, nbase::WeakCallback(std::move(alive), [window, call = std::move(call)] { call(*window); }));
  return true;
}

