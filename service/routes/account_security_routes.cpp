// Account security endpoints of a signed-in user: first password, password change, phone
// change, security password, and the bind-status check of a phone for a WeChat or QQ account.
// The bodies received are kept with the sign-in routes' records, where tests read them; the SMS
// codes checked are those "/sms/smsSend" sent.
#include <mutex>
#include <string>

#include "service/reply.h"
#include "service/routes.h"
#include "service/login_records.h"

namespace {

using service::ServiceContext;

// Codes for refusals specific to these endpoints; a malformed body gets the shared kCodeBadRequest
// instead.
constexpr int kCodeBadPassword = 1005;
constexpr int kCodeWrongPhone = 1006;
constexpr int kCodeWrongSmsCode = 1007;
constexpr int kCodePhoneTaken = 1008;

// The SMS code last sent to the phone, used up by a match.
bool consumeSmsCode(ServiceContext& context, const std::string& phone, const std::string& code) {
  // The lock covers both the comparison and the erase, so two requests racing with the same code
  // cannot both succeed.
  auto& records = context.store<service::LoginRecords>();
  std::lock_guard<std::mutex> guard(records.lock);
  auto sent = records.smsCodes.find(phone);
  // An empty code never matches, even if an empty one is stored. A wrong code leaves the stored
  // one in place, so the user can try again.
  if (sent == records.smsCodes.end() || code.empty() || sent->second != code) return false;
  records.smsCodes.erase(sent);
  return true;
}

// Checks the form only: 32 characters, digits or lower-case a to f. Upper-case hex is refused, and
// so is the empty text that a missing member gives.
bool isMd5Hex(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Exactly 11 ASCII digits, with no country prefix, spaces or dashes.
bool isPhoneNumber(const std::string& text) {
  if (text.size() != 11) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Runs a change on the signed-in account's fixture record under the state lock.
template <typename F>
void withAccount(ServiceContext& context, std::int64_t userId, F change) {
  // The lock is held while change runs and is released on return. When no account has the id,
  // change is not called and the caller is not told, so accountPhone starts from an empty string.
  auto lock = context.state().lock();
  for (auto& account : context.state().fixture()["accounts"]) {
    if (account["userId"].asInt64() == userId) {
      change(account);
      return;
    }
  }
}

// Copies the number out, so the result can be compared after the state lock has been released.
std::string accountPhone(ServiceContext& context, std::int64_t userId) {
  std::string phone;
  withAccount(context, userId, [&](Json::Value& account) { phone = account["mobilePhone"].asString(); });
  return phone;
}

// Looks at all accounts, the caller's own included, so a user's current number counts as taken.
bool phoneInUse(ServiceContext& context, const std::string& phone) {
  auto lock = context.state().lock();
  for (const auto& account : context.state().fixture()["accounts"]) {
    if (account["mobilePhone"].asString() == phone) return true;
  }
  return false;
}

// The record, the signed-in user and the JSON body; nullopt once a reply has been sent.
std::optional<std::pair<std::int64_t, Json::Value>> begin(ServiceContext& context,
                                                          const httplib::Request& req,
                                                          httplib::Response& res) {
  // Recorded before the sign-in check, so tests can also read the bodies of requests that are then
  // refused.
  context.store<service::LoginRecords>().record(req.path, req.body);
  auto user = service::requireUser(req, res, context);
  if (!user) return std::nullopt;
  auto body = service::parseBody(req);
  // The handlers look members up by name, which needs a JSON object; an array or a bare value is
  // refused here.
  if (!body || !body->isObject()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return std::nullopt;
  }
  // User id and body are copied into the pair, and the handlers bind references to it, so their
  // local request must stay alive while they use them.
  return std::make_pair(*user, *body);
}

// Needs only a signed-in user and a well-formed password: neither a phone number nor an SMS code
// is asked for.
void firstPassword(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto request = begin(context, req, res);
  if (!request) return;
  auto& [userId, body] = *request;
  const std::string password = body["newPassword"].asString();
  if (!isMd5Hex(password)) {
    service::sendEnvelope(res, kCodeBadPassword, "密码格式错误");
    return;
  }
  // Both members change under one lock, so no reader holding the state lock sees the new password
  // with the old showModifyPassword.
  withAccount(context, userId, [&](Json::Value& account) {
    account["password"] = password;
    account["showModifyPassword"] = 0;
  });
  service::sendOk(res);
}

// Proves the change by the account's own phone number and a code sent to it. The first failed
// check decides the reply.
void changePassword(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto request = begin(context, req, res);
  if (!request) return;
  auto& [userId, body] = *request;
  const std::string phone = body["mobilePhone"].asString();
  const std::string password = body["newPassword"].asString();
  if (phone != accountPhone(context, userId)) {
    service::sendEnvelope(res, kCodeWrongPhone, "手机号与账号不一致");
    return;
  }
  if (!isMd5Hex(password)) {
    service::sendEnvelope(res, kCodeBadPassword, "密码格式错误");
    return;
  }
  // Comes after the other checks because a match uses the code up: a mistyped phone or badly
  // formed password must not cost the user a code.
  if (!consumeSmsCode(context, phone, body["verifyCode"].asString())) {
    service::sendEnvelope(res, kCodeWrongSmsCode, "验证码错误或已失效");
    return;
  }
  withAccount(context, userId, [&](Json::Value& account) { account["password"] = password; });
  service::sendOk(res);
}

// Asks for a code from each phone, the old one and the new one, so the user has to show control of
// both numbers.
void changePhone(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto request = begin(context, req, res);
  if (!request) return;
  auto& [userId, body] = *request;
  const std::string oldPhone = body["oldMobilePhone"].asString();
  const std::string newPhone = body["newMobilePhone"].asString();
  if (oldPhone != accountPhone(context, userId)) {
    service::sendEnvelope(res, kCodeWrongPhone, "原手机号不正确");
    return;
  }
  // A badly formed new number shares its code with a wrong old number; only the message tells them
  // apart.
  if (!isPhoneNumber(newPhone)) {
    service::sendEnvelope(res, kCodeWrongPhone, "新手机号格式不正确");
    return;
  }
  // Giving the current number as the new one ends here too, since the user's own account already
  // holds it.
  if (phoneInUse(context, newPhone)) {
    service::sendEnvelope(res, kCodePhoneTaken, "该手机号已绑定其他账号");
    return;
  }
  // Codes are stored per phone, so the old number's code cannot stand in for the new one's. Both
  // are looked up only after the checks that use nothing up.
  if (!consumeSmsCode(context, oldPhone, body["oldVerifyCode"].asString())) {
    service::sendEnvelope(res, kCodeWrongSmsCode, "原手机号验证码错误或已失效");
    return;
  }
  if (!consumeSmsCode(context, newPhone, body["newVerifyCode"].asString())) {
    service::sendEnvelope(res, kCodeWrongSmsCode, "新手机号验证码错误或已失效");
    return;
  }
  withAccount(context, userId, [&](Json::Value& account) { account["mobilePhone"] = newPhone; });
  service::sendOk(res);
}

// Follows the same pattern as changePassword, but stores its result in securityPwd and leaves the
// sign-in password alone.
void securityPassword(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto request = begin(context, req, res);
  if (!request) return;
  auto& [userId, body] = *request;
  const std::string pwd = body["pwd"].asString();
  const std::string phone = body["phone"].asString();
  // One reply covers both a badly formed password and two entries that differ.
  if (!isMd5Hex(pwd) || pwd != body["enterAgainPwd"].asString()) {
    service::sendEnvelope(res, kCodeBadPassword, "两次输入的安全密码不一致");
    return;
  }
  if (phone != accountPhone(context, userId)) {
    service::sendEnvelope(res, kCodeWrongPhone, "手机号与账号不一致");
    return;
  }
  // The last check before the write, so a refusal above leaves the code usable.
  if (!consumeSmsCode(context, phone, body["smsVerCode"].asString())) {
    service::sendEnvelope(res, kCodeWrongSmsCode, "验证码错误或已失效");
    return;
  }
  withAccount(context, userId, [&](Json::Value& account) { account["securityPwd"] = pwd; });
  service::sendOk(res);
}

// Only answers whether the phone could be bound: it changes no account and uses up no SMS code.
void bindStatus(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto request = begin(context, req, res);
  if (!request) return;
  auto& body = request->second;
  const int loginType = body["loginType"].asInt();
  const std::string phone = body["mobilePhone"].asString();
  // Only login types 2 and 8 are accepted. A missing loginType reads as 0 and is refused.
  if (loginType != 2 && loginType != 8) {
    service::sendEnvelope(res, service::kCodeBadRequest, "登录方式错误");
    return;
  }
  if (!isPhoneNumber(phone)) {
    service::sendEnvelope(res, kCodeWrongPhone, "手机号格式不正确");
    return;
  }
  // Success means that no account held the number at this moment; nothing is reserved for the
  // caller.
  if (phoneInUse(context, phone)) {
    service::sendEnvelope(res, kCodePhoneTaken, "该手机号已绑定其他账号");
    return;
  }
  service::sendOk(res);
}

void registerAccountSecurityRoutes(service::Routes& routes) {
  routes.post(service::api("/user/firstUpdateUserPassword"), firstPassword);
  routes.post(service::api("/user/updateUserPassword"), changePassword);
  routes.post(service::api("/user/changeBindingMobile"), changePhone);
  routes.post(service::api("/userEquipment/setSecurityPwd"), securityPassword);
  routes.post(service::api("/user/checkMobileBindStatus"), bindStatus);
}

// Constructing this constant is what registers the module; registerAll calls the function later.
const service::RouteModule kAccountSecurityRoutes("account_security", &registerAccountSecurityRoutes);

}  // namespace
