// The fingers a phone window holds at once: slots, the action each pointer action becomes, and
// what is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "phone/multi_touch_tracker.h"

namespace {

// Feeds pointer actions to buildMultiTouchEvent and checks both sides of each call: the event it
// returns and the fingers left in the tracker. Each test begins with an empty TouchTracker and
// builds on it call by call, so the order of calls inside a test is part of what it checks.
// slotsOf lists the slots in the order the tracker holds them, without sorting.
std::vector<int> slotsOf(const TouchTracker& tracker) {
  std::vector<int> slots;
  for (const auto& p : tracker) slots.push_back(p.slot);
  return slots;
}

TEST(MultiTouchTracker, TheMouseTakesSlotZeroAndKeysTheLowestFreeOfOneToFour) {
  TouchTracker tracker;
  EXPECT_EQ(buildMultiTouchEvent(tracker, "A", 0, 0.1f, 0.1f).pointer.slot, 1);
  EXPECT_EQ(buildMultiTouchEvent(tracker, "B", 0, 0.2f, 0.2f).pointer.slot, 2);
  EXPECT_EQ(buildMultiTouchEvent(tracker, "C", 0, 0.3f, 0.3f).pointer.slot, 3);
  EXPECT_EQ(buildMultiTouchEvent(tracker, mousePointerId(), 0, 0.5f, 0.5f).pointer.slot, 0);
  // Releasing the key in slot 2 frees it for the next key.
  MultiTouchEvent up = buildMultiTouchEvent(tracker, "B", 1, 0, 0);
  ASSERT_TRUE(up.valid);
  // The comparison is order-sensitive: A, C and the mouse remain in the order they were pressed,
  // so removing B must not reorder the rest.
  EXPECT_EQ(slotsOf(up.pointers), (std::vector<int>{1, 3, 0}));
  EXPECT_EQ(buildMultiTouchEvent(tracker, "D", 0, 0.4f, 0.4f).pointer.slot, 2);
}

TEST(MultiTouchTracker, AFifthKeyIsDroppedWhileTheMouseStillGetsItsSlot) {
  TouchTracker tracker;
  for (const char* key : {"A", "B", "C", "D"}) ASSERT_TRUE(buildMultiTouchEvent(tracker, key, 0, 0.5f, 0.5f).valid);
  // The mouse is not down yet, so slot 0 is free, and E is still refused: a key never borrows the
  // mouse's slot. A passes on the next line because it already holds one.
  EXPECT_FALSE(hasTouchSlot(tracker, "E"));
  EXPECT_TRUE(hasTouchSlot(tracker, "A"));
  EXPECT_FALSE(buildMultiTouchEvent(tracker, "E", 0, 0.5f, 0.5f).valid);
  EXPECT_FALSE(buildMultiTouchEvent(tracker, "E", 1, 0.5f, 0.5f).valid);  // its release finds nothing
  EXPECT_TRUE(hasTouchSlot(tracker, mousePointerId()));
  EXPECT_TRUE(buildMultiTouchEvent(tracker, mousePointerId(), 0, 0.5f, 0.5f).valid);
  EXPECT_EQ(tracker.size(), 5u);
  EXPECT_FALSE(hasTouchSlot(tracker, "E"));
}

TEST(MultiTouchTracker, ARepeatedDownMovesAndAnUpKeepsTheLastPosition) {
  TouchTracker tracker;
  buildMultiTouchEvent(tracker, "A", 0, 0.1f, 0.2f);
  MultiTouchEvent again = buildMultiTouchEvent(tracker, "A", 0, 0.3f, 0.4f);
  EXPECT_TRUE(again.valid);
  // A down for a key that is already held comes back as action 2, the move, so one key never takes
  // two slots.
  EXPECT_EQ(again.action, 2);
  EXPECT_FLOAT_EQ(again.pointer.x, 0.3f);
  MultiTouchEvent up = buildMultiTouchEvent(tracker, "A", 1, 0.9f, 0.9f);
  EXPECT_EQ(up.action, 1);
  // The release passes 0.9 for both coordinates, but the event carries 0.3 and 0.4 from the last
  // down.
  EXPECT_FLOAT_EQ(up.pointer.x, 0.3f);
  EXPECT_FLOAT_EQ(up.pointer.y, 0.4f);
  EXPECT_TRUE(up.pointers.empty());
  EXPECT_TRUE(tracker.empty());
}

TEST(MultiTouchTracker, CoordinatesAreClampedAndBadActionsAreRefused) {
  TouchTracker tracker;
  MultiTouchEvent down = buildMultiTouchEvent(tracker, "A", 0, -0.5f, 1.5f);
  EXPECT_FLOAT_EQ(down.pointer.x, 0.0f);
  EXPECT_FLOAT_EQ(down.pointer.y, 1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* key;
    int action;
    float x, y;
  } refused[] = {
      {"", 0, 0.5f, 0.5f}, {"A", 3, 0.5f, 0.5f}, {"A", -1, 0.5f, 0.5f}, {"A", 2, nan, 0.5f},
      {"B", 0, inf, 0.5f}, {"B", 2, 0.5f, 0.5f}, {"B", 1, 0.5f, 0.5f},
  };
  // Only A is held here, so its NaN move is refused for the coordinate, while B's move and release
  // are refused because B was never pressed. A refused event still says action 2, so only valid
  // tells it from a real move.
  for (const auto& c : refused) {
    MultiTouchEvent e = buildMultiTouchEvent(tracker, c.key, c.action, c.x, c.y);
    EXPECT_FALSE(e.valid) << c.key << " " << c.action;
    EXPECT_EQ(e.action, 2);
    EXPECT_EQ(e.pointer.slot, -1);
  }
  ASSERT_EQ(tracker.size(), 1u);
  EXPECT_FLOAT_EQ(tracker[0].x, 0.0f);
}

}  // namespace
