/*
 * Sets the account's security password after an SMS code. The send button requests the code
 * straight from the VerifyCodeSender, and OK checks the entries in order before it sends the
 * digests, the phone and the code. Success closes the form and leaves the session as it is, unlike
 * a change of login password or phone.
 */
#include "login/modify_safe_form.h"

#include "core/crypto_utils.h"
#include "core/json_utils.h"
#include "core/string_utils.h"
#include "core/text_encoding.h"
#include "net/http_manager.h"
#include "platform/kit/label.h"

void ModifySafeForm::InitWindow() {
  if (auto* label = dynamic_cast<ui::Label*>(FindControl(L"label_phone"))) {
    label->SetText(utils::maskPhone(utils::utf8ToWide(accountPhone())));
  }
  richCode_ = bindEdit(L"rich_code", 6);
  richPassword1_ = bindEdit(L"rich_new_password1", 6);
  richPassword2_ = bindEdit(L"rich_new_password2", 6);
  sender_.bindButton(dynamic_cast<ui::Label*>(FindControl(L"btn_send")));
  // The account's phone is read at the click, so no number has to be typed or kept by the form.
  onClick(L"btn_send", [this] { sender_.sendSmsCode(utils::utf8ToWide(accountPhone())); });
  onClick(L"closebtn", [this] { Close(1); });
  onClick(L"btn_ok", [this] { submit(); });
}

void ModifySafeForm::submit() {
  const std::string code = utf8Of(richCode_);
  const std::string password1 = utf8Of(richPassword1_);
  const std::string password2 = utf8Of(richPassword2_);
  // Only the first problem is reported: an empty code with "12" and "34" as passwords gives the
  // toast about the code and says nothing of the mismatch.
  if (code.empty()) {
    toast(L"请输入验证码");
    return;
  }
  if (password1.empty() || password2.empty()) {
    toast(L"请输入密码");
    return;
  }
  // The typed texts are compared, so the two digests sent below are equal.
  if (password1 != password2) {
    notice(L"密码不一致，请重新输入");
    return;
  }
  Json::Value body(Json::objectValue);
  body["pwd"] = Md5HexOfString(password1);
  body["enterAgainPwd"] = Md5HexOfString(password2);
  body["phone"] = accountPhone();
  body["smsVerCode"] = code;
  context().http->http_post(context().url("/userEquipment/setSecurityPwd"), jsonToString(body),
                            onUi([this](const Json::Value&) { onSecurityPasswordSet(); }),
                            onUi([this](int, const std::wstring& message) { notice(message); }));
}

void ModifySafeForm::onSecurityPasswordSet() {
  notice(L"设置成功", [this](nim_comp::MsgBoxRet) { Close(1); });
}
