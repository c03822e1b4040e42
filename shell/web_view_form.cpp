/*
 * Opens a window around a single web page and answers the calls that page makes back into the
 * program. ShowOver builds and shows the window, InitWindow fills in the title and loads the
 * address, and registerPageFunctions binds the page's calls to the handlers below. Those handlers
 * work from process-wide state: the logged-in user, the stored settings and one shared opener for
 * the password window.
 */
#include "shell/web_view_form.h"

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/process_helpers.h"
#include "core/storage_manager.h"
#include "core/user_info.h"
#include "platform/browser/cef_control_base.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"

namespace {

constexpr const char* kSuccessText = "{ \"message\": \"Success.\" }";

// One opener serves all web windows. It is empty until SetChangePasswordOpener runs, so callers
// test it before calling.
std::function<void(HWND)>& passwordOpener() {
  static std::function<void(HWND)> opener;  // UI thread
  return opener;
}

// Compact, members in name order, without the writer's closing line feed.
std::string compact(const Json::Value& value) {
  // Trailing line feeds are stripped in a loop, so text that ends in several of them also comes
  // out as one line.
  std::string text = jsonToString(value);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

WebViewForm::WebViewForm(std::string url, std::wstring title, int width, int height, std::wstring skinFile)
    : url_(std::move(url)), title_(std::move(title)), width_(width), height_(height), skin_file_(std::move(skinFile)) {}

WebViewForm* WebViewForm::ShowOver(HWND owner, const std::string& url, const std::wstring& title, int width,
                                   int height, const std::wstring& skinFile, DWORD style) {
  auto* form = new WebViewForm(url, title, width, height, skinFile);
  // Only a form whose creation failed is deleted here. After success the window owns itself, so
  // the caller must not delete the returned pointer or keep it past closing.
  if (!form->Create(owner, kClassName, style, 0)) {
    delete form;
    return nullptr;
  }
  form->CenterWindow();
  form->ShowModalFake(owner);
  return form;
}

void WebViewForm::SetChangePasswordOpener(std::function<void(HWND owner)> opener) {
  passwordOpener() = std::move(opener);
}

void WebViewForm::InitWindow() {
  SetText(title_);
  // The skin file is chosen by the caller, so each control is looked up and tested; a skin without
  // one loses just that feature.
  if (auto* label = dynamic_cast<ui::Label*>(FindControl(L"label_window_title"))) label->SetText(title_);
  if (auto* close = FindControl(L"closebtn")) {
    close->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      Close(0);
      return true;
    }));
  }
  browser_ = dynamic_cast<nim_comp::CefControlBase*>(FindControl(L"cef_control"));
  if (browser_) {
    // Every new browser of the control gets the functions again.
    browser_->setAfterCreatedHandler(ToWeakCallback([this](const auto&) { registerPageFunctions(); }));
    // The after-created handler is set before loading, so a browser created from here on finds it
    // in place.
    browser_->LoadUrl(ui::Utf8ToWide(url_));
  }
  Resize(width_, height_, true);
}

void WebViewForm::registerPageFunctions() {
  if (!browser_) return;
  // This runs for each browser the control creates, so the earlier registrations are dropped
  // before the same names are bound again.
  browser_->UnregisterCppFunction("getToken");
  browser_->UnregisterCppFunction("openUrl");
  browser_->UnregisterCppFunction("jumpToChangePassword");
  browser_->RegisterCppFunction("getToken", ToWeakCallback([](const std::string&, nim_comp::ReportResultFunction reply) {
    bool success = false;
    const std::string answer = getTokenAnswer(&success);
    reply(success, answer);
  }));
  browser_->RegisterCppFunction("openUrl",
                                ToWeakCallback([this](const std::string& params, nim_comp::ReportResultFunction reply) {
                                  // openUrl returns nothing, so the reply tells the page that the
                                  // call arrived, not that an address was opened.
                                  openUrl(params);
                                  reply(true, kSuccessText);
                                }));
  browser_->RegisterCppFunction("jumpToChangePassword",
                                ToWeakCallback([this](const std::string&, nim_comp::ReportResultFunction reply) {
                                  jumpToChangePassword();
                                  reply(true, kSuccessText);
                                }));
}

std::string WebViewForm::getTokenAnswer(bool* success) {
  struct Credentials {
    std::int64_t userId = 0;
    std::string token;
  };
  // Id and token are copied in a single read, so both come from the same UserInfo.
  const Credentials user = GlobalData::instance().readUser([](const UserInfo& u) { return Credentials{u.userId, u.token}; });
  Json::Value answer(Json::objectValue);
  // An id of 0 or less, or an empty token, counts as logged out: the page gets code -1 and a
  // message, with success false.
  if (user.userId <= 0 || user.token.empty()) {
    answer["code"] = -1;
    answer["msg"] = "用户信息不存在";
    *success = false;
    return compact(answer);
  }
  answer["userId"] = Json::Int64(user.userId);
  answer["token"] = user.token;
  answer["pcVersion"] = Json::UInt(AppEnvironment::versionCode());
  answer["clientType"] = AppEnvironment::clientType();
  answer["channel"] = AppEnvironment::instance().channel();
  answer["supplierType"] = 0;
  answer["terminalType"] = "win";
  answer["showModifyPassword"] = StorageManager::instance().getInt("showModifyPassword", 0);
  *success = true;
  return compact(answer);
}

void WebViewForm::openUrl(const std::string& params) {
  Json::Value value;
  if (!parseJsonString(params, value)) return;
  const std::string url = jsonString(value, "url");
  // Only web addresses reach the desktop's opener; anything else is refused there.
  if (!url.empty()) utils::openWithShell(ui::Utf8ToWide(url));
}

void WebViewForm::jumpToChangePassword() {
  if (passwordOpener()) passwordOpener()(GetHWND());
}

LRESULT WebViewForm::OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // The callback runs before the base class handles the close, while the window still exists.
  if (close_callback_) close_callback_();
  return ui::WindowImplBase::OnClose(uMsg, wParam, lParam, bHandled);
}
