/*
 * Maps private anonymous pages, which the system hands out zeroed, and unmaps them; freeing needs
 * the byte count given at allocation.
 */
#include "platform/base/zero_pages.h"

#include <sys/mman.h>

namespace nbase {

std::uint8_t* AllocateZeroPages(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(pages);
}

void FreeZeroPages(std::uint8_t* pages, std::size_t bytes) {
  if (pages) ::munmap(pages, bytes);
}

}  // namespace nbase
