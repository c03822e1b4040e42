#pragma once
// GTK is started once, on the thread that first asks for it (the UI thread); every GTK-backed
// stand-in (clipboard, monitors, tray, windows) checks here before touching GTK.

namespace win {

// True when GTK is up and the calling thread is the one that started it. Starts GTK on the
// first call; false for good when there is no display, which the first call to find it logs.
bool EnsureGtk();

// Starts GTK on the calling thread and has it read its settings and theme, which the first
// window would otherwise wait for. Logs nothing, so that another thread may set logging up
// meanwhile; a missing display is logged by EnsureGtk, as ever.
void StartGtkAhead();

}  // namespace win
