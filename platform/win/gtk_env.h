#pragma once
// GTK is started once, on the thread that first asks for it (the UI thread); every GTK-backed
// stand-in (clipboard, monitors, tray, windows) checks here before touching GTK.

namespace win {

// True when GTK is up and the calling thread is the one that started it. Starts GTK on the
// first call; false for good when there is no display.
bool EnsureGtk();

}  // namespace win
