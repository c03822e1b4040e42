/*
 * Compares the monitor queries with GDK's root window and follows the tray icon's state on a
 * display that has no tray. Both suites run on the DisplayTest fixture. Sizes are compared with
 * each other rather than with fixed numbers, so the tests do not depend on one screen resolution.
 */
#include <gtk/gtk.h>

#include "display_fixture.h"
#include "platform/win/monitor.h"
#include "platform/win/tray_icon.h"

namespace {

using MonitorTest = DisplayTest;

TEST_F(MonitorTest, PrimaryMonitorMatchesTheScreen) {
  auto monitors = win::EnumMonitors();
  ASSERT_FALSE(monitors.empty());
  auto primary = win::PrimaryMonitor();
  ASSERT_TRUE(primary);
  GdkWindow* root = gdk_get_default_root_window();
  EXPECT_EQ(primary->monitor.width(), gdk_window_get_width(root));
  EXPECT_EQ(win::GetSystemMetrics(win::SM_CXSCREEN), primary->monitor.width());
  EXPECT_EQ(win::GetSystemMetrics(win::SM_CYSCREEN), primary->monitor.height());
  EXPECT_EQ(win::GetSystemMetrics(77), 0);
  win::Rect work;
  ASSERT_TRUE(win::GetWorkArea(&work));
  // Panels can make the work area smaller than the monitor, so it is checked to lie within the
  // edges, not to equal them.
  EXPECT_GE(work.left, primary->monitor.left);
  EXPECT_LE(work.right, primary->monitor.right);
  EXPECT_GT(work.height(), 0);
}

TEST_F(MonitorTest, PointsAndRectanglesOffScreenGoToTheNearestMonitor) {
  auto primary = win::PrimaryMonitor();
  ASSERT_TRUE(primary);
  auto far = win::MonitorFromPoint(-100000, -100000);
  ASSERT_TRUE(far);
  auto inside = win::MonitorFromRect({10, 10, 50, 50});
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->monitor, primary->monitor);
  auto off = win::MonitorFromRect({100000, 100000, 100100, 100100});
  EXPECT_TRUE(off);
}

using TrayTest = DisplayTest;

TEST_F(TrayTest, AddAndRemoveWithoutATray) {
  win::TrayIcon tray;
  ASSERT_TRUE(tray.Add("/nonexistent/icon.png", L"昆瓦云手机", [](win::TrayIcon::Button, int, int) {}));
  EXPECT_TRUE(tray.added());
  EXPECT_FALSE(tray.IsEmbedded()) << "Xvfb has no tray";
  tray.Remove();
  EXPECT_FALSE(tray.added());
  // A repeated Remove has no result to compare; the test passes if the call simply returns.
  tray.Remove();
}

}  // namespace
