/*
 * Moves the account to another phone number, using one code for the current number and one for the
 * new. Each send button checks its own field against the number in the session before its
 * VerifyCodeSender starts the captcha. OK sends both numbers with both codes in one request, and
 * success posts "EVENT_EXIT_LOGIN" once the person has answered the notice.
 */
#include "login/modify_phone_form.h"

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/string_utils.h"
#include "core/text_encoding.h"
#include "net/http_manager.h"
#include "platform/kit/label.h"

namespace {

// Read from the session at each call; without a user it is an empty string, which the callers have
// to allow for.
std::wstring boundPhone() {
  const auto& user = GlobalData::instance().user();
  return user ? utils::utf8ToWide(user->mobilePhone) : std::wstring();
}

}  // namespace

void ModifyPhoneForm::InitWindow() {
  if (auto* label = dynamic_cast<ui::Label*>(FindControl(L"label_phone"))) {
    // The mask is for display only; the checks below compare the full number.
    label->SetText(utils::maskPhone(boundPhone()));
  }
  richCurrentPhone_ = bindEdit(L"rich_current_phone", 11);
  richNewPhone_ = bindEdit(L"rich_new_phone", 11);
  richCode1_ = bindEdit(L"rich_code1", 6);
  richCode2_ = bindEdit(L"rich_code2", 6);
  currentSender_.bindButton(dynamic_cast<ui::Label*>(FindControl(L"btn_send1")));
  newSender_.bindButton(dynamic_cast<ui::Label*>(FindControl(L"btn_send2")));
  onClick(L"btn_send1", [this] { onSendCurrentClicked(); });
  onClick(L"btn_send2", [this] { onSendNewClicked(); });
  onClick(L"btn_cancel", [this] { Close(1); });
  onClick(L"closebtn", [this] { Close(1); });
  onClick(L"btn_ok", [this] { submit(); });
}

void ModifyPhoneForm::onSendCurrentClicked() {
  const std::wstring phone = textOf(richCurrentPhone_);
  // Has to come before the comparison: with no user in the session boundPhone is empty, and an
  // empty field would match it.
  if (phone.empty()) {
    notice(L"请输入当前绑定的手机号");
    return;
  }
  if (phone != boundPhone()) {
    notice(L"输入的手机号与当前绑定的手机号不一致");
    return;
  }
  currentSender_.verifyHuman(phone);
}

void ModifyPhoneForm::onSendNewClicked() {
  const std::wstring phone = textOf(richNewPhone_);
  if (phone.empty()) {
    notice(L"请输入新手机号");
    return;
  }
  if (phone == boundPhone()) {
    notice(L"新手机号不能与原手机号一致");
    return;
  }
  newSender_.verifyHuman(phone);
}

void ModifyPhoneForm::submit() {
  // Checked again because either field may have changed since its code was requested. Two empty
  // fields are equal as well, so they stop here with the same notice.
  if (textOf(richCurrentPhone_) == textOf(richNewPhone_)) {
    notice(L"新手机号不能与原手机号一致");
    return;
  }
  Json::Value body(Json::objectValue);
  body["newMobilePhone"] = utf8Of(richNewPhone_);
  // Code 2 belongs to the new number and code 1 to the current one; swapping them would pair each
  // number with the other's code.
  body["newVerifyCode"] = utf8Of(richCode2_);
  body["oldMobilePhone"] = utf8Of(richCurrentPhone_);
  body["oldVerifyCode"] = utf8Of(richCode1_);
  context().http->http_post(context().url("/user/changeBindingMobile"), jsonToString(body),
                            onUi([this](const Json::Value&) { onPhoneChanged(); }),
                            onUi([this](int, const std::wstring& message) { notice(message); }));
}

void ModifyPhoneForm::onPhoneChanged() {
  notice(L"修改成功，请返回登录界面", [this](nim_comp::MsgBoxRet) {
    EventBus<>::instance().post("EVENT_EXIT_LOGIN");
    Close(1);
  });
}
