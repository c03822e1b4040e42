#pragma once
// The throttle of a Volcano box: at most one frame per interval. The engine asks the box before
// it hands a frame to another thread; a yes takes the slot then, so the time the frame spends on
// its way to the box does not push the next slot back past the stream's next frame.
#include <atomic>
#include <cstdint>

namespace ui {

class FrameThrottle {
 public:
  explicit FrameThrottle(std::int64_t intervalUs) : intervalUs_(intervalUs) {}

  // Engine, before delivery: true takes the slot and holds it for the frame delivered next.
  bool offer(std::int64_t nowUs) {
    if (!take(nowUs)) return false;
    granted_.store(true);
    return true;
  }
  // On delivery: the slot an offer holds, or, for a frame delivered without asking, one taken now.
  bool accept(std::int64_t nowUs) { return granted_.exchange(false) || take(nowUs); }

 private:
  bool take(std::int64_t nowUs) {
    std::int64_t last = lastUs_.load();
    // Two engine threads at once: only the one that moves the stamp goes on.
    return nowUs - last >= intervalUs_ && lastUs_.compare_exchange_strong(last, nowUs);
  }

  const std::int64_t intervalUs_;
  std::atomic<std::int64_t> lastUs_{0};
  std::atomic<bool> granted_{false};
};

}  // namespace ui
