#pragma once
// Power notifications: the computer waking from sleep, as WM_POWERBROADCAST with
// PBT_APMRESUMEAUTOMATIC (18) reaches a window. On Linux this is logind's PrepareForSleep(false)
// on the system bus. UI thread only.
#include <functional>

namespace win {

inline constexpr unsigned kPowerResumeAutomatic = 18;

// Calls on_resume on the UI thread after each wake-up. Returns an id for
// RemoveResumeListener; where there is no system bus the listener never fires.
int AddResumeListener(std::function<void()> on_resume);
void RemoveResumeListener(int id);

}  // namespace win
