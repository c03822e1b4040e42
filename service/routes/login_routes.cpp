// Sign-in endpoints: the login of every kind, the SMS code, the common configuration, the user
// information and the customer-service link.
// GET /_test/sms/code?mobilePhone= answers the last code sent to that phone, for tests.
#include <random>

#include "service/login_records.h"
#include "service/oauth_records.h"
#include "service/reply.h"
#include "service/routes.h"

namespace {

using service::LoginRecords;
using service::ServiceContext;

// Shared by refused logins, a malformed phone number and a missing account; the message tells them
// apart.
constexpr int kCodeRefused = 1001;
constexpr int kCodeFrozen = 1057;
constexpr int kCodeNeedCaptcha = 1003;

// Works on its own copy, so the stored account keeps the password and code that are removed here.
// Replies that carry an account should pass through it.
Json::Value publicAccount(Json::Value account) {
  account.removeMember("password");
  account.removeMember("verifyCode");
  return account;
}

// Returns a copy made under the state lock, so the caller may use it after the lock is gone. The
// comparison includes the JSON type: a number does not match the same digits held as a string.
std::optional<Json::Value> accountWhere(ServiceContext& context, const char* key, const Json::Value& value) {
  auto lock = context.state().lock();
  for (const auto& account : context.state().fixture()["accounts"]) {
    if (account[key] == value) return account;
  }
  return std::nullopt;
}

// Exactly 11 ASCII digits; a country prefix or a space makes the number invalid.
bool isPhone(const std::string& text) {
  if (text.size() != 11) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The account a login body names, or the refusal message.
std::optional<Json::Value> accountOfLogin(ServiceContext& context, const Json::Value& body, std::string& refusal) {
  auto& records = context.store<LoginRecords>();
  // A missing or non-integer type becomes -1, which ends at the general login below with both
  // password and code.
  const int type = body["loginType"].isInt() ? body["loginType"].asInt() : -1;
  const std::string phone = body["mobilePhone"].asString();
  if (type == 7) {
    // The records lock is still held when accountWhere takes the state lock, here and in the SMS
    // branch. Code that needs both must take them in this order, or two threads can block each
    // other.
    std::lock_guard<std::mutex> guard(records.lock);
    auto found = records.qrLogins.find(body["loginId"].asString());
    if (found == records.qrLogins.end() || found->second.status != "confirmed") {
      refusal = "二维码未确认";
      return std::nullopt;
    }
    // Copied first because the erase invalidates the iterator. Erasing makes a confirmation good
    // for one login, even when the account turns out to be missing.
    const std::int64_t userId = found->second.userId;
    records.qrLogins.erase(found);
    auto account = accountWhere(context, "userId", Json::Value(static_cast<Json::Int64>(userId)));
    if (!account) refusal = "账号不存在";
    return account;
  }
  if (type == 2 || type == 8) return service::oauthLogin(context, body, refusal);
  const std::string code = body["verifyCode"].asString();
  // A matching sent code is used up before the account is looked up. If there is no such account,
  // or the code differs, control falls through to the state's own login with the same phone and
  // code.
  if (type == 0 && !code.empty()) {
    std::lock_guard<std::mutex> guard(records.lock);
    auto sent = records.smsCodes.find(phone);
    if (sent != records.smsCodes.end() && sent->second == code) {
      records.smsCodes.erase(sent);
      auto account = accountWhere(context, "mobilePhone", Json::Value(phone));
      if (account) return account;
    }
  }
  // Type 0 passes an empty password and type 1 an empty code, so each is judged by its own
  // credential; other types pass both.
  auto account = context.state().login(phone, type == 0 ? std::string() : body["password"].asString(),
                                       type == 1 ? std::string() : code);
  if (!account) refusal = type == 0 ? "验证码错误" : "账号或密码错误";
  return account;
}

void login(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  // Recorded before parsing, so malformed bodies are kept as well.
  context.store<LoginRecords>().record(req.path, req.body);
  auto body = service::parseBody(req);
  if (!body || !body->isObject()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  std::string refusal;
  auto account = accountOfLogin(context, *body, refusal);
  if (!account) {
    service::sendEnvelope(res, kCodeRefused, refusal);
    return;
  }
  // Checked only after the login succeeded, so a frozen account has by then spent its sent code or
  // QR confirmation.
  if ((*account)["isFreeze"].asBool()) {
    service::sendEnvelope(res, kCodeFrozen, "账号已冻结");
    return;
  }
  service::sendOk(res, publicAccount(*account));
}

void smsSend(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto& records = context.store<LoginRecords>();
  records.record(req.path, req.body);
  auto body = service::parseBody(req);
  if (!body || !body->isObject()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  const int smsType = (*body)["smsType"].asInt();
  // These types are for a signed-in user; requireUser writes the refusal itself, so the handler
  // just returns.
  const bool signedIn = smsType == 4 || smsType == 6 || smsType == 12;
  if (signedIn && !service::requireUser(req, res, context)) return;
  const std::string phone = (*body)["mobilePhone"].asString();
  if (!isPhone(phone)) {
    service::sendEnvelope(res, kCodeRefused, "手机号格式错误");
    return;
  }
  // Taken after the phone check, so a malformed number does not cost the captcha token. The lock
  // spans the token check, its removal and the storing of the code; requireUser has already run
  // outside it.
  std::lock_guard<std::mutex> guard(records.lock);
  // Type 12 needs a sign-in instead of a captcha. For the others a token works once: a second send
  // with it is refused.
  if (smsType != 12) {
    auto token = records.captchaTokens.find((*body)["captchaToken"].asString());
    if (token == records.captchaTokens.end()) {
      service::sendEnvelope(res, kCodeNeedCaptcha, "请先完成安全验证");
      return;
    }
    records.captchaTokens.erase(token);
  }
  // Each thread has its own generator, so drawing a number shares no state between requests.
  thread_local std::mt19937 random{std::random_device{}()};
  // The remainder is 0 to 899999, so the code runs from 100000 to 999999 and has six digits
  // without a leading zero. A new code replaces the phone's earlier one.
  records.smsCodes[phone] = std::to_string(100000 + random() % 900000);
  service::sendOk(res);
}

void lastSmsCode(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto& records = context.store<LoginRecords>();
  std::lock_guard<std::mutex> guard(records.lock);
  auto found = records.smsCodes.find(req.get_param_value("mobilePhone"));
  Json::Value data(Json::objectValue);
  // Reading does not use the code up. An unknown phone, or one whose code was spent, gets an empty
  // text and still a success reply.
  data["code"] = found == records.smsCodes.end() ? "" : found->second;
  service::sendOk(res, data);
}

void commonConfig(const httplib::Request& req, httplib::Response& res) {
  Json::Value data(Json::objectValue);
  // Built from the Host header, so the link leads back to the address the client itself used.
  data["appealCenterH5"] = "https://" + req.get_header_value("Host") + "/quenvar-web-pc/appeal/index";
  data["volcanoProductId"] = "local-volcano-product";
  data["baiduShortNumber"] = 6;
  data["volcanoShortNumber"] = 8;
  data["adbButtonSwitch"] = 1;
  service::sendOk(res, data);
}

void userInfo(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  // The phone as the query decodes, for tests of what the client put into the address.
  context.store<LoginRecords>().record(req.path, req.get_param_value("mobilePhone"));
  auto userId = service::requireUser(req, res, context);
  if (!userId) return;
  // The user id comes from the sign-in, not from the query; the phone number in the address is
  // only recorded.
  auto account = accountWhere(context, "userId", Json::Value(static_cast<Json::Int64>(*userId)));
  if (!account) {
    service::sendEnvelope(res, kCodeRefused, "账号不存在");
    return;
  }
  service::sendOk(res, publicAccount(*account));
}

void customerServiceUrl(const httplib::Request& req, httplib::Response& res) {
  Json::Value data(Json::objectValue);
  data["url"] = "https://" + req.get_header_value("Host") + "/customer/chat#service";
  service::sendOk(res, data);
}

void registerLoginRoutes(service::Routes& routes) {
  routes.post(service::api("/user/login"), login);
  routes.post(service::api("/sms/smsSend"), smsSend);
  routes.get("/_test/sms/code", lastSmsCode);
  routes.get(service::api("/configure/getCommonConfig"), commonConfig);
  routes.get(service::api("/user/getUserInfo"), userInfo);
  routes.post(service::api("/customer/customerService/getUrl"), customerServiceUrl);
}

const service::RouteModule kLoginRoutes("login", &registerLoginRoutes);

}  // namespace
