#pragma once
// The main window as far as the login needs it: it shows the logged-in phone (masked) and a
// log-out that restarts the program, which then shows the login window again. Account
// switching restarts it too ("EVENT_SWITCH_ACCOUNTS"), as does "EVENT_EXIT_LOGIN".
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/kit/windows_manager.h"

class MainForm : public nim_comp::WindowEx {
 public:
  static constexpr const wchar_t* kClassName = L"MainForm";

  // relaunch starts the new instance of the program and quit ends this one (LoginContext).
  MainForm(std::function<void()> relaunch, std::function<void()> quit);
  ~MainForm() override;

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return kClassName; }
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"minimal_main_form.xml"; }
  void InitWindow() override;
  void OnFinalMessage(HWND hWnd) override;

  // Log-out: "autoLogin" 0 and "token" "" in the settings, then restartApplication.
  void logout();
  // Hides the window, starts the program anew and closes this window with code 1.
  void restartApplication();

 private:
  std::function<void()> relaunch_;
  std::function<void()> quit_;
  bool restarting_ = false;
  std::vector<std::pair<std::string, int>> subscriptions_;
};
