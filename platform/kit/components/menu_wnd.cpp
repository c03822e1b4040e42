#include "platform/kit/components/menu_wnd.h"

#include <algorithm>
#include <filesystem>

#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/skin_builder.h"

namespace nim_comp {
namespace {

// Open menus, oldest first. UI thread only.
std::vector<CMenuWnd*>& OpenMenus() {
  static std::vector<CMenuWnd*> menus;
  return menus;
}

CMenuWnd* MenuOf(ui::Control* control) {
  return control ? dynamic_cast<CMenuWnd*>(control->GetWindow()) : nullptr;
}

}  // namespace

void CMenuElementUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"submenu") {
    submenu_ = value;
    return;
  }
  ListContainerElement::SetAttribute(name, value);
}

void CMenuElementUI::HandleEvent(ui::EventArgs& args) {
  if (args.Type == ui::kEventMouseEnter) {
    if (CMenuWnd* menu = MenuOf(this)) menu->OnElementEntered(this);
  }
  // An item is chosen when the button is released over it; selecting it as a list row on the
  // press would report the choice twice.
  if (args.Type == ui::kEventMouseButtonDown || args.Type == ui::kEventMouseRightButtonDown) return;
  if (args.Type == ui::kEventMouseButtonUp && IsEnabled() && submenu_.empty() &&
      GetPos().IsPointIn(args.ptMouse)) {
    // Close what was open before the choice: a handler may open a new menu.
    std::vector<CMenuWnd*> before = CMenuWnd::GetOpenMenus();
    std::vector<std::weak_ptr<void>> alive;
    for (CMenuWnd* m : before) alive.push_back(m->GetWeakFlag());
    SendEvent(ui::kEventSelect);
    for (size_t i = 0; i < before.size(); ++i) {
      if (!alive[i].expired()) before[i]->Close();
    }
    return;
  }
  ListContainerElement::HandleEvent(args);
}

bool CMenuWnd::Init(const std::wstring& xml, const std::wstring& skin_type, ui::UiPoint point,
                    int popup_position, bool no_focus) {
  no_focus_ = no_focus;
  if (skin_type != L"xml" ||
      !Create(parent_, L"MenuWnd", WS_POPUP,
              WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_LAYERED | (no_focus ? WS_EX_NOACTIVATE : 0))) {
    ui::KitLog(ui::LogLevel::kError, "CMenuWnd::Init cannot create the menu window");
    delete this;
    return false;
  }
  OpenMenus().push_back(this);
  // A menu's relative pictures are looked up beside its skin, as in a window of that skin folder.
  SetSkinFolder(ui::Utf8ToWide(std::filesystem::path(ui::WideToUtf8(ui::NormalizePath(xml))).parent_path().string()));
  ui::SkinBuilder builder([](const std::wstring& tag) -> ui::Control* {
    return tag == L"MenuElement" ? new CMenuElementUI() : nullptr;
  });
  ui::Box* root = builder.Create(xml, this);
  if (!root) {
    DestroyWindow();
    return false;
  }
  AttachDialog(root);

  point_ = point;
  popup_position_ = popup_position;
  Place();
  return true;
}

void CMenuWnd::Place() {
  const ui::UiPoint& point = point_;
  const ui::UiRect monitor = ui::GetBackend().GetMonitorRect({point.x, point.y, point.x + 1, point.y + 1});
  ui::UiSize size = GetRoot()->EstimateSize({monitor.GetWidth(), monitor.GetHeight()});
  const ui::UiRect skin_rect = GetPos();
  if (size.cx <= 0) size.cx = skin_rect.GetWidth();
  if (size.cy <= 0) size.cy = skin_rect.GetHeight();
  int left = (popup_position_ & kMenuOpenLeft) ? point.x - size.cx : point.x;
  int top = (popup_position_ & kMenuOpenUp) ? point.y - size.cy : point.y;
  if ((popup_position_ & kMenuStayOnScreen) && !monitor.IsRectEmpty()) {
    if (left + size.cx > monitor.right) left = point.x - size.cx;
    if (top + size.cy > monitor.bottom) top = point.y - size.cy;
    left = std::clamp(left, monitor.left, std::max(monitor.left, monitor.right - size.cx));
    top = std::clamp(top, monitor.top, std::max(monitor.top, monitor.bottom - size.cy));
  }
  SetPos({left, top, left + size.cx, top + size.cy}, false, no_focus_ ? SWP_NOACTIVATE : 0, HWND_TOPMOST);
}

