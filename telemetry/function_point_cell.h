#pragma once
// The current function point: written by reporting threads (serialised by the caller's lock),
// read without any lock by the crash handler, which must never wait on the crashed thread.
// Each write fills the next slot of a small ring under that slot's sequence count and then
// publishes the slot; a reader retries when a count shows it raced a writer, and gives up
// (empty text) rather than wait, e.g. when the crash hit the writer itself.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavo::telemetry {

class FunctionPointCell {
 public:
  static constexpr std::size_t kMaxBytes = 128;

  // The text must already be sanitised to kMaxBytes. Writers must hold one lock.
  void set(std::string_view text) noexcept {
    const std::size_t next = (current_.load(std::memory_order_relaxed) + 1) % slots_.size();
    Slot& slot = slots_[next];
    const std::uint32_t seq = slot.seq.load(std::memory_order_relaxed);
    slot.seq.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    const std::size_t length = text.size() < kMaxBytes ? text.size() : kMaxBytes;
    for (std::size_t i = 0; i < length; ++i) slot.text[i].store(text[i], std::memory_order_relaxed);
    slot.length.store(length, std::memory_order_relaxed);
    slot.seq.store(seq + 2, std::memory_order_release);
    current_.store(next, std::memory_order_release);
  }

  // Copies the text into out (at least kMaxBytes); returns its length. Async-signal-safe.
  std::size_t copyTo(char* out) const noexcept {
    for (int attempt = 0; attempt < 8; ++attempt) {
      const Slot& slot = slots_[current_.load(std::memory_order_acquire)];
      const std::uint32_t before = slot.seq.load(std::memory_order_acquire);
      if (before % 2 != 0) continue;
      std::size_t length = slot.length.load(std::memory_order_relaxed);
      if (length > kMaxBytes) length = kMaxBytes;
      for (std::size_t i = 0; i < length; ++i) out[i] = slot.text[i].load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (slot.seq.load(std::memory_order_relaxed) == before) return length;
    }
    return 0;
  }

  std::string get() const {
    std::string text(kMaxBytes, '\0');
    text.resize(copyTo(text.data()));
    return text;
  }

 private:
  struct Slot {
    std::atomic<std::uint32_t> seq{0};
    std::array<std::atomic<char>, kMaxBytes> text{};
    std::atomic<std::size_t> length{0};
  };
  std::array<Slot, 4> slots_{};
  std::atomic<std::size_t> current_{0};
};

}  // namespace kavo::telemetry
