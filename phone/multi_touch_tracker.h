#pragma once
// The fingers a phone window holds on its phone at once: the mouse pointer of the input overlay
// in slot 0 and up to four mapped keys or the joystick in slots 1 to 4. A window owns one
// tracker and uses it on the UI thread only.
//
// Actions are the sessions' coding: 0 down, 1 up, 2 move. The overlay's own coding (0 down,
// 1 move, 2 up, 3 wheel) is translated by the window before it asks the tracker.
#include <string>
#include <vector>

struct TouchPointer {
  std::string key;  // mousePointerId() or the key name / joystick key text
  int slot = -1;
  float x = 0;  // 0..1
  float y = 0;
};

struct MultiTouchEvent {
  bool valid = false;
  int action = 2;
  TouchPointer pointer;               // the pointer this event is about
  std::vector<TouchPointer> pointers;  // the tracker after the event
};

using TouchTracker = std::vector<TouchPointer>;

// The key of the overlay's mouse pointer.
const char* mousePointerId();

// True when the key is tracked already or a slot is free for it.
bool hasTouchSlot(const TouchTracker& tracker, const std::string& key);

// Applies one action to the tracker and gives the event to send; an invalid event sends nothing.
// A down of a tracked key moves it; an up keeps the stored position.
MultiTouchEvent buildMultiTouchEvent(TouchTracker& tracker, const std::string& key, int action, float x, float y);
