#pragma once
// Kept apart from the tests: the X11 headers define macros that clash with gtest and httplib.
#include <string>

// Asks every top-level window of that title to close, as a window manager's close button
// does (WM_DELETE_WINDOW). Returns how many were asked.
int closeWindowsNamed(const std::string& title);

// How many top-level windows of that title are shown on the display.
int shownWindowsNamed(const std::string& title);
