#pragma once
// The popup list of saved accounts under the login window's phone row: class "MenuBox",
// window name "MENU_BOX". It closes itself when it loses the activation or on Escape.
// The caller fills and sizes its controls by name between Create and showAt.
#include <string>

#include "platform/kit/windows_manager.h"

class AccountMenuBox : public nim_comp::WindowEx {
 public:
  static constexpr const wchar_t* kClassName = L"MenuBox";
  static constexpr const wchar_t* kWindowName = L"MENU_BOX";

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return kWindowName; }
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"account_menu.xml"; }

  // The open list, if any.
  static AccountMenuBox* openOne();
  // Places the list at the screen point, inside the work area of its monitor, and shows it.
  void showAt(ui::UiPoint point);

 protected:
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
};
