/*
 * Holds the process's one backend, making a headless one on first use if none is set, and gives
 * backends default ways to post tasks to thread 0.
 */
#include "platform/kit/backend.h"

#include "platform/base/thread_registry.h"
#include "platform/kit/headless/headless_backend.h"

namespace ui {
namespace {
std::unique_ptr<Backend>& Current() {
  static std::unique_ptr<Backend> backend;
  return backend;
}
}  // namespace

Backend& GetBackend() {
  if (!Current()) Current() = std::make_unique<HeadlessBackend>();
  return *Current();
}

void Backend::PostAfterPendingInput(std::function<void()> task) { nbase::PostTask(0, std::move(task)); }

void Backend::PostAfterPendingDrawing(std::function<void()> task) { nbase::PostTask(0, std::move(task)); }

// Destroys the backend it replaces, so references from an earlier GetBackend() no longer hold.
void SetBackend(std::unique_ptr<Backend> backend) { Current() = std::move(backend); }

}  // namespace ui
