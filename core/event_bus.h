#pragma once
// In-process publish/subscribe keyed by event name ("EVENT_..."), one process-wide bus per
// handler signature. Handlers run synchronously on the posting thread, in subscription order.
//
// The bus lock guards only the subscription table; it is released before handlers run, so a
// handler may post, subscribe or unsubscribe on any bus. unsubscribe waits until calls of that
// handler running on other threads have returned, so a subscriber that unsubscribes before it
// goes away is never called afterwards. An exception thrown by a handler is logged and the
// remaining handlers still run.
#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/log.h"

namespace kavo::detail {

// One subscription. `running` counts calls in progress on all threads; a thread-local list of
// the slots running on the current thread lets unsubscribe from inside a handler skip waiting
// for itself.
struct EventSlotState {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
  bool active = true;
};

inline std::vector<const EventSlotState*>& slotsRunningOnThisThread() {
  thread_local std::vector<const EventSlotState*> running;
  return running;
}

}  // namespace kavo::detail

template <typename... Args>
class EventBus {
 public:
  using Handler = std::function<void(Args...)>;

  static EventBus& instance() {
    static EventBus bus;
    return bus;
  }

  int subscribe(const std::string& name, Handler handler) {
    auto slot = std::make_shared<Slot>();
    slot->handler = std::move(handler);
    std::lock_guard<std::mutex> lock(mutex_);
    const int id = ++lastId_;
    handlers_[name].emplace(id, std::move(slot));
    return id;
  }

  void unsubscribe(const std::string& name, int id) {
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto named = handlers_.find(name);
      if (named == handlers_.end()) return;
      auto found = named->second.find(id);
      if (found == named->second.end()) return;
      slot = std::move(found->second);
      named->second.erase(found);
    }
    const auto& mine = kavo::detail::slotsRunningOnThisThread();
    const int ownCalls = static_cast<int>(std::count(mine.begin(), mine.end(), &slot->state));
    std::unique_lock<std::mutex> lock(slot->state.mutex);
    slot->state.active = false;
    slot->state.idle.wait(lock, [&] { return slot->state.running <= ownCalls; });
  }

  void post(const std::string& name, const Args&... args) {
    std::vector<std::shared_ptr<Slot>> slots;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto named = handlers_.find(name);
      if (named == handlers_.end()) return;
      slots.reserve(named->second.size());
      for (const auto& entry : named->second) slots.push_back(entry.second);
    }
    for (const auto& slot : slots) {
      {
        std::lock_guard<std::mutex> lock(slot->state.mutex);
        if (!slot->state.active) continue;
        ++slot->state.running;
      }
      kavo::detail::slotsRunningOnThisThread().push_back(&slot->state);
      try {
        slot->handler(args...);  // each handler gets its own copy of the arguments
      } catch (const std::exception& e) {
        kavo::error("EventBus::post handler failed event={} error={}", name, std::string(e.what()));
      } catch (...) {
        kavo::error("EventBus::post handler failed event={} error=unknown exception", name);
      }
      auto& mine = kavo::detail::slotsRunningOnThisThread();
      mine.erase(std::find(mine.rbegin(), mine.rend(), &slot->state).base() - 1);
      {
        std::lock_guard<std::mutex> lock(slot->state.mutex);
        --slot->state.running;
      }
      slot->state.idle.notify_all();
    }
  }

 private:
  struct Slot {
    Handler handler;
    kavo::detail::EventSlotState state;
  };

  std::mutex mutex_;  // guards handlers_ and lastId_ only
  std::unordered_map<std::string, std::map<int, std::shared_ptr<Slot>>> handlers_;
  int lastId_ = 0;
};

