#pragma once
// The size of a control's item rectangle as the UI thread last laid it out, for the threads that
// convert frames to that size. One atomic word, so a reader never sees half an update.
#include <atomic>
#include <cstdint>

#include "platform/kit/ui_types.h"

namespace ui {

class BoxArea {
 public:
  void set(const UiRect& rc) {
    packed_.store(static_cast<std::uint64_t>(static_cast<std::uint32_t>(rc.GetWidth())) << 32 |
                  static_cast<std::uint32_t>(rc.GetHeight()));
  }
  UiSize size() const {
    const std::uint64_t v = packed_.load();
    return {static_cast<int>(static_cast<std::uint32_t>(v >> 32)), static_cast<int>(static_cast<std::uint32_t>(v))};
  }

 private:
  std::atomic<std::uint64_t> packed_{0};
};

}  // namespace ui
