#include "app/unsaved_change_notice.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "core/storage_manager.h"
#include "core/write_failure.h"
#include "platform/kit/components/toast.h"
#include "platform/kit/input_observer.h"
#include "platform/kit/window.h"

namespace {

constexpr int kToastMs = 4000;

// The window the toast stands over: the top of the used window's owners, since the window
// itself is often a box or a menu that the input is about to close, and the toast goes with it.
HWND toastOwnerOf(HWND used) {
  ui::Window* window = ui::Window::FromHWND(used);
  if (!window) return nullptr;
  while (ui::Window* owner = ui::Window::FromHWND(window->GetOwner())) window = owner;
  return window->GetHWND();
}

}  // namespace

void watchUnsavedChanges() {
  // The store's failure count as each input under way began; an input handled inside another
  // (a nested loop) has its own. UI thread only.
  auto failedAtStart = std::make_shared<std::vector<std::uint64_t>>();
  ui::SetInputObserver({[failedAtStart] { failedAtStart->push_back(StorageManager::instance().failedWrites()); },
                        [failedAtStart](HWND used) {
                          if (failedAtStart->empty()) return;
                          const std::uint64_t before = failedAtStart->back();
                          failedAtStart->pop_back();
                          StorageManager& settings = StorageManager::instance();
                          if (settings.failedWrites() == before) return;
                          const WriteFailure failure = settings.tellFailure();
                          if (failure == WriteFailure::kNone) return;
                          nim_comp::Toast::ShowToast(writeFailureMessage(StoredThing::kSettings, failure), kToastMs,
                                                     toastOwnerOf(used));
                        }});
}
