/*
 * Runs a popup menu in two stages, since its size is known only after the caller has filled it.
 * showAtPoint stores the anchor, direction and activation choice and creates the window;
 * fitToMonitor then measures the content and uses those stored values to place it. HandleMessage
 * closes the popup.
 */
#include "shell/menu_box.h"

#include <algorithm>

#include "platform/win/virtual_keys.h"
#include "platform/kit/backend.h"
#include "platform/kit/box.h"

MenuBox* MenuBox::openOne() { return dynamic_cast<MenuBox*>(ui::Window::FindTopWindow(kClassName, kWindowName)); }

bool MenuBox::showAtPoint(const std::wstring& skinFile, ui::UiPoint anchor, int direction, bool noActivate) {
  // Stored before Create, which builds the window from the skin that GetSkinFile returns.
  anchor_ = anchor;
  direction_ = direction;
  skin_file_ = skinFile;
  no_activate_ = noActivate;
  // The popup must come from new, and the caller must not touch it after false.
  if (!Create(owner_, kWindowName, WS_POPUP, WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_LAYERED)) {
    delete this;
    return false;
  }
  // Climbs the chain of owners to the outermost window.
  ui::Window* top = this;
  while (ui::Window* up = FromHWND(top->GetOwner())) top = up;
  ShowWindowCmd(noActivate ? SW_SHOWNOACTIVATE : SW_SHOW);
  SetPos({anchor.x, anchor.y, anchor.x, anchor.y}, false, SWP_NOSIZE | (noActivate ? SWP_NOACTIVATE : 0));
  // The window the popup drops from keeps looking active.
  if (top != this) top->SendMessage(WM_NCACTIVATE, 1);
  return true;
}

// With a monitor bottom of 1080, an anchor at y = 1000 and a height of 200, a kDown popup flips to
// 800. A kUp popup anchored at 100 would start at -100, so it drops down instead.
ui::UiRect MenuBox::placeOnMonitor(ui::UiPoint anchor, ui::UiSize size, int direction, const ui::UiRect& monitor) {
  int y = anchor.y;
  if (direction == kDown && anchor.y + size.cy > monitor.bottom) y = anchor.y - size.cy;
  else if (direction == kUp && anchor.y - size.cy > monitor.top) y = anchor.y - size.cy;
  y = std::max(y, monitor.top);
  int x = std::min(anchor.x, monitor.right - size.cx);
  // The left and top limits come last, so a popup larger than the monitor keeps its top left
  // corner in view.
  x = std::max(x, monitor.left);
  return {x, y, x + size.cx, y + size.cy};
}

void MenuBox::fitToMonitor() {
  ui::Box* root = GetRoot();
  if (!root) return;
  // Both rectangles depend on where showAtPoint put the window, so that call must come first. The
  // work area only bounds the estimate; placement uses the whole monitor.
  const ui::UiRect monitor = ui::GetBackend().GetMonitorRect(GetPos());
  const ui::UiRect work = ui::GetBackend().GetWorkArea(GetPos());
  ui::UiSize size = root->EstimateSize({work.GetWidth(), work.GetHeight()});
  // A fixed size in the skin overrides the estimate, separately for width and height.
  if (root->GetFixedWidth() > 0) size.cx = root->GetFixedWidth();
  if (root->GetFixedHeight() > 0) size.cy = root->GetFixedHeight();
  const ui::UiRect rc = placeOnMonitor(anchor_, size, direction_, monitor);
  SetPos(rc, false, SWP_SHOWWINDOW | (no_activate_ ? SWP_NOACTIVATE : 0), HWND_TOPMOST);
  if (!no_activate_) ActiveWindow();
}

LRESULT MenuBox::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // Handled here completely, whereas Escape is still passed on to the base class after the close.
  if (uMsg == WM_KILLFOCUS) {
    Close(1);
    bHandled = true;
    return 0;
  }
  if (uMsg == WM_KEYDOWN && wParam == static_cast<WPARAM>(win::VK_ESCAPE)) Close(1);
  return WindowEx::HandleMessage(uMsg, wParam, lParam, bHandled);
}
