/*
 * Keeps one screen size packed into a single 64-bit atomic, so a reader on another thread gets a
 * width and height from the same store.
 */
#include "video/primary_screen.h"

#include <atomic>
#include <cstdint>

#include "core/system_info.h"

namespace video {
namespace {

std::atomic<std::uint64_t> screen{0};
std::atomic<bool> pinned{false};

void store(int width, int height) {
  // Width goes in the upper half; the unsigned cast keeps a negative height from spilling into it.
  screen.store(static_cast<std::uint64_t>(static_cast<std::uint32_t>(width)) << 32 | static_cast<std::uint32_t>(height));
}

}  // namespace

ui::UiSize primaryScreen() {
  const std::uint64_t v = screen.load();
  return {static_cast<int>(static_cast<std::uint32_t>(v >> 32)), static_cast<int>(static_cast<std::uint32_t>(v))};
}

void refreshPrimaryScreen() {
  if (pinned.load()) return;
  store(utils::screenWidthOf(nullptr), utils::screenHeightOf(nullptr));
}

void pinPrimaryScreenForTesting(int width, int height) {
  // Pinned first, so a refresh starting afterwards leaves the size alone.
  pinned.store(true);
  store(width, height);
}

void releasePrimaryScreenForTesting() { pinned.store(false); }

}  // namespace video
