#pragma once
// GetKeyState: the keyboard and mouse-button state as the windows have seen it in their input.
// The window backend records every key and button transition on the UI thread; any thread
// may read.

namespace win {

// Bit 15 set (negative) while the key is down; bit 0 toggles with every press (Caps Lock on).
// The generic VK_SHIFT, VK_CONTROL and VK_MENU are down while either side is down.
short GetKeyState(int vk);

// Records a transition of a side-aware key or mouse button.
void RecordKeyTransition(int vk, bool down);
// Sets the toggle bit, for the lock keys' state read from the keyboard at start-up.
void RecordKeyToggle(int vk, bool on);
// Releases every key and button (toggles stay), for focus loss.
void ResetKeyState();

}  // namespace win
