#pragma once
// Installs the operations' windows that the device menus and group rows open (devices/menu_windows.h).
// UI thread, at start-up, after the kit.
void installMenuWindows();
