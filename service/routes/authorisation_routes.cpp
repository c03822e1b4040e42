// The phones an account has authorised to other accounts, and the extension of those
// authorisations. Times left are counted in minutes on the service clock of the device-care
// store, so that a test can move it on.
#include <algorithm>
#include <cstdint>
#include <string>

#include "service/device_care_switches.h"
#include "service/reply.h"
#include "service/routes.h"

namespace {

using service::DeviceCareSwitches;
using service::ServiceContext;

// Shared by the refusals below that concern the request's meaning; the message tells them apart.
// Malformed bodies get kCodeBadRequest.
constexpr int kCodeRefused = 500;
constexpr std::int64_t kMinuteMs = 60000;

// Authorised by userId to another account.
bool authorisedByUser(const Json::Value& phone, std::int64_t userId) {
  // The holder is stored as text and the owner as a number, hence the conversion. An empty holder,
  // or the owner's own id, means the phone is not lent out.
  const std::string holder = phone["authorizedUserId"].asString();
  return phone["userId"].asInt64() == userId && !holder.empty() && holder != std::to_string(userId);
}

// The end of the phone's own time. A fixture may give it in hours from now, which wins over the
// stored timestamp: 1.5 hours becomes now + 5400000 ms. Such an end moves along with the clock, so
// the time left stays the same.
std::int64_t signExpiryMs(const Json::Value& phone, std::int64_t now) {
  if (phone.isMember("expiresInHours")) return now + static_cast<std::int64_t>(phone["expiresInHours"].asDouble() * 3600000.0);
  return phone["signExpirationTimeTamp"].asInt64();
}

// A fixture may give the authorisation's end in hours from the service clock now.
std::int64_t authorisedUntilMs(const Json::Value& phone, std::int64_t now) {
  if (phone.isMember("authorizedExpiresInHours")) {
    return now + static_cast<std::int64_t>(phone["authorizedExpiresInHours"].asDouble() * 3600000.0);
  }
  return phone["authorizedExpirationTimeTamp"].asInt64();
}

// Whole minutes, rounded down, and never negative: 119999 ms left gives 1, and an end already past
// gives 0.
std::int64_t minutesLeft(std::int64_t untilMs, std::int64_t now) { return std::max<std::int64_t>(0, (untilMs - now) / kMinuteMs); }

// Splits minutes into days, hours and minutes. 1501 gives 1 day (1440), then 61 / 60 = 1 hour,
// then 1501 % 60 = 1 minute.
std::string durationText(std::int64_t minutes) {
  return std::to_string(minutes / 1440) + "天" + std::to_string(minutes % 1440 / 60) + "小时" + std::to_string(minutes % 60) + "分钟";
}

// Prefers the number in the holder's account, so a changed phone number shows up here; the copy on
// the phone record serves when no such account exists. It reads the fixture without locking, so
// the caller must hold the state lock.
std::string holderPhone(ServiceContext& context, const Json::Value& phone) {
  for (const auto& account : context.state().fixture()["accounts"]) {
    if (std::to_string(account["userId"].asInt64()) == phone["authorizedUserId"].asString()) {
      return account["mobilePhone"].asString();
    }
  }
  return phone["authorizedUserPhone"].asString();
}

void authorisationList(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto body = service::parseBody(req);
  if (!body || !body->isObject()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  // Read once, so all times in the reply are measured from the same instant.
  const std::int64_t now = context.store<DeviceCareSwitches>().nowMs();
  auto guard = context.state().lock();
  Json::Value list(Json::arrayValue);
  for (const auto& phone : context.state().fixture()["phones"]) {
    if (!authorisedByUser(phone, *user)) continue;
    const std::int64_t authorised = minutesLeft(authorisedUntilMs(phone, now), now);
    const std::int64_t sign = minutesLeft(signExpiryMs(phone, now), now);
    Json::Value item(Json::objectValue);
    item["equipmentId"] = phone["equipmentId"].asInt();
    item["padName"] = phone["padName"].asString();
    item["authorizedUserPhone"] = holderPhone(context, phone);
    item["authorizedExpirationTime"] = durationText(authorised);
    item["signExpirationTime"] = durationText(sign);
    // The Long members carry the same minutes as the texts, as plain numbers.
    item["authorizedExpirationTimeLong"] = Json::Int64(authorised);
    item["signExpirationTimeLong"] = Json::Int64(sign);
    list.append(item);
  }
  service::sendOk(res, list);
}

// All or nothing: every phone must be authorised by the user and keep the extension within its
// own time.
void extendAuthorisation(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto body = service::parseBody(req);
  // The types are checked before any conversion; a minutes value that is missing, fractional or
  // too large for an int is refused.
  if (!body || !body->isObject() || !(*body)["equipmentIds"].isArray() || !(*body)["minutes"].isInt()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  // Held in 64 bits so that the later sum and the product with kMinuteMs cannot overflow an int.
  const std::int64_t minutes = (*body)["minutes"].asInt();
  if (minutes <= 0) {
    service::sendEnvelope(res, kCodeRefused, "续期时长必须大于0");
    return;
  }
  const std::int64_t now = context.store<DeviceCareSwitches>().nowMs();
  // Held from the checks to the writes: the limits checked must still hold when the new ends are
  // stored, and the collected pointers lead into the fixture.
  auto guard = context.state().lock();
  std::vector<Json::Value*> phones;
  for (const auto& id : (*body)["equipmentIds"]) {
    Json::Value* found = nullptr;
    for (auto& phone : context.state().fixture()["phones"]) {
      // An id that is not an integer matches nothing, leaves found null and is refused like an
      // unknown phone.
      if (id.isInt() && phone["equipmentId"].asInt() == id.asInt()) found = &phone;
    }
    if (!found || !authorisedByUser(*found, *user)) {
      service::sendEnvelope(res, kCodeRefused, "设备未授权");
      return;
    }
    const std::int64_t authorised = minutesLeft(authorisedUntilMs(*found, now), now);
    // Compared in whole minutes, and reaching the limit exactly is allowed. With 100 minutes
    // authorised and 140 left on the phone, 40 more pass and 50 more are refused.
    if (authorised + minutes > minutesLeft(signExpiryMs(*found, now), now)) {
      service::sendEnvelope(res, kCodeRefused, "续期时间与授权剩余时长总时间不能大于云机剩余时长");
      return;
    }
    phones.push_back(found);
  }
  // Reached with no phones only when the list itself was empty, since any bad id has already
  // returned.
  if (phones.empty()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  // Writing starts only after the whole list has passed, which is what makes the request all or
  // nothing.
  for (Json::Value* phone : phones) {
    // An authorisation that has run out is extended from now, not from its old end: one that ended
    // 10 minutes ago and gets 30 more ends 30 minutes from now.
    const std::int64_t from = std::max(authorisedUntilMs(*phone, now), now);
    // authorisedUntilMs prefers the relative hours, so leaving them in place would hide the
    // timestamp written next. They must go only after from has been computed.
    phone->removeMember("authorizedExpiresInHours");
    (*phone)["authorizedExpirationTimeTamp"] = Json::Int64(from + minutes * kMinuteMs);
  }
  service::sendOk(res);
}

void registerAuthorisationRoutes(service::Routes& routes) {
  routes.post(service::api("/padmanage/padAuthorize/list"), authorisationList);
  routes.post(service::api("/padmanage/padAuthorize/extendAuthorizationTime"), extendAuthorisation);
}

const service::RouteModule kAuthorisationRoutes("authorisation", &registerAuthorisationRoutes);

}  // namespace
