#pragma once
// What a window's key handling may ask of the input queue, as Windows' PeekMessage and
// GetMessageTime answer it: the key message that comes next for a window, left in the queue,
// and the time the backend stamped on the input message being handled. UI thread only.
#include "platform/kit/win_messages.h"

namespace ui {

struct QueuedKeyMessage {
  UINT message = WM_NULL;  // WM_KEYDOWN ... WM_UNICHAR
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;  // milliseconds, on the clock of GetMessageTime
};

// The next message in the range WM_KEYDOWN to WM_UNICHAR queued for the window, without
// removing it; false when there is none (or no such window).
bool PeekKeyMessage(HWND hwnd, QueuedKeyMessage* next);

// The time of the input message being handled; backends stamp it before they deliver one.
DWORD GetMessageTime();
void SetMessageTime(DWORD time);

}  // namespace ui
