#pragma once
// What a process costs: its memory counters (read from /proc/self) and its GUI objects (the live
// objects of this layer's GDI, and the toplevel windows of the display). Only the current process
// can be asked.
#include <cstddef>
#include <cstdint>

namespace win {

using HANDLE = void*;
// A pseudo handle of the current process.
HANDLE GetCurrentProcess();

struct PROCESS_MEMORY_COUNTERS_EX {
  std::uint32_t cb = 0;
  std::uint32_t PageFaultCount = 0;
  std::size_t PeakWorkingSetSize = 0;
  std::size_t WorkingSetSize = 0;
  std::size_t QuotaPeakPagedPoolUsage = 0;
  std::size_t QuotaPagedPoolUsage = 0;
  std::size_t QuotaPeakNonPagedPoolUsage = 0;
  std::size_t QuotaNonPagedPoolUsage = 0;
  std::size_t PagefileUsage = 0;
  std::size_t PeakPagefileUsage = 0;
  std::size_t PrivateUsage = 0;
};

// WorkingSetSize and its peak are the resident set (VmRSS, VmHWM); PrivateUsage and
// PagefileUsage the memory no other process shares, resident or swapped out (Private_Clean,
// Private_Dirty and Swap of smaps_rollup); PageFaultCount the major and minor faults. False for
// another process, a record smaller than cb says, or when /proc cannot be read.
bool K32GetProcessMemoryInfo(HANDLE process, PROCESS_MEMORY_COUNTERS_EX* counters, std::uint32_t cb);

inline constexpr std::uint32_t GR_GDIOBJECTS = 0;
inline constexpr std::uint32_t GR_USEROBJECTS = 1;
// GR_GDIOBJECTS: live bitmaps and DCs of this layer. GR_USEROBJECTS: the display's toplevel
// windows of this process (0 without a display, or off the thread that started GTK). 0 for anything else.
std::uint32_t GetGuiResources(HANDLE process, std::uint32_t flags);

}  // namespace win
