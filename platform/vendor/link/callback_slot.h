#pragma once
// Where a library keeps the object it calls back (an observer, a sink, a listener). Replacing
// it is a barrier: once set() returns, no call reaches the old object, and a call under way on
// another thread has finished. A callback may replace its own slot (the lock is recursive).
#include <mutex>

namespace phonelink {

template <typename T>
class CallbackSlot {
 public:
  CallbackSlot() = default;
  // The first target, given before any other thread can reach the slot.
  explicit CallbackSlot(T* target) : target_(target) {}

  void set(T* target) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    target_ = target;
  }
  // As set(nullptr), only while the slot holds target: its owner lets go of it, and a newer
  // target someone else set stays.
  void clear(T* target) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (target_ == target) target_ = nullptr;
  }
  T* get() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return target_;
  }
  // Runs f with the target while it is set; false when none is.
  template <typename F>
  bool call(F&& f) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!target_) return false;
    f(*target_);
    return true;
  }
  enum class Reached { Called, Empty, Busy };
  // As call(), but never waits for a call under way on another thread (a sink stuck drawing must
  // not hold up the reader that asks it about the next frame).
  template <typename F>
  Reached tryCall(F&& f) {
    std::unique_lock<std::recursive_mutex> hold(lock_, std::try_to_lock);
    if (!hold.owns_lock()) return Reached::Busy;
    if (!target_) return Reached::Empty;
    f(*target_);
    return Reached::Called;
  }

 private:
  mutable std::recursive_mutex lock_;
  T* target_ = nullptr;
};

}  // namespace phonelink