void CMenuWnd::Show() {
  // Rows hidden or added since Init change the size: the menu is as tall as what it shows.
  Place();
  ShowWindow(true, !no_focus_);
}

CMenuElementUI* CMenuWnd::FindMenuElement(const std::wstring& name) const {
  return dynamic_cast<CMenuElementUI*>(FindControl(name));
}

std::vector<CMenuWnd*> CMenuWnd::GetOpenMenus() { return OpenMenus(); }

void CMenuWnd::CloseAllMenus() {
  const std::vector<CMenuWnd*> menus = OpenMenus();
  for (CMenuWnd* menu : menus) menu->Close();
}

void CMenuWnd::OnElementEntered(CMenuElementUI* element) {
  if (child_ && child_owner_ == element) return;
  if (child_) {
    child_->Close();
    child_->parent_menu_ = nullptr;
    child_ = nullptr;
    child_owner_ = nullptr;
  }
  if (element->GetSubMenuSkin().empty()) return;
  const ui::UiRect window = GetPos();
  const ui::UiRect row = element->GetPos();
  auto* sub = new CMenuWnd(GetHWND());
  if (!sub->Init(element->GetSubMenuSkin(), L"xml", {window.left + row.right, window.top + row.top},
                 kMenuDefaultPosition, true)) {
    return;
  }
  sub->parent_menu_ = this;
  child_ = sub;
  child_owner_ = element;
  sub->Show();
}

LRESULT CMenuWnd::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) {
  if (msg == WM_KEYDOWN && wparam == 0x1B) {  // Escape
    CloseAllMenus();
    handled = true;
    return 0;
  }
  if (msg == WM_ACTIVATE && LOWORD(wparam) == WA_INACTIVE && !no_focus_) {
    // Decide once the focus has landed. Moving into a sub-menu keeps the menus, and so does a
    // loss that the same input takes back: without a window manager, a menu that opens under
    // the pointer while no window holds the focus has it first through the pointer, loses it
    // and gets it for itself in one go.
    ui::GetBackend().PostAfterPendingInput(ToWeakCallback([] {
      for (CMenuWnd* menu : OpenMenus()) {
        if (menu->native() && menu->native()->IsActive()) return;
      }
      CloseAllMenus();
    }));
  }
  return Window::HandleMessage(msg, wparam, lparam, handled);
}

void CMenuWnd::OnFinalMessage(HWND) {
  auto& menus = OpenMenus();
  menus.erase(std::remove(menus.begin(), menus.end(), this), menus.end());
  if (parent_menu_ && parent_menu_->child_ == this) {
    parent_menu_->child_ = nullptr;
    parent_menu_->child_owner_ = nullptr;
  }
  if (child_) child_->parent_menu_ = nullptr;
  delete this;
}

bool CMenuWnd::CursorKeepsMenus(const ui::UiRect& button) {
  const ui::UiPoint pt = ui::GetBackend().GetCursorPos();
  if (button.IsPointIn(pt)) return true;
  for (CMenuWnd* menu : OpenMenus()) {
    const ui::UiRect r = menu->GetPos();
    if (r.IsPointIn(pt)) return true;
    // The strip between the button and a menu above or below it, over their common width.
    const int left = std::max(button.left, r.left);
    const int right = std::min(button.right, r.right);
    if (left >= right) continue;
    ui::UiRect gap;
    if (r.top >= button.bottom) gap = {left, button.bottom - 1, right, r.top + 1};
    if (r.bottom <= button.top) gap = {left, r.bottom - 1, right, button.top + 1};
    if (gap.IsPointIn(pt)) return true;
  }
  return false;
}

void CMenuWnd::CloseOnHoverOut(const ui::UiRect& button_screen_rect, std::function<void(bool)> done) {
  if (OpenMenus().empty() || CursorKeepsMenus(button_screen_rect)) {
    if (done) done(false);
    return;
  }
  nbase::PostDelayedTask(
      0,
      [button_screen_rect, done = std::move(done)] {
        if (OpenMenus().empty() || CursorKeepsMenus(button_screen_rect)) {
          if (done) done(false);
          return;
        }
        CloseAllMenus();
        if (done) done(true);
      },
      std::chrono::milliseconds(80));
}

}  // namespace nim_comp
