#pragma once
// What the program watches around each input a person gives a window: a mouse button, a key,
// a typed character or a wheel step arriving from the display. `before` runs as the input
// arrives; `after` runs once every handler of it has run, with the window it went to (which
// they may have closed). The program uses it to tell a person what their input caused where
// the code that ran has no window to tell it in, such as a change that could not be saved.
// Pointer moves are not inputs here. UI thread only.
#include <functional>

#include "platform/kit/win_messages.h"

namespace ui {

struct InputObserver {
  std::function<void()> before;
  std::function<void(HWND window)> after;
};

// Replaces the observer; an empty one watches nothing.
void SetInputObserver(InputObserver observer);

// Whether the message is a person's input in the sense above.
bool IsPersonInput(UINT msg);

// For the kit's windows: runs `handle` for a message from the display, inside the observer when
// the message is a person's input.
LRESULT RunObservingInput(HWND window, UINT msg, const std::function<LRESULT()>& handle);

}  // namespace ui
