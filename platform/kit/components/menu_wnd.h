#pragma once
// The kit's popup menu: a borderless window of class "MenuWnd" built from an XML skin whose
// <MenuElement> rows fire kEventSelect when chosen. A row with the attribute submenu="file.xml"
// opens that menu beside itself while the mouse is on it. Menus close when a row is chosen,
// on Escape, when they lose the focus to a window that is no menu, or by the hover-out rule.
// UI thread only.
#include <functional>
#include <string>
#include <vector>

#include "platform/kit/scroll_box.h"
#include "platform/kit/window.h"

namespace nim_comp {

// Where the menu opens from its point; the default (56) opens right and down and keeps the
// menu on the monitor.
enum MenuPopupPosition : int {
  kMenuOpenLeft = 1 << 1,
  kMenuOpenUp = 1 << 2,
  kMenuOpenRight = 1 << 3,
  kMenuOpenDown = 1 << 4,
  kMenuStayOnScreen = 1 << 5,
  kMenuDefaultPosition = kMenuOpenRight | kMenuOpenDown | kMenuStayOnScreen,
};

class CMenuWnd;

class CMenuElementUI : public ui::ListContainerElement {
 public:
  std::wstring GetType() const override { return L"MenuElement"; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void HandleEvent(ui::EventArgs& args) override;
  const std::wstring& GetSubMenuSkin() const { return submenu_; }

 private:
  std::wstring submenu_;
};

class CMenuWnd : public ui::Window {
 public:
  explicit CMenuWnd(HWND parent = nullptr) : parent_(parent) {}

  // Builds the menu from the skin (relative to the theme folder; skin_type "xml") and places
  // it at point (screen coordinates) as popup_position says. False when the skin cannot be
  // built; the object then deletes itself. Rows may be hidden or added until Show, which sizes
  // the window to the rows that show.
  bool Init(const std::wstring& xml, const std::wstring& skin_type, ui::UiPoint point,
            int popup_position = kMenuDefaultPosition, bool no_focus = false);
  void Show();

  std::wstring GetWindowClassName() const override { return L"MenuWnd"; }
  // The menu's row of that name, or nullptr.
  CMenuElementUI* FindMenuElement(const std::wstring& name) const;

  // Every menu open now, oldest first.
  static std::vector<CMenuWnd*> GetOpenMenus();
  static void CloseAllMenus();
  // The hover-out rule, for the button that opened a menu when the mouse leaves it: the menus
  // stay while the cursor is on the button, on an open menu or in the gap between the button
  // and a menu; otherwise the rule looks again after 80 ms and then closes every menu.
  // done(closed) runs on the UI thread once the rule has decided.
  static void CloseOnHoverOut(const ui::UiRect& button_screen_rect, std::function<void(bool closed)> done);

  // Opens or closes the sub-menu of a row (called by the rows).
  void OnElementEntered(CMenuElementUI* element);

 protected:
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) override;
  void OnFinalMessage(HWND hwnd) override;

 private:
  static bool CursorKeepsMenus(const ui::UiRect& button_screen_rect);
  // Sizes the window to the rows that show and places it at point_ as popup_position_ says.
  void Place();

  HWND parent_;
  bool no_focus_ = false;
  ui::UiPoint point_;
  int popup_position_ = kMenuDefaultPosition;
  CMenuWnd* child_ = nullptr;          // the open sub-menu
  CMenuElementUI* child_owner_ = nullptr;
  CMenuWnd* parent_menu_ = nullptr;
};

}  // namespace nim_comp
