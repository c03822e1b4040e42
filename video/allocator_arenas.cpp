#include "video/allocator_arenas.h"

#include <malloc.h>

#include <atomic>
#include <thread>

namespace video {

void limitAllocatorArenas() {
  // Each thread keeps a small cache of its own in front of the heaps, so a few heaps shared by
  // the stream threads cost little contention.
  constexpr int kArenas = 2;
  mallopt(M_ARENA_MAX, kArenas);
}

void returnFreedMemory() {
  // Trimming walks every heap's free lists: a few milliseconds no window thread should wait. One
  // asked for while another has yet to start adds nothing.
  static std::atomic<bool> pending{false};
  if (pending.exchange(true)) return;
  std::thread([] {
    pending.store(false);
    malloc_trim(0);
  }).detach();
}

}  // namespace video
