#pragma once
// Monitors and work areas (GDK), in desktop pixels. UI thread only; without a display the
// queries give nothing, 0 or false.
#include <optional>
#include <vector>

namespace win {

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

struct MonitorInfo {
  Rect monitor;  // the whole screen of the monitor
  Rect work;     // without panels and task bars
  bool primary = false;
  int scale = 1;  // device pixels per desktop pixel
};

std::vector<MonitorInfo> EnumMonitors();
// The primary monitor; the first one when the desktop names none.
std::optional<MonitorInfo> PrimaryMonitor();
// The monitor holding the point, else the nearest (MONITOR_DEFAULTTONEAREST).
std::optional<MonitorInfo> MonitorFromPoint(int x, int y);
// The monitor with the largest share of the rectangle, else the nearest.
std::optional<MonitorInfo> MonitorFromRect(const Rect& rect);

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
// SM_CXSCREEN and SM_CYSCREEN of the primary monitor; 0 for other indexes or no display.
int GetSystemMetrics(int index);
// SPI_GETWORKAREA: the primary work area; false when it cannot be read.
bool GetWorkArea(Rect* out);

}  // namespace win
