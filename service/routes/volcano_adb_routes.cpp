// ADB access of a Volcano phone: POST "/volcano/detailPod" {padCode} answers {adbStatus, adb,
// adbExpireTime}; POST "/volcano/updatePodAdb" {podId, enable} switches it. A port switched on
// comes up only at the third detail request after the switch, as a real phone's takes a while.
#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "service/reply.h"
#include "service/routes.h"

namespace {

using service::ServiceContext;

// Answers ADB status queries and switch requests for a phone, keeping one record per pad code in
// the context's VolcanoAdbStates. Both handlers go through adbPhone first, which checks sign-in,
// body and phone and sends any refusal itself, so they just return when it gives nothing.
// updatePodAdb writes the phone's record and restarts its counter; each detailPod call on a
// switched-on phone advances that counter until the address is shown.
constexpr int kDetailsUntilUp = 3;
constexpr std::int64_t kAccessMs = 24LL * 3600 * 1000;

struct VolcanoAdbState {
  bool enabled = false;
  int detailsSinceSwitch = 0;
  std::int64_t expireMs = 0;
};

// The lock guards the map and the records in it; handlers hold it only while touching a record and
// build the reply afterwards. A pad code seen for the first time gets a default record, which is
// off.
struct VolcanoAdbStates {
  std::mutex lock;
  std::map<std::string, VolcanoAdbState> phones;
};

bool isVolcano(const Json::Value& phone) {
  const std::string type = phone["supplierType"].asString();
  return type == "2" || type == "4";
}

// The authorised user is compared as text, so a phone without one gives an empty string that
// matches no user id.
bool usableBy(const Json::Value& phone, std::int64_t userId) {
  return phone["userId"].asInt64() == userId || phone["authorizedUserId"].asString() == std::to_string(userId);
}

// The Volcano phone named by body[key] that the user may use; answers the failure itself.
std::optional<std::string> adbPhone(ServiceContext& context, const httplib::Request& req, httplib::Response& res,
                                    const char* key, Json::Value* body) {
  auto user = service::requireUser(req, res, context);
  if (!user) return std::nullopt;
  auto parsed = service::parseBody(req);
  if (!parsed || !parsed->isObject() || !(*parsed)[key].isString()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return std::nullopt;
  }
  const std::string padCode = (*parsed)[key].asString();
  auto phone = context.state().phoneByCode(padCode);
  // An unknown code, another user's phone and a phone of another supplier type all get the same
  // answer.
  if (!phone || !usableBy(*phone, *user) || !isVolcano(*phone)) {
    service::sendEnvelope(res, 500, "云机不存在");
    return std::nullopt;
  }
  *body = *parsed;
  return padCode;
}

std::string adbAddressOf(const std::string& padCode) {
  // Depends on the pad code alone, so repeated requests see the same port, between 30000 and
  // 39999.
  return "127.0.0.1:" + std::to_string(30000 + static_cast<int>(std::hash<std::string>{}(padCode) % 10000));
}

void detailPod(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  Json::Value body;
  auto padCode = adbPhone(context, req, res, "padCode", &body);
  if (!padCode) return;
  auto& states = context.store<VolcanoAdbStates>();
  bool up = false;
  std::int64_t expireMs = 0;
  {
    std::lock_guard<std::mutex> guard(states.lock);
    VolcanoAdbState& state = states.phones[*padCode];
    if (state.enabled) {
      // Counted only while switched on: requests one and two leave up false, the third makes 3 >=
      // 3 true.
      ++state.detailsSinceSwitch;
      up = state.detailsSinceSwitch >= kDetailsUntilUp;
      expireMs = state.expireMs;
    }
  }
  Json::Value data(Json::objectValue);
  data["padCode"] = *padCode;
  data["adbStatus"] = up ? 1 : 0;
  data["adb"] = up ? adbAddressOf(*padCode) : "";
  data["adbExpireTime"] = Json::Int64(up ? expireMs : 0);
  service::sendOk(res, data);
}

void updatePodAdb(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  Json::Value body;
  auto padCode = adbPhone(context, req, res, "podId", &body);
  if (!padCode) return;
  if (!body["enable"].isBool()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  const bool enable = body["enable"].asBool();
  auto& states = context.store<VolcanoAdbStates>();
  {
    std::lock_guard<std::mutex> guard(states.lock);
    VolcanoAdbState& state = states.phones[*padCode];
    state.enabled = enable;
    // Switching on again also restarts the count, so the address disappears for the next two
    // detail requests.
    state.detailsSinceSwitch = 0;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Switched on at 1700000000000, access is reported to end 86400000 ms later, at 1700086400000.
    state.expireMs = enable ? std::chrono::duration_cast<std::chrono::milliseconds>(now).count() + kAccessMs : 0;
  }
  service::sendOk(res);
}

void registerVolcanoAdbRoutes(service::Routes& routes) {
  routes.post(service::api("/volcano/detailPod"), detailPod);
  routes.post(service::api("/volcano/updatePodAdb"), updatePodAdb);
}

const service::RouteModule kVolcanoAdbRoutes("volcano-adb", &registerVolcanoAdbRoutes);

}  // namespace
