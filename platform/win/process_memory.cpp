/*
 * Reads the process's own figures from /proc and counts its GUI objects. The memory query gathers
 * its values through two small parsers, one for "Key: n kB" lines and one for the stat line. The
 * pseudo handle is the one value both queries accept as a process.
 */
#include "platform/win/process_memory.h"

#include <gtk/gtk.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/win/gdi.h"
#include "platform/win/gtk_env.h"

namespace win {
namespace {

HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(-1);

// The value in kB of "Key:   123 kB" lines, summed over the keys asked for; false when the file
// cannot be read.
bool sumKb(const char* file, std::initializer_list<const char*> keys, std::size_t& bytes) {
  std::ifstream in(file);
  if (!in) return false;
  bytes = 0;
  std::string line;
  while (std::getline(in, line)) {
    for (const char* key : keys) {
      // The colon keeps "Swap" from also matching "SwapPss:", which would be added to the sum.
      const std::string prefix = std::string(key) + ":";
      if (line.rfind(prefix, 0) != 0) continue;
      std::istringstream value(line.substr(prefix.size()));
      std::size_t kb = 0;
      value >> kb;
      // A line "VmRSS: 1200 kB" adds 1200 * 1024 = 1228800 bytes.
      bytes += kb * 1024;
    }
  }
  return true;
}

std::uint32_t faultCount() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold spaces.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // Skips the parenthesis and the space after it, so the first field read is number 3 of the line,
  // where the loop starts counting.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long minor = 0, major = 0;
  for (int i = 3; fields >> field; ++i) {
    // Field 10 holds the minor faults and field 12 the major ones.
    if (i == 10) minor = std::stoull(field);
    if (i == 12) {
      major = std::stoull(field);
      break;
    }
  }
  return static_cast<std::uint32_t>(minor + major);
}

}  // namespace

HANDLE GetCurrentProcess() { return kCurrentProcess; }

bool K32GetProcessMemoryInfo(HANDLE process, PROCESS_MEMORY_COUNTERS_EX* counters, std::uint32_t cb) {
  if (process != kCurrentProcess || !counters || cb < sizeof(PROCESS_MEMORY_COUNTERS_EX)) return false;
  // Filled apart from the caller's record, which stays untouched if a file cannot be read.
  PROCESS_MEMORY_COUNTERS_EX read;
  read.cb = sizeof(read);
  if (!sumKb("/proc/self/status", {"VmRSS"}, read.WorkingSetSize) ||
      !sumKb("/proc/self/status", {"VmHWM"}, read.PeakWorkingSetSize) ||
      !sumKb("/proc/self/smaps_rollup", {"Private_Clean", "Private_Dirty", "Swap"}, read.PrivateUsage)) {
    return false;
  }
  read.PagefileUsage = read.PrivateUsage;
  read.PeakPagefileUsage = read.PrivateUsage;
  read.PageFaultCount = faultCount();
  *counters = read;
  return true;
}

std::uint32_t GetGuiResources(HANDLE process, std::uint32_t flags) {
  if (process != kCurrentProcess) return 0;
  if (flags == GR_GDIOBJECTS) return LiveGdiObjectCount();
  if (flags != GR_USEROBJECTS || !EnsureGtk()) return 0;
  GList* windows = gtk_window_list_toplevels();
  const auto count = static_cast<std::uint32_t>(g_list_length(windows));
  // Frees the list alone; the windows belong to GTK.
  g_list_free(windows);
  return count;
}

}  // namespace win
