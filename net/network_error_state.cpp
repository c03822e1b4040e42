/*
 * Keeps the notice with a generation number that outdates recovery checks already scheduled. A
 * failure raises the number; a good reply from the failed origin schedules one delayed check,
 * which clears the notice only if nothing has changed since.
 */
#include "net/network_error_state.h"

#include "core/event_bus.h"
#include "core/log.h"
#include "net/url_text.h"
#include "net/worker_threads.h"
#include "platform/base/thread_registry.h"

namespace {
const std::wstring kNetworkErrorText = L"网络好像出问题了，请重试";
}

void NetworkErrorState::onTransportFailure(const std::string& url, int code) {
  std::string origin = urlOrigin(url);
  bool wasClear;
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> guard(lock_);
    wasClear = !active_;
    active_ = true;
    generation = ++generation_;
    pendingGeneration_ = 0;
    failedOrigin_ = origin;
  }
  // A repeated failure has still raised the generation above, which restarts the quiet spell, but
  // it posts no second event.
  if (!wasClear) return;
  kavo::debug("http fail url={} ret={} generation={}", maskUrlForLog(url), code, generation);
  EventBus<std::wstring>::instance().post("EVENT_NETWORK_ERROR", kNetworkErrorText);
}

void NetworkErrorState::onGoodReply(const std::string& url) {
  std::string origin = urlOrigin(url);
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!active_ || origin.empty() || origin != failedOrigin_) return;
    // One check per generation, so a stream of good replies does not multiply it. If generation 5
    // has a check due at 800 ms and a failure at 300 ms makes it 6, that check does nothing; a
    // good reply at 400 ms schedules another for 1200 ms.
    if (pendingGeneration_ == generation_) return;
    pendingGeneration_ = generation = generation_;
  }
  kavo::info("Network recovery candidate scheduled generation={} delayMs={} url={}", generation,
             kRecoveryQuiet.count(), maskUrlForLog(url));
  // A weak pointer, so the waiting check does not keep the state alive.
  std::weak_ptr<NetworkErrorState> self = weak_from_this();
  nbase::PostDelayedTask(
      net_threads::kUi,
      [self, generation, origin] {
        if (auto state = self.lock()) state->confirmRecovery(generation, origin);
      },
      kRecoveryQuiet);
}

void NetworkErrorState::confirmRecovery(std::uint64_t generation, const std::string& origin) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!active_ || generation_ != generation || pendingGeneration_ != generation ||
        failedOrigin_ != origin) {
      return;
    }
    active_ = false;
    pendingGeneration_ = 0;
    failedOrigin_.clear();
    kavo::info("Network recovery confirmed generation={} delayMs={}", generation, kRecoveryQuiet.count());
  }
  // Outside the lock, because a handler that called isActive during the post would otherwise block
  // on it.
  EventBus<>::instance().post("EVENT_NETWORK_RECOVERED");
}

void NetworkErrorState::dismiss() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!active_) return;
  active_ = false;
  // Outdates a check still waiting, even if a new failure follows before it runs.
  ++generation_;
  pendingGeneration_ = 0;
  failedOrigin_.clear();
  kavo::info("Network error dialog dismissed manually generation={}", generation_);
}

bool NetworkErrorState::isActive() const {
  std::lock_guard<std::mutex> guard(lock_);
  return active_;
}

std::uint64_t NetworkErrorState::generation() const {
  std::lock_guard<std::mutex> guard(lock_);
  return generation_;
}
