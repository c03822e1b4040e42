// SMS verification codes: "/sms/smsSend" sends a code for one purpose, and a test route lists
// every request received with the code it sent, so that a test can type it as a person would.
//
// Purposes (smsType): 2 login (basic headers), 4 phone change, 6 password change, 12 security
// password, 17 phone binding (authorised). Every purpose but 12 needs a captcha token, and a
// token is accepted once.
#include <mutex>
#include <set>
#include <string>

#include "service/reply.h"
#include "service/routes.h"
#include "service/routes/sms_codes.h"

namespace {

using service::ServiceContext;

constexpr int kCodeBadPhone = 1002;
constexpr int kCodeCaptchaMissing = 1003;
constexpr int kCodeCaptchaUsed = 1004;

class SmsRecords {
 public:
  void add(Json::Value record) {
    std::lock_guard<std::mutex> guard(lock_);
    records_.append(std::move(record));
  }
  // False when the token was used before.
  bool useCaptchaToken(const std::string& token) {
    std::lock_guard<std::mutex> guard(lock_);
    return usedTokens_.insert(token).second;
  }
  Json::Value all() {
    std::lock_guard<std::mutex> guard(lock_);
    return records_;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(lock_);
    records_ = Json::Value(Json::arrayValue);
  }

 private:
  std::mutex lock_;
  Json::Value records_{Json::arrayValue};
  std::set<std::string> usedTokens_;
};

bool isPhoneNumber(const std::string& text) {
  if (text.size() != 11) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void smsSend(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto& records = context.store<SmsRecords>();
  Json::Value record(Json::objectValue);
  record["body"] = req.body;
  record["userId"] = req.get_header_value("userId");
  auto body = service::parseBody(req);
  if (!body || !body->isObject() || !(*body)["smsType"].isInt() || !(*body)["mobilePhone"].isString()) {
    records.add(record);
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  const int smsType = (*body)["smsType"].asInt();
  const std::string phone = (*body)["mobilePhone"].asString();
  if (smsType != 2 && smsType != 4 && smsType != 6 && smsType != 12 && smsType != 17) {
    records.add(record);
    service::sendEnvelope(res, service::kCodeBadRequest, "短信类型错误");
    return;
  }
  if (smsType != 2 && !service::requireUser(req, res, context)) {
    records.add(record);
    return;
  }
  if (!isPhoneNumber(phone)) {
    records.add(record);
    service::sendEnvelope(res, kCodeBadPhone, "手机号格式不正确");
    return;
  }
  if (smsType != 12) {
    const Json::Value& token = (*body)["captchaToken"];
    if (!token.isString() || token.asString().empty()) {
      records.add(record);
      service::sendEnvelope(res, kCodeCaptchaMissing, "请先完成安全验证");
      return;
    }
    if (!records.useCaptchaToken(token.asString())) {
      records.add(record);
      service::sendEnvelope(res, kCodeCaptchaUsed, "安全验证已失效，请重新验证");
      return;
    }
  }
  record["code"] = context.store<service::SmsCodes>().issue(phone, smsType);
  records.add(record);
  service::sendOk(res);
}

void listSent(ServiceContext& context, const httplib::Request&, httplib::Response& res) {
  service::sendJson(res, context.store<SmsRecords>().all());
}

void clearSent(ServiceContext& context, const httplib::Request&, httplib::Response& res) {
  context.store<SmsRecords>().clear();
  service::sendOk(res);
}

void registerSmsRoutes(service::Routes& routes) {
  routes.post(service::api("/sms/smsSend"), smsSend);
  routes.get(service::api("/_test/sms/sent"), listSent);
  routes.del(service::api("/_test/sms/sent"), clearSent);
}

const service::RouteModule kSmsRoutes("sms", &registerSmsRoutes);

}  // namespace
