/*
 * Passes key peeks to the window's native side and keeps one shared message time, which is 0 until
 * the first stamp.
 */
#include "platform/kit/key_messages.h"

#include "platform/kit/window.h"

namespace ui {
namespace {

DWORD& messageTime() {
  static DWORD time = 0;
  return time;
}

}  // namespace

bool PeekKeyMessage(HWND hwnd, QueuedKeyMessage* next) {
  Window* window = Window::FromHWND(hwnd);
  // A null next also answers false.
  if (!window || !window->native() || !next) return false;
  return window->native()->PeekKeyMessage(next);
}

DWORD GetMessageTime() { return messageTime(); }

void SetMessageTime(DWORD time) { messageTime() = time; }

}  // namespace ui
