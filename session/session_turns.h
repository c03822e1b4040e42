#pragma once
// Passes the turns that the Baidu card boxes report (video/device_turns.h) to the device's
// session in the session list. The program installs it once at start-up; any thread.
void installSessionTurns();
