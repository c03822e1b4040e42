#include "session/session_window.h"

#include "platform/base/thread_registry.h"

void SessionWindow::postErrorCb(SessionWindow* window, int code) {
  if (!window) return;
  // A phone window frees itself as its native window goes, so a task for a closed window is
  // dropped.
  nbase::PostTask(0, nbase::WeakCallback(window->windowLifeFlag(), [window, code] { window->onErrorCb(code); }));
}
