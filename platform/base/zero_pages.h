#pragma once
// Zero-filled memory straight from the system, for large buffers made on the UI thread and first
// written elsewhere: calloc clears a block it takes from the heap itself (glibc keeps blocks of
// some hundreds of kilobytes there once a like one was freed), while fresh pages come cleared
// and cost their first writer, page by page.
#include <cstddef>
#include <cstdint>

namespace nbase {

// `bytes` of zeroes; nullptr when the system has none to give. Any thread.
std::uint8_t* AllocateZeroPages(std::size_t bytes);
// Gives back what AllocateZeroPages(bytes) returned; null does nothing.
void FreeZeroPages(std::uint8_t* pages, std::size_t bytes);

}  // namespace nbase
