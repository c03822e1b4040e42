#pragma once
// A window that shows one page of the service in a browser control of its own and offers the
// page getToken, openUrl and jumpToChangePassword. It is created over its opener and shown
// modally; it deletes itself when closed, and its browser closes with it.
#include <functional>
#include <string>

#include "platform/base/callback.h"
#include "platform/kit/window_impl_base.h"

namespace nim_comp {
class CefControlBase;
}

class WebViewForm : public ui::WindowImplBase {
 public:
  static constexpr const wchar_t* kClassName = L"WebViewForm";
  // The window style the openers create it with; the authorisation page leaves out the sizing
  // border (0x00CA0000).
  static constexpr DWORD kStyle = 0x00CE0000;
  static constexpr const wchar_t* kApplicationSkin = L"application_webview_form.xml";
  static constexpr const wchar_t* kLoginSkin = L"login_authorize_webview_form.xml";

  WebViewForm(std::string url, std::wstring title, int width, int height, std::wstring skinFile);

  // Creates the window over owner, centres it there and shows it modally; nullptr on failure.
  static WebViewForm* ShowOver(HWND owner, const std::string& url, const std::wstring& title, int width, int height,
                               const std::wstring& skinFile = kApplicationSkin, DWORD style = kStyle);
  // How jumpToChangePassword opens the password window over a web window; set once at start-up.
  static void SetChangePasswordOpener(std::function<void(HWND owner)> opener);

  void setCloseCallback(std::function<void()> callback) { close_callback_ = std::move(callback); }
  nim_comp::CefControlBase* browser() const { return browser_; }

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return skin_file_; }
  void InitWindow() override;
  LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  // The page functions (also what the tests call).
  static std::string getTokenAnswer(bool* success);
  void openUrl(const std::string& params);
  void jumpToChangePassword();

 private:
  void registerPageFunctions();

  nim_comp::CefControlBase* browser_ = nullptr;
  std::string url_;
  std::wstring title_;
  int width_;
  int height_;
  std::wstring skin_file_;
  std::function<void()> close_callback_;
};
