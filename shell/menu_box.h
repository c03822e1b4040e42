#pragma once
// A borderless popup list that drops below (or above) a screen point, filled from a skin file
// the caller chooses and sized to its content. Class "MenuBox", window "MENU_BOX", so that a
// caller can find an open one. It closes itself on focus loss and on Escape.
//
//   auto* menu = new MenuBox(owner);
//   menu->showAtPoint(L"account_menu.xml", anchor, 0, false);
//   ... fill the controls of the skin ...
//   menu->fitToMonitor();
#include <string>

#include "platform/kit/windows_manager.h"

class MenuBox : public nim_comp::WindowEx {
 public:
  static constexpr const wchar_t* kClassName = L"MenuBox";
  static constexpr const wchar_t* kWindowName = L"MENU_BOX";
  enum Direction { kDown = 0, kUp = 1 };

  explicit MenuBox(HWND owner) : owner_(owner) {}

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return kWindowName; }
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return skin_file_; }

  // The open popup, if any.
  static MenuBox* openOne();

  // Creates the window from the skin file and shows it at the anchor; false when the window
  // cannot be created (the object is then deleted).
  bool showAtPoint(const std::wstring& skinFile, ui::UiPoint anchor, int direction, bool noActivate);
  // Sizes the popup to its content and places it on its monitor.
  void fitToMonitor();

  // Where a popup of that size goes: flipped up or down to stay on the monitor, moved left
  // from the right edge, never left of or above the monitor.
  static ui::UiRect placeOnMonitor(ui::UiPoint anchor, ui::UiSize size, int direction, const ui::UiRect& monitor);

 protected:
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 private:
  HWND owner_;
  ui::UiPoint anchor_;
  int direction_ = kDown;
  std::wstring skin_file_;
  bool no_activate_ = false;
};
