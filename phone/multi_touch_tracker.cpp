/*
 * Turns one press, move or release of a key into the event to send and keeps the list of held
 * pointers in step with it. A lookup by key tells a held pointer from a new one, and only a new
 * one has to find a free slot. The caller owns the list and passes it to each call, so nothing is
 * remembered here between calls.
 */
#include "phone/multi_touch_tracker.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMouseSlot = 0;
constexpr int kFirstKeySlot = 1;
constexpr int kLastKeySlot = 4;

TouchTracker::iterator findKey(TouchTracker& tracker, const std::string& key) {
  return std::find_if(tracker.begin(), tracker.end(), [&key](const TouchPointer& p) { return p.key == key; });
}

bool slotTaken(const TouchTracker& tracker, int slot) {
  return std::any_of(tracker.begin(), tracker.end(), [slot](const TouchPointer& p) { return p.slot == slot; });
}

// The slot a new key would take; -1 when none is free.
int freeSlotFor(const TouchTracker& tracker, const std::string& key) {
  if (key == mousePointerId()) return slotTaken(tracker, kMouseSlot) ? -1 : kMouseSlot;
  for (int slot = kFirstKeySlot; slot <= kLastKeySlot; ++slot) {
    if (!slotTaken(tracker, slot)) return slot;
  }
  return -1;
}

float clampUnit(float v) { return std::clamp(v, 0.0f, 1.0f); }

}  // namespace

const char* mousePointerId() { return "@mouse"; }

bool hasTouchSlot(const TouchTracker& tracker, const std::string& key) {
  // findKey wants a mutable tracker for its iterator; nothing is changed through the cast.
  auto& t = const_cast<TouchTracker&>(tracker);
  return findKey(t, key) != t.end() || freeSlotFor(tracker, key) >= 0;
}

MultiTouchEvent buildMultiTouchEvent(TouchTracker& tracker, const std::string& key, int action, float x, float y) {
  if (key.empty() || action < 0 || action > 2) return {};
  const bool finite = std::isfinite(x) && std::isfinite(y);
  MultiTouchEvent event;
  auto it = findKey(tracker, key);
  if (it == tracker.end()) {
    // A move or up without an earlier down is dropped, so a pointer enters only by a down.
    if (action != 0 || !finite) return {};
    const int slot = freeSlotFor(tracker, key);
    if (slot < 0) return {};
    tracker.push_back({key, slot, clampUnit(x), clampUnit(y)});
    it = tracker.end() - 1;
    event.action = 0;
  } else if (action == 1) {
    // The coordinates are not read, so even a release at NaN frees the slot.
    event.action = 1;
  } else {
    if (!finite) return {};
    it->x = clampUnit(x);
    it->y = clampUnit(y);
    event.action = 2;
  }
  event.valid = true;
  event.pointer = *it;
  // Erased only after event.pointer has its copy, because erase invalidates the iterator.
  if (event.action == 1) tracker.erase(it);
  event.pointers = tracker;
  return event;
}
