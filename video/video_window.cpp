#include "video/video_window.h"

#include "platform/base/thread_registry.h"

void VideoWindow::postFirstFrame(VideoWindow* window) {
  if (!window) return;
  // A phone window frees itself as its native window goes, so a task for a closed window is
  // dropped.
  nbase::PostTask(0, nbase::WeakCallback(window->windowLifeFlag(), [window] { window->onFirstFrame(); }));
}
