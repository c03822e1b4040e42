/*
 * Sets a new login password, with an SMS code as proof. A click on the send button compares the
 * two entries and lets the VerifyCodeSender run the captcha for the account's phone; OK then sends
 * the password's digest together with the code. Success ends in "EVENT_EXIT_LOGIN", which MainForm
 * answers with a log-out and restart.
 */
#include "login/modify_password_form.h"

#include "core/crypto_utils.h"
#include "core/event_bus.h"
#include "core/json_utils.h"
#include "core/text_encoding.h"
#include "net/http_manager.h"
#include "platform/kit/label.h"

void ModifyPasswordForm::InitWindow() {
  if (auto* label = dynamic_cast<ui::Label*>(FindControl(L"label_phone"))) {
    label->SetText(utils::utf8ToWide(accountPhone()));
  }
  richPassword_ = bindEdit(L"rich_password", 30);
  richAgain_ = bindEdit(L"rich_again", 30);
  richCode_ = bindEdit(L"rich_code", 6);
  sender_.bindButton(dynamic_cast<ui::Label*>(FindControl(L"btn_send")));
  onClick(L"btn_send", [this] { onSendClicked(); });
  onClick(L"btn_cancel", [this] { Close(1); });
  onClick(L"closebtn", [this] { Close(1); });
  onClick(L"btn_ok", [this] { submit(); });
}

void ModifyPasswordForm::onSendClicked() {
  const std::wstring password = textOf(richPassword_);
  const std::wstring again = textOf(richAgain_);
  // Only empty or different entries are caught here, before a code is requested; checkNewPassword
  // judges them again in submit, as they may be edited in between.
  if (password.empty() || again.empty() || password != again) {
    notice(L"请输入正确的密码");
    return;
  }
  sender_.verifyHuman(utils::utf8ToWide(accountPhone()));
}

void ModifyPasswordForm::submit() {
  const std::wstring password = textOf(richPassword_);
  const std::wstring again = textOf(richAgain_);
  if (!checkNewPassword(password, again)) return;
  Json::Value body(Json::objectValue);
  body["mobilePhone"] = accountPhone();
  // The digest is taken over the UTF-8 bytes, and the body carries no plain password.
  body["newPassword"] = Md5HexOfString(utils::wideToUtf8(again));
  body["verifyCode"] = utf8Of(richCode_);
  context().http->http_post(context().url("/user/updateUserPassword"), jsonToString(body),
                            onUi([this](const Json::Value&) { onPasswordChanged(); }),
                            onUi([this](int, const std::wstring& message) { notice(message); }));
}

void ModifyPasswordForm::onPasswordChanged() {
  // Hidden, not closed, because the callback below still uses this object.
  ShowWindow(false);
  // The password has changed on the service whatever the answer: every way of closing the box
  // sends the user back to log in, and the hidden dialog never keeps its owner disabled.
  notice(L"修改成功，请返回登录界面", [this](nim_comp::MsgBoxRet) {
    EventBus<>::instance().post("EVENT_EXIT_LOGIN");
    Close(1);
  });
}
