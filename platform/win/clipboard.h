#pragma once
// The system clipboard (GTK's CLIPBOARD selection) as Windows' Unicode text clipboard.
// UI thread only: every call fails on other threads or without a display.
#include <functional>
#include <optional>
#include <string>

namespace win {

// Replaces the clipboard content with the text (CF_UNICODETEXT). False when unavailable.
bool SetClipboardText(const std::wstring& text);
// The clipboard text, or nothing when the clipboard holds no text or is unavailable. Waits
// for the owning program to answer while the UI loop keeps running.
std::optional<std::wstring> GetClipboardText();

// Calls on_change on the UI thread after every change of the clipboard's owner or content,
// this program's own changes included (as WM_DRAWCLIPBOARD reaches a viewer). Returns an id
// for RemoveClipboardListener, or 0 when the clipboard is unavailable.
int AddClipboardListener(std::function<void()> on_change);
void RemoveClipboardListener(int id);

}  // namespace win
