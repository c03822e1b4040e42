/*
 * Takes the two typed passwords on btn_ok, stops unless checkNewPassword accepts them, and posts
 * the digest. Both replies return through onUi: success hides the dialog and closes it after a
 * notice, while failure shows the message and leaves the dialog open for another try.
 */
#include "login/set_password_form.h"

#include "core/crypto_utils.h"
#include "core/json_utils.h"
#include "core/text_encoding.h"
#include "net/http_manager.h"

void SetPasswordForm::InitWindow() {
  richPassword_ = bindEdit(L"rich_password", 30);
  richAgain_ = bindEdit(L"rich_again", 30);
  onClick(L"btn_cancel", [this] { Close(1); });
  onClick(L"closebtn", [this] { Close(1); });
  onClick(L"btn_ok", [this] { submit(); });
  SetTopMost(true);
}

void SetPasswordForm::submit() {
  const std::wstring password = textOf(richPassword_);
  const std::wstring again = textOf(richAgain_);
  if (!checkNewPassword(password, again)) return;
  Json::Value body(Json::objectValue);
  // MD5 works on bytes, so the text is first turned into UTF-8; hashing the wide characters
  // directly would give another digest.
  body["newPassword"] = Md5HexOfString(utils::wideToUtf8(password));
  context().http->http_post(context().url("/user/firstUpdateUserPassword"), jsonToString(body),
                            onUi([this](const Json::Value&) { onFirstPasswordSet(); }),
                            onUi([this](int, const std::wstring& message) { onFirstPasswordFailed(message); }));
}

void SetPasswordForm::onFirstPasswordSet() {
  ShowWindow(false);
  // However the box is closed, the hidden dialog goes too, so its owner is enabled again.
  notice(L"修改成功", [this](nim_comp::MsgBoxRet) { Close(1); });
}

void SetPasswordForm::onFirstPasswordFailed(const std::wstring& message) { notice(message); }
