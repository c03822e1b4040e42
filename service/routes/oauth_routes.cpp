// The WeChat and QQ sign-in: the providers' authorisation pages (served here in place of their
// hosts), the service's callback that files the outcome under the login id in `state`, and the
// client's code request, which answers at once or after a wait.
// POST /_test/oauth/wait {"ms"} shortens the wait of the code request.
#include <algorithm>
#include <cctype>
#include <random>

#include "service/login_records.h"
#include "service/oauth_records.h"
#include "service/reply.h"
#include "service/routes.h"

namespace {

using service::OauthRecords;
using service::ServiceContext;

// Keeps ASCII letters, digits and the four marks tested below, and writes each other byte as % and
// two hex digits: "/" becomes "%2F" and "取", three bytes in UTF-8, becomes "%E5%8F%96". The loop
// variable is unsigned because a negative char is not valid input for isalnum and would give a
// wrong index after the shift.
std::string percentEncode(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Makes text fit for element content and for the double-quoted attributes written here. It reads
// the source once and appends to a separate string, so the "&" of an entity it has just written is
// not escaped again.
std::string htmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The only redirect address the stand-in accepts: this service's callback.
std::string callbackOf(const httplib::Request& req) {
  // Built from the Host header, so the accepted address follows the name and port the client used.
  // The callers compare it as an exact string, and a different port or a trailing slash is
  // refused.
  return "https://" + req.get_header_value("Host") + service::api("/common/userLogin/pc/callback");
}

// Returns void so that a handler can end with "return refusePage(...)". The reason goes through
// htmlEscape before it enters the page.
void refusePage(httplib::Response& res, const std::string& why) {
  res.status = 400;
  res.set_content("<!doctype html><meta charset=\"utf-8\"><p id=\"error\">" + htmlEscape(why) + "</p>",
                  "text/html; charset=utf-8");
}

// The identities of a provider, and "取消", as links that make the choice.
void identityPage(ServiceContext& context, const httplib::Request& req, httplib::Response& res, const char* provider) {
  std::string links;
  // The state and the redirect address arrive decoded and are encoded again, so that an "&" or "="
  // inside them stays part of its value in the new link.
  const std::string base = "/connect/choose?provider=" + std::string(provider) +
                           "&state=" + percentEncode(req.get_param_value("state")) +
                           "&redirect_uri=" + percentEncode(req.get_param_value("redirect_uri"));
  {
    auto lock = context.state().lock();
    for (const auto& identity : context.state().fixture()["oauth"]["identities"]) {
      if (identity["provider"].asString() != provider) continue;
      const std::string openId = identity["openId"].asString();
      // Two layers in a fixed order: percentEncode fits the openId into the query, then htmlEscape
      // fits the finished link into the attribute. The browser undoes the second before it follows
      // the link.
      links += "<a id=\"" + htmlEscape(openId) + "\" href=\"" + htmlEscape(base + "&openId=" + percentEncode(openId)) +
               "\">" + htmlEscape(identity["nickName"].asString()) + "</a>\n";
    }
  }
  links += "<a id=\"cancel\" href=\"" + htmlEscape(base + "&cancel=1") + "\">取消</a>\n";
  res.set_content(
      "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>授权登录</title><style>"
      "body{margin:0;font:16px sans-serif;background:#fff}"
      "a{display:block;height:40px;line-height:40px;margin:8px 20px;padding:0 16px;background:#e8eefc;color:#000;"
      "text-decoration:none}</style></head><body>\n" +
          links + "</body></html>\n",
      "text/html; charset=utf-8");
}

// Checks the request in turn and names the first parameter that is wrong; only a request that
// passes every check gets the page of identities.
void wechatAuthorize(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  std::string appId;
  {
    // The id is copied in a scope of its own so that the state lock is free again before
    // identityPage takes it.
    auto lock = context.state().lock();
    appId = context.state().fixture()["oauth"]["wechatAppId"].asString();
  }
  if (req.get_param_value("appid") != appId) return refusePage(res, "appid 无效");
  if (req.get_param_value("response_type") != "code") return refusePage(res, "response_type 无效");
  if (req.get_param_value("scope") != "snsapi_login") return refusePage(res, "scope 无效");
  if (req.get_param_value("redirect_uri") != callbackOf(req)) return refusePage(res, "redirect_uri 无效");
  identityPage(context, req, res, "wechat");
}

// The same steps as wechatAuthorize, but the id comes in client_id and the scope must be
// get_user_info.
void qqAuthorize(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  std::string clientId;
  {
    auto lock = context.state().lock();
    clientId = context.state().fixture()["oauth"]["qqClientId"].asString();
  }
  if (req.get_param_value("client_id") != clientId) return refusePage(res, "client_id 无效");
  if (req.get_param_value("response_type") != "code") return refusePage(res, "response_type 无效");
  if (req.get_param_value("scope") != "get_user_info") return refusePage(res, "scope 无效");
  if (req.get_param_value("redirect_uri") != callbackOf(req)) return refusePage(res, "redirect_uri 无效");
  identityPage(context, req, res, "qq");
}

// Turns a clicked link into the provider's redirect. The address is checked again because this
// route can be requested without passing through an authorisation page.
void choose(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const std::string redirect = req.get_param_value("redirect_uri");
  if (redirect != callbackOf(req)) return refusePage(res, "redirect_uri 无效");
  const std::string state = percentEncode(req.get_param_value("state"));
  // No code is made for a cancellation, so callback finds none in the redirect and files the login
  // as canceled.
  if (req.has_param("cancel")) {
    res.set_redirect(redirect + "?error=access_denied&state=" + state);
    return;
  }
  auto& records = context.store<OauthRecords>();
  // One generator per thread, seeded at its first use, so drawing a number needs no lock.
  thread_local std::mt19937 random{std::random_device{}()};
  std::string code;
  {
    std::lock_guard<std::mutex> guard(records.lock);
    // The counter makes each code distinct even if the random part repeats: with nextCode at 7, a
    // code might be "code-7-123456". Letters, digits and hyphens need no encoding in the redirect
    // below.
    code = "code-" + std::to_string(records.nextCode++) + "-" + std::to_string(random() % 1000000);
    // The redirect address is kept with the code because oauthLogin compares it for loginType 8.
    // The final false marks the code as not yet spent.
    records.codes[code] = {req.get_param_value("provider"), req.get_param_value("openId"), redirect, false};
  }
  res.set_redirect(redirect + "?code=" + code + "&state=" + state);
}

// Files an outcome for pcLoginCode to collect. A missing or empty code counts as canceled,
// whatever error parameter came with it. The code is not looked up here; oauthLogin does that when
// it is redeemed. A second callback for the same login id replaces an outcome that has not been
// collected.
void callback(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto& records = context.store<OauthRecords>();
  const std::string loginId = req.get_param_value("state");
  Json::Value filed(Json::objectValue);
  if (req.has_param("code") && !req.get_param_value("code").empty()) {
    filed["status"] = "success";
    filed["code"] = req.get_param_value("code");
  } else {
    filed["status"] = "canceled";
  }
  {
    std::lock_guard<std::mutex> guard(records.lock);
    records.filedByLoginId[loginId] = filed;
  }
  records.filed.notify_all();
  res.set_content("<!doctype html><meta charset=\"utf-8\"><p id=\"done\">请返回客户端</p>", "text/html; charset=utf-8");
}

// Holds the request open and looks about every 50 ms until an outcome is filed, the login is no
// longer known, or the wait runs out. The two lambdas each take and release one lock, so the
// handler never holds both and holds neither while it sleeps.
void pcLoginCode(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const std::string loginId = req.matches[1].str();
  auto& records = context.store<OauthRecords>();
  auto& logins = context.store<service::LoginRecords>();
  auto known = [&] {
    std::lock_guard<std::mutex> guard(logins.lock);
    return logins.qrLogins.count(loginId) > 0;
  };
  auto take = [&]() -> std::optional<Json::Value> {
    std::lock_guard<std::mutex> guard(records.lock);
    auto found = records.filedByLoginId.find(loginId);
    if (found == records.filedByLoginId.end()) return std::nullopt;
    Json::Value filed = found->second;
    // Erasing on reading hands an outcome to one request only; a repeated request for the same
    // login id does not see it again.
    records.filedByLoginId.erase(found);
    return filed;
  };
  std::chrono::milliseconds wait;
  {
    std::lock_guard<std::mutex> guard(records.lock);
    // Copied once, so a later setCodeWait does not affect a request that is already waiting.
    wait = records.codeWait;
  }
  // The steady clock keeps the deadline right if the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  Json::Value data(Json::objectValue);
  data["status"] = "waiting";
  data["code"] = "";
  while (true) {
    // Taken before the known check, so an outcome already filed is delivered even if the login has
    // since been dropped.
    if (auto filed = take()) {
      data = *filed;
      break;
    }
    // Cancelled, dropped or never made.
    if (!known()) {
      data = Json::Value(Json::objectValue);
      data["status"] = "canceled";
      break;
    }
    // Tested after the look, so even a wait of 0 looks once. On timeout the data is still
    // "waiting" with an empty code, and the answer is a success, not an error.
    if (std::chrono::steady_clock::now() >= deadline) break;
    if (!context.switches().wait(std::chrono::milliseconds(50))) break;
  }
  service::sendOk(res, data);
}

void setCodeWait(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto body = service::parseBody(req);
  auto& records = context.store<OauthRecords>();
  std::lock_guard<std::mutex> guard(records.lock);
  // A body without an integer "ms", or no valid body, sets 25000 ms, so an empty POST puts the
  // wait at 25 seconds.
  records.codeWait = std::chrono::milliseconds(body && (*body)["ms"].isInt() ? (*body)["ms"].asInt() : 25000);
  service::sendOk(res);
}

void registerOauthRoutes(service::Routes& routes) {
  routes.get("/connect/qrconnect", wechatAuthorize);
  routes.get("/oauth2.0/authorize", qqAuthorize);
  routes.get("/connect/choose", choose);
  // Must stay the same path as in callbackOf: the authorisation pages accept only that address,
  // and the browser is then sent there.
  routes.get(service::api("/common/userLogin/pc/callback"), callback);
  // The bracketed part is the login id that pcLoginCode reads as matches[1].
  routes.get(service::api("/common/userLogin/getPcLoginCode/(.+)"), pcLoginCode);
  routes.post("/_test/oauth/wait", setCodeWait);
}

// Refers to registerOauthRoutes from static initialisation, and nothing else here does.
const service::RouteModule kOauthRoutes("oauth", &registerOauthRoutes);

}  // namespace

namespace service {

// Redeems a code from choose for an account. The result is an account, an account without a phone
// if the identity is unbound and no phone was sent, or nullopt with the reason in refusal. The
// lock of the OAuth records and then the state lock are held to the end, so two requests with the
// same code cannot both spend it. Other code that needs both must take them in this order.
std::optional<Json::Value> oauthLogin(ServiceContext& context, const Json::Value& body, std::string& refusal) {
  const int type = body["loginType"].asInt();
  // loginType 8 means QQ, and any other number is treated as WeChat; the source check below must
  // agree with that choice.
  const std::string provider = type == 8 ? "qq" : "wechat";
  if (body["thirdLoginSource"].asString() != (type == 8 ? "qq-pc" : "wechat-pc")) {
    refusal = "登录来源错误";
    return std::nullopt;
  }
  // The SMS code of a binding, read before the other locks are taken.
  const std::string phone = body["mobilePhone"].asString();
  // Stays empty if no code was sent to this phone, which is why an empty typed code is ruled out
  // further down.
  std::string sentCode;
  if (!phone.empty()) {
    auto& logins = context.store<LoginRecords>();
    std::lock_guard<std::mutex> loginGuard(logins.lock);
    auto sent = logins.smsCodes.find(phone);
    if (sent != logins.smsCodes.end()) sentCode = sent->second;
  }
  auto& records = context.store<OauthRecords>();
  std::unique_lock<std::mutex> guard(records.lock);
  auto found = records.codes.find(body["code"].asString());
  // A code works only for the provider that issued it, so one from the QQ page is refused in a
  // WeChat login.
  if (found == records.codes.end() || found->second.spent || found->second.provider != provider) {
    refusal = "授权码无效";
    return std::nullopt;
  }
  if (type == 8 && body["redirectUri"].asString() != found->second.redirectUri) {
    refusal = "redirectUri 无效";
    return std::nullopt;
  }
  OauthCode& code = found->second;
  auto stateLock = context.state().lock();
  Json::Value& fixture = context.state().fixture();
  // Points into the fixture, so the binding below is stored there. The append to "accounts" does
  // not move it, since the identities are in another member.
  Json::Value* identity = nullptr;
  for (auto& entry : fixture["oauth"]["identities"]) {
    if (entry["provider"].asString() == provider && entry["openId"].asString() == code.openId) identity = &entry;
  }
  if (!identity) {
    refusal = "授权码无效";
    return std::nullopt;
  }
  // Returns a copy of the first account whose member equals the value. JsonCpp equality also
  // compares types, so the number 123 does not match the string "123".
  auto accountOf = [&](const char* key, const Json::Value& value) -> std::optional<Json::Value> {
    for (const auto& account : fixture["accounts"]) {
      if (account[key] == value) return account;
    }
    return std::nullopt;
  };
  std::optional<Json::Value> account;
  // A userId above 0 marks a bound identity. It signs in directly, and any phone or SMS code in
  // the body plays no part.
  if ((*identity)["userId"].asInt64() > 0) {
    account = accountOf("userId", (*identity)["userId"]);
  } else if (!phone.empty()) {
    // Binding: the phone proven by its SMS code takes the identity.
    account = accountOf("mobilePhone", Json::Value(phone));
    const std::string typed = body["verifyCode"].asString();
    // The typed code must equal the one sent to this phone or the verifyCode stored with its
    // account. Without the test for empty, a blank entry would match a sentCode that was never
    // filled. A refusal changes nothing, so the same authorisation code can be tried again.
    const bool proven = !typed.empty() && (typed == sentCode || (account && (*account)["verifyCode"].asString() == typed));
    if (!proven) {
      refusal = "验证码错误";
      return std::nullopt;
    }
    if (!account) {
      // A number new to the service registers an account of its own.
      Json::Int64 next = 10001;
      // One above the highest userId in use: accounts 10001 and 10002 give 10003, and an empty
      // list gives 10001.
      for (const auto& existing : fixture["accounts"]) next = std::max(next, existing["userId"].asInt64() + 1);
      Json::Value created(Json::objectValue);
      created["userId"] = next;
      created["mobilePhone"] = phone;
      created["token"] = "tok-" + std::to_string(next);
      created["nickName"] = (*identity)["nickName"];
      created["userImg"] = "";
      fixture["accounts"].append(created);
      account = created;
    }
    (*identity)["userId"] = (*account)["userId"];
  } else {
    // Not bound yet: an account without a phone; the code stays good for the binding login.
    Json::Value phoneless(Json::objectValue);
    phoneless["userId"] = 0;
    phoneless["token"] = "";
    phoneless["mobilePhone"] = "";
    phoneless["bindPhoneFlag"] = 0;
    phoneless["unionId"] = (*identity)["unionId"];
    // Returns ahead of the line that marks the code as spent and leaves the fixture unchanged.
    return phoneless;
  }
  // Reached without an account only if a bound identity names a userId that is not in the list;
  // the binding branch has set one by now.
  if (!account) {
    refusal = "账号不存在";
    return std::nullopt;
  }
  // Set only after every check has passed. The two members written next go into the copy that is
  // returned, not into the fixture's account.
  code.spent = true;
  (*account)["bindPhoneFlag"] = 1;
  (*account)["unionId"] = (*identity)["unionId"];
  return account;
}

}  // namespace service
