#include "video/allocator_arenas.h"

#include <malloc.h>

namespace video {

void limitAllocatorArenas() {
  // Each thread keeps a small cache of its own in front of the heaps, so a few heaps shared by
  // the stream threads cost little contention.
  constexpr int kArenas = 2;
  mallopt(M_ARENA_MAX, kArenas);
}

}  // namespace video
