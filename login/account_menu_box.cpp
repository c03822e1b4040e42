/*
 * Sizes the popup from its root box, pushes it into the monitor's work area and shows it; the
 * message handler closes it again. openOne finds the open list through the window manager by class
 * and window name, so no pointer to it has to be kept.
 */
#include "login/account_menu_box.h"

#include <algorithm>

#include "platform/kit/backend.h"
#include "platform/kit/box.h"

namespace {
constexpr WPARAM kEscapeKey = 0x1B;
}  // namespace

AccountMenuBox* AccountMenuBox::openOne() {
  return dynamic_cast<AccountMenuBox*>(nim_comp::WindowsManager::GetInstance()->GetWindow(kClassName, kWindowName));
}

void AccountMenuBox::showAt(ui::UiPoint point) {
  ui::Box* root = GetRoot();
  ui::UiSize size = root ? root->EstimateSize({9999, 9999}) : ui::UiSize{};
  // A fixed width or height from the skin or the caller overrides the estimate.
  if (root && root->GetFixedWidth() > 0) size.cx = root->GetFixedWidth();
  if (root && root->GetFixedHeight() > 0) size.cy = root->GetFixedHeight();
  ui::UiRect rect{point.x, point.y, point.x + size.cx, point.y + size.cy};
  const ui::UiRect work = ui::GetBackend().GetWorkArea(rect);
  if (rect.right > work.right) rect.Offset(work.right - rect.right, 0);
  if (rect.bottom > work.bottom) rect.Offset(0, work.bottom - rect.bottom);
  // Left and top are corrected last, so a list larger than the work area keeps its top-left corner
  // visible. With a work area of 0 to 1920, a 300 wide list at x 1800 is moved to 1620.
  rect.Offset(std::max(0, work.left - rect.left), std::max(0, work.top - rect.top));
  SetPos(rect, false, 0);
  ShowWindow(true, true);
}

LRESULT AccountMenuBox::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  if ((uMsg == WM_ACTIVATE && LOWORD(wParam) == WA_INACTIVE) || (uMsg == WM_KEYDOWN && wParam == kEscapeKey)) {
    Close(0);
    bHandled = true;
    return 0;
  }
  return WindowEx::HandleMessage(uMsg, wParam, lParam, bHandled);
}
