/*
 * Answers questions about screens from a fresh GDK enumeration on each call, so nothing is cached
 * and a changed monitor layout shows at once. The lookups by point and by rectangle rank the
 * enumerated monitors by distance or overlap. The metrics and the work area go through the primary
 * monitor.
 */
#include "platform/win/monitor.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <climits>

#include "platform/win/gtk_env.h"

namespace win {
namespace {

Rect ToRect(const GdkRectangle& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

long long Overlap(const Rect& a, const Rect& b) {
  long long w = std::min(a.right, b.right) - std::max(a.left, b.left);
  long long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  // Both sides are tested because two negative extents would multiply to a positive area.
  return (w > 0 && h > 0) ? w * h : 0;
}

long long DistanceSquared(const Rect& r, int x, int y) {
  // The right edge is exclusive: for a monitor spanning 0 to 1920, x = 1919 is at distance 0 and x
  // = 1920 at distance 1.
  long long dx = x < r.left ? r.left - x : (x >= r.right ? x - r.right + 1 : 0);
  long long dy = y < r.top ? r.top - y : (y >= r.bottom ? y - r.bottom + 1 : 0);
  return dx * dx + dy * dy;
}

}  // namespace

std::vector<MonitorInfo> EnumMonitors() {
  std::vector<MonitorInfo> out;
  if (!EnsureGtk()) return out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle geometry;
    GdkRectangle work;
    gdk_monitor_get_geometry(m, &geometry);
    gdk_monitor_get_workarea(m, &work);
    out.push_back({ToRect(geometry), ToRect(work), m == primary, gdk_monitor_get_scale_factor(m)});
  }
  // Keeps PrimaryMonitor from coming back empty while there are monitors.
  if (!primary && !out.empty()) out.front().primary = true;
  return out;
}

std::optional<MonitorInfo> PrimaryMonitor() {
  for (const MonitorInfo& m : EnumMonitors()) {
    if (m.primary) return m;
  }
  return std::nullopt;
}

std::optional<MonitorInfo> MonitorFromPoint(int x, int y) {
  std::optional<MonitorInfo> best;
  long long best_distance = LLONG_MAX;
  for (const MonitorInfo& m : EnumMonitors()) {
    long long d = DistanceSquared(m.monitor, x, y);
    // Strictly less, so the first enumerated monitor wins a tie.
    if (d < best_distance) {
      best_distance = d;
      best = m;
    }
  }
  return best;
}

std::optional<MonitorInfo> MonitorFromRect(const Rect& rect) {
  std::optional<MonitorInfo> best;
  long long best_overlap = 0;
  for (const MonitorInfo& m : EnumMonitors()) {
    long long o = Overlap(m.monitor, rect);
    if (o > best_overlap) {
      best_overlap = o;
      best = m;
    }
  }
  if (best) return best;
  // No monitor overlaps the rectangle, so its centre decides.
  return MonitorFromPoint(rect.left + rect.width() / 2, rect.top + rect.height() / 2);
}

int GetSystemMetrics(int index) {
  auto primary = PrimaryMonitor();
  if (!primary) return 0;
  if (index == SM_CXSCREEN) return primary->monitor.width();
  if (index == SM_CYSCREEN) return primary->monitor.height();
  return 0;
}

bool GetWorkArea(Rect* out) {
  auto primary = PrimaryMonitor();
  if (!primary || !out) return false;
  *out = primary->work;
  return true;
}

}  // namespace win
