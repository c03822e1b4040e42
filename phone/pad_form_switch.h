#pragma once
// Stepping from a phone window to the next or previous device of the card order. UI thread.
#include <memory>

class PadInfo;

namespace ui {
class Window;
}

// The device a window steps to, with the window's placement, orientation, pinning and quality
// handed over in its record; null after a notice when there is none (group sync running, the
// end of the list, the device not found).
std::shared_ptr<PadInfo> prepareSwitchTarget(ui::Window* window, const std::shared_ptr<PadInfo>& pad, int portrait,
                                             bool previous);
