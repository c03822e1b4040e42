#pragma once
// Stands in for the login window until it exists: a small window of class "LoginForm" whose
// closing ends the program the way closing the login window without a login does.
#include <string>

#include "platform/kit/window_impl_base.h"

class LoginPlaceholderForm : public ui::WindowImplBase {
 public:
  static constexpr const wchar_t* kClassName = L"LoginForm";

  std::wstring GetSkinFolder() override { return L""; }
  std::wstring GetSkinFile() override { return L""; }
  std::wstring GetWindowClassName() const override { return kClassName; }
  void InitWindow() override;

 protected:
  // Built in code: the placeholder has no skin file.
  LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  void OnFinalMessage(HWND hWnd) override;
};
