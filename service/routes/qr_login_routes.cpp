// QR-code login: codes made for the client, their state, and their removal.
// POST /_test/qr/confirm {"loginId", "userId"} stands in for the mobile app confirming a code;
// POST /_test/qr/expire {"loginId"} lets a code time out.
#include <random>

#include "service/login_records.h"
#include "service/reply.h"
#include "service/routes.h"

namespace {

using service::LoginRecords;
using service::ServiceContext;

// Makes a new code and drops the one it replaces in a single hold of the lock, so no other request
// that takes the lock sees the state in between.
void createQrCode(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto& records = context.store<LoginRecords>();
  // Recorded before the body is parsed, so a malformed request is kept as well.
  records.record(req.path, req.body);
  auto body = service::parseBody(req);
  if (!body || !body->isObject()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  // One generator for each thread, seeded on first use, so it needs no lock of its own.
  thread_local std::mt19937 random{std::random_device{}()};
  std::lock_guard<std::mutex> guard(records.lock);
  // A missing oldLoginId reads as "" and erases nothing, since the ids made below start with "qr".
  records.qrLogins.erase((*body)["oldLoginId"].asString());
  // The counter keeps ids distinct even when the random part repeats: counter 5 and remainder 4321
  // give "qr5-4321".
  const std::string id = "qr" + std::to_string(records.nextQr++) + "-" + std::to_string(random() % 1000000);
  records.qrLogins[id] = service::QrLogin{};
  Json::Value data(Json::objectValue);
  data["loginId"] = id;
  data["type"] = "pcLogin";
  data["expireSeconds"] = 120;
  service::sendOk(res, data);
}

void qrStatus(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto& records = context.store<LoginRecords>();
  // Held until the reply is built, because an erase by another request would invalidate the
  // iterator.
  std::lock_guard<std::mutex> guard(records.lock);
  auto found = records.qrLogins.find(req.matches[1].str());
  Json::Value data(Json::objectValue);
  // A code that was removed or never existed reports the same "timeout" as one that was expired.
  data["status"] = found == records.qrLogins.end() ? "timeout" : found->second.status;
  service::sendOk(res, data);
}

void deleteOldLoginId(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto& records = context.store<LoginRecords>();
  records.record(req.path, req.body);
  auto body = service::parseBody(req);
  if (!body || !body->isObject()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  std::lock_guard<std::mutex> guard(records.lock);
  records.qrLogins.erase((*body)["oldLoginId"].asString());
  service::sendOk(res);
}

// Shared by the two test routes, which differ just in the status they pass.
void setQrState(ServiceContext& context, const httplib::Request& req, httplib::Response& res,
                const char* status) {
  auto body = service::parseBody(req);
  auto& records = context.store<LoginRecords>();
  std::lock_guard<std::mutex> guard(records.lock);
  // An unreadable body is turned into end(), so it shares the answer for an unknown loginId.
  auto found = body ? records.qrLogins.find((*body)["loginId"].asString()) : records.qrLogins.end();
  if (found == records.qrLogins.end()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "登录码不存在");
    return;
  }
  found->second.status = status;
  // A body without userId stores 0, which is what an expire request with just a loginId does.
  found->second.userId = (*body)["userId"].asInt64();
  service::sendOk(res);
}

void registerQrLoginRoutes(service::Routes& routes) {
  routes.post(service::api("/common/userLogin/createQrCode"), createQrCode);
  // The group matches one path segment and reaches qrStatus as req.matches[1].
  routes.get(service::api("/common/userLogin/status/([^/]+)"), qrStatus);
  routes.post(service::api("/common/userLogin/deleteOldLoginId"), deleteOldLoginId);
  routes.post("/_test/qr/confirm", [](ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
    setQrState(context, req, res, "confirmed");
  });
  routes.post("/_test/qr/expire", [](ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
    setQrState(context, req, res, "timeout");
  });
}

const service::RouteModule kQrLoginRoutes("qr_login", &registerQrLoginRoutes);

}  // namespace
