#pragma once
// Switching to another saved account without the login window: the saved accounts newest
// first (the current one on top, not tickable), a tick picks one, and btn_yes logs in with its
// stored phone and password digest. Success stores the login and posts
// "EVENT_SWITCH_ACCOUNTS", on which the main window restarts the program into the account;
// the add-account item posts "EVENT_EXIT_LOGIN". Created modally over the main window.
#include <string>
#include <vector>

#include <json/json.h>

#include "core/user_info.h"
#include "login/login_context.h"
#include "platform/kit/label.h"
#include "platform/kit/window_impl_base.h"

namespace ui {
class ListBox;
}

class SwitchAccountsForm : public ui::WindowImplBase {
 public:
  static constexpr const wchar_t* kClassName = L"SwitchAccountsForm";

  explicit SwitchAccountsForm(LoginContext context = LoginContext::process());

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"switch_accounts_form.xml"; }
  void InitWindow() override;

  void fillAccountList();
  void onLoginClicked();
  void loginWithAccount(const UserInfo& account);
  void onLoginResult(const Json::Value& reply, const std::string& phone, const std::string& password);
  void onLoginFailed(const std::wstring& message);
  static bool isMd5Hex(const std::string& text);

  int selectedIndex() const { return selectedIndex_; }

 private:
  void onNoReply();
  // The switch takes effect: the window goes and the client restarts into the stored account.
  void switchOver();

  LoginContext context_;
  int selectedIndex_ = -1;
  ui::ListBox* accountList_ = nullptr;
  std::vector<ui::CheckBox*> rowCheckBoxes_;
  ui::CheckBox* addAccounts_ = nullptr;
};
