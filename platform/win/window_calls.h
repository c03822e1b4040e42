#pragma once
// The window calls the renderers make from any thread: a kit window's client rectangle, whether
// a handle is still a window, showing it, and the hidden "STATIC" windows a render device keeps
// as its focus window. A "STATIC" window here is only a handle with a creating thread: nothing
// is shown and it takes no input.
#include <cstdint>

#include "platform/kit/win_messages.h"

namespace win {

using HINSTANCE = void*;
using HMENU = void*;

// The client rectangle (left and top 0); false with ERROR_INVALID_WINDOW_HANDLE for a handle
// that is no (longer a) window.
bool GetClientRect(HWND hwnd, RECT* rect);
bool IsWindow(HWND hwnd);
// Carried out on the UI thread; returns whether the window was visible before (as it knows now).
bool ShowWindow(HWND hwnd, int command);
// Only the class "STATIC"; other classes fail with ERROR_CANNOT_FIND_WND_CLASS.
HWND CreateWindowExW(DWORD exStyle, const wchar_t* className, const wchar_t* title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
// Only on the thread that created the window, as on Windows; kit windows are destroyed by the kit.
bool DestroyWindow(HWND hwnd);
// WM_CLOSE to a "STATIC" window destroys it; messages to kit windows go to their UI thread.
bool PostMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
HINSTANCE GetModuleHandleW(const wchar_t* name);
std::uint32_t GetCurrentThreadId();

}  // namespace win
