#pragma once
// What the account dialogs (first password, password, phone and security password change,
// phone binding) share: where their requests go, their "系统提示" message box and toast, the
// edits they read, and showing themselves modally over an owner.
#include <functional>
#include <string>

#include "login/login_context.h"
#include "login/ui_post.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/components/msg_box.h"
#include "platform/kit/window_impl_base.h"

namespace ui {
class Label;
class RichEdit;
}  // namespace ui

class AccountFormBase : public ui::WindowImplBase {
 public:
  // The style every account dialog is created with: caption, system menu, sizing frame and
  // minimise box.
  static constexpr DWORD kDialogStyle = 0x00CE0000;

  explicit AccountFormBase(LoginContext context) : context_(std::move(context)) {}

  std::wstring GetSkinFolder() override { return L"kavo"; }

  // Creates the native window owned by owner, centres it over the owner and shows it modally.
  bool showModalOver(HWND owner, const std::wstring& windowName);

  // The message box over this window, titled "系统提示" with the single button STRING_OK; done,
  // when given, runs with the answer once the box has closed, bound to this window.
  void notice(const std::wstring& content, std::function<void(nim_comp::MsgBoxRet)> done = {});
  void toast(const std::wstring& content, int durationMs = 2000);

  // The last box and toast shown, for tests (ui::Window::FromHWND tells whether they are open).
  HWND lastNoticeBox() const { return lastNotice_; }
  HWND lastToast() const { return lastToast_; }

  const LoginContext& context() const { return context_; }
  // Made on the UI thread: a callable for any thread that posts f with its arguments to the UI
  // thread, where it runs only while this window exists. Reply callbacks are made with it.
  template <typename F>
  auto onUi(F f) const {
    return login_ui::postToUi(*this, std::move(f));
  }

 protected:
  // Binds an edit: its length limit in UTF-16 units; nullptr when the skin lacks it.
  ui::RichEdit* bindEdit(const wchar_t* name, int limit);
  static std::wstring textOf(const ui::RichEdit* edit);
  static std::string utf8Of(const ui::RichEdit* edit);
  // The signed-in account's phone number; empty before a login.
  static std::string accountPhone();
  // Checks a new password typed twice; on a fault tells the user and returns false.
  bool checkNewPassword(const std::wstring& password, const std::wstring& again);
  // A click handler on a control of the skin, bound to this window.
  void onClick(const wchar_t* name, std::function<void()> handler);

 private:
  LoginContext context_;
  HWND lastNotice_ = nullptr;
  HWND lastToast_ = nullptr;
};
