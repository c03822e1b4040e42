#pragma once
// The primary screen's size, for the picture boxes that size their buffers by it on their own
// threads, where the display may not be asked. The UI thread reads it (refreshPrimaryScreen);
// any thread takes the last reading.
#include "platform/kit/ui_types.h"

namespace video {

ui::UiSize primaryScreen();
// UI thread: reads the screen again (0 x 0 without a display).
void refreshPrimaryScreen();
// Tests hold a size of their choosing; refreshing leaves it until it is released.
void pinPrimaryScreenForTesting(int width, int height);
void releasePrimaryScreenForTesting();

}  // namespace video
