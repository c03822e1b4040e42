/*
 * Gives the loops their time, from the steady clock or one a test installed, and wakes them when
 * that time may have jumped, since a sleeping loop would otherwise wait out its old timeout.
 */
#include "platform/base/clock.h"

#include <atomic>

#include "platform/base/task_schedule.h"

namespace nbase {
namespace {
class SteadyClock : public Clock {
 public:
  TimeTicks Now() const override { return std::chrono::steady_clock::now(); }
};

SteadyClock& Steady() {
  static SteadyClock clock;
  return clock;
}

std::atomic<Clock*> g_test_clock{nullptr};
}  // namespace

Clock& GetClock() {
  Clock* clock = g_test_clock.load(std::memory_order_acquire);
  return clock ? *clock : Steady();
}

void SetClockForTesting(Clock* clock) {
  g_test_clock.store(clock, std::memory_order_release);
  internal::WakeAllLoops();
}

TimeTicks ManualClock::Now() const {
  std::lock_guard<std::mutex> guard(lock_);
  return now_;
}

void ManualClock::Advance(TimeDelta delta) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    now_ += delta;
  }
  // The lock is released by now, so a woken loop's call to Now need not wait for it.
  internal::WakeAllLoops();
}

}  // namespace nbase
