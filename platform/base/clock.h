#pragma once
// The time source of every message loop. Tests install a ManualClock so that delayed and
// repeated work can be driven without sleeping for real.
#include <chrono>
#include <mutex>

namespace nbase {

using TimeTicks = std::chrono::steady_clock::time_point;
using TimeDelta = std::chrono::microseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimeTicks Now() const = 0;
};

// The clock in force: the steady clock unless a test installed another.
Clock& GetClock();
// Installs a clock for tests; nullptr restores the steady clock. The clock must outlive its use.
void SetClockForTesting(Clock* clock);

class ManualClock : public Clock {
 public:
  TimeTicks Now() const override;
  // Moves time forward and wakes every message loop so that due work runs.
  void Advance(TimeDelta delta);

 private:
  mutable std::mutex lock_;
  TimeTicks now_{};
};

}  // namespace nbase
