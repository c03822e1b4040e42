#pragma once
// GTK is started once, on the thread that first asks for it (the UI thread); every GTK-backed
// stand-in (clipboard, monitors, tray, windows) checks here before touching GTK.

namespace win {

// True when GTK is up and the calling thread is the one that started it. Starts GTK on the
// first call; false for good when there is no display, which the first call to find it logs.
bool EnsureGtk();

// Starts GTK on the calling thread and has it make its settings, which the first window would
// otherwise wait for. Logs nothing, so that another thread may set logging up meanwhile; a
// missing display is logged by EnsureGtk, as ever.
void StartGtkAhead();

// GTK reads its theme, some 30 ms of CSS, when it makes its settings, before the first window
// can show; yet the kit's windows paint every pixel themselves, and only GTK's own widgets (the
// file chooser, message boxes, the tray's tooltip) are drawn by it. PutThemeOff has GTK start
// on a theme of no rules instead; call it before the process has threads (it sets GTK_THEME) and
// before GTK starts. A GTK_THEME the user set still rules.
void PutThemeOff();

// Once the theme is put off, EnsureTheme reads it now: call it before a widget GTK draws shows.
// EnsureThemeWhenIdle has it read once the loop is idle: the kit asks for that when a window has
// painted. Both on the UI thread; once the theme is in, they do nothing.
void EnsureTheme();
void EnsureThemeWhenIdle();

}  // namespace win
