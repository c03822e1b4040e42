// The arrangement of the open windows from the window-sort sub-menu: in card order, left to
// right and top to bottom from the corner of the screen the main window is on, at a fixed or
// their own size, or all closed. The main window itself is never arranged or closed. UI
// thread only.
#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "core/global_data.h"
#include "core/storage_manager.h"
#include "main/main_form.h"
#include "ops/pad_window_layout.h"
#include "ops/pad_window_order.h"
#include "platform/kit/global_manager.h"
#include "platform/win/monitor.h"

namespace {

// A collected window with the weak flag taken at the same time. The raw pointer may outlive its
// window, because the messages sent while arranging can run code that destroys windows, so it is
// used behind the flag.
struct ArrangeTarget {
  nim_comp::WindowEx* window;
  std::weak_ptr<void> alive;
  PadWindowKey key;
};

// The flag is tested first: IsWindow reads the object itself, which must not be touched once the
// flag has expired.
bool arrangeTargetAlive(const ArrangeTarget& w) { return !w.alive.expired() && w.window->IsWindow(); }

}  // namespace

// A set arrangeScreenSource_ wins; otherwise the whole rectangle of the monitor under the main
// window is used, and failing that the system's screen size from 0,0. No positive size gives
// nullopt, and the arrangement is then skipped.
std::optional<window_layout::Screen> MainForm::arrangeScreen() const {
  if (arrangeScreenSource_) return arrangeScreenSource_();
  const ui::UiRect own = GetPos();
  if (auto monitor = win::MonitorFromRect({own.left, own.top, own.right, own.bottom})) {
    const win::Rect& r = monitor->monitor;
    return window_layout::Screen{r.left, r.top, r.width(), r.height()};
  }
  const int width = win::GetSystemMetrics(win::SM_CXSCREEN);
  const int height = win::GetSystemMetrics(win::SM_CYSCREEN);
  if (width <= 0 || height <= 0) return std::nullopt;
  return window_layout::Screen{0, 0, width, height};
}

void MainForm::arrangePadWindows(int mode) {
  GlobalData& data = GlobalData::instance();
  std::vector<ArrangeTarget> windows;
  for (nim_comp::WindowEx* window : nim_comp::WindowsManager::GetInstance()->GetAllWindows()) {
    if (window == this || !window->IsWindow()) continue;
    windows.push_back({window, window->GetWeakFlag(), {}});
  }
  {
    const std::vector<int>& order = data.cardOrderIds();
    std::unordered_map<int, int> positions;
    positions.reserve(order.size());
    // emplace keeps the first position if an id is listed twice.
    for (std::size_t i = 0; i < order.size(); ++i) positions.emplace(order[i], static_cast<int>(i));
    std::unordered_map<int, std::string> names;
    auto tables = data.devices();
    for (ArrangeTarget& w : windows) {
      // Keys are made twice: this one, with empty maps, only yields the equipment id needed to
      // look up the name, and the real key follows once all the names are gathered.
      const PadWindowKey probe = padWindowKeyOf(w.window->GetWindowId(), {}, {});
      if (auto pad = tables->findPad(probe.equipmentId)) names.emplace(probe.equipmentId, pad->padName);
    }
    for (ArrangeTarget& w : windows) w.key = padWindowKeyOf(w.window->GetWindowId(), positions, names);
  }
  // Windows that compare equal keep the order in which the manager listed them.
  std::stable_sort(windows.begin(), windows.end(), [](const ArrangeTarget& a, const ArrangeTarget& b) {
    return comparePadWindowsForArrange(a.key, b.key);
  });

  if (mode == window_layout::kCloseAll) {
    for (const ArrangeTarget& w : windows) {
      // Posted rather than sent, so no window handles its close while this loop is still running.
      if (arrangeTargetAlive(w)) w.window->PostMessage(WM_CLOSE);
    }
    return;
  }
  const auto screen = arrangeScreen();
  if (!screen) return;
  std::vector<window_layout::Size> sizes;
  sizes.reserve(windows.size());
  // One size per window, none skipped, because placements are matched to windows by index below.
  for (const ArrangeTarget& w : windows) {
    const ui::UiRect rect = w.window->GetPos();
    sizes.push_back({rect.GetWidth(), rect.GetHeight()});
  }
  const int guidePos = StorageManager::instance().getInt("setting_guide_pos", 1);
  const auto placements =
      window_layout::layoutWindows(sizes, mode, *screen, ui::DpiManager::GetInstance()->GetScale(), guidePos);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const ArrangeTarget& w = windows[i];
    if (!arrangeTargetAlive(w)) continue;
    const window_layout::Placement& p = placements[i];
    const ui::UiRect rect(p.x, p.y, p.x + p.width, p.y + p.height);
    if (p.hidden) {
      w.window->SetPos(rect, false, SWP_NOZORDER);
      w.window->ShowWindow(false, false);
      continue;
    }
    RECT sizing{p.x, p.y, p.x + p.width, p.y + p.height};
    // Lets the window handle the new size as if its corner were dragged. The call returns after
    // the handler has run, which may have destroyed the window, hence the second check. The
    // placement uses rect, not what the handler leaves in sizing.
    w.window->SendMessage(WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&sizing));
    if (!arrangeTargetAlive(w)) continue;
    w.window->SetPos(rect, false, SWP_NOZORDER);
    if (w.window->IsMinimized()) {
      w.window->Restore();
    } else {
      if (!w.window->IsWindowVisible()) w.window->ShowWindow(true, false);
      w.window->ActiveWindow();
    }
  }
}
