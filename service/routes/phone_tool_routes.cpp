// The phone windows' tool requests: a phone's online ADB tunnel ("/userEquipment/padAdb" reads
// it, "/userEquipment/openOnlineAdb" switches it) and the anti-fraud screenshot the windows ask
// for when a stream starts ("/userEquipment/antiFraudScreenshot").
#include <map>
#include <mutex>
#include <string>

#include "service/reply.h"
#include "service/routes.h"

namespace {

using service::ServiceContext;

// Each phone's online-ADB state, off until switched on.
struct AdbStates {
  // Guards enabled. The handlers hold it just for the map access and build the reply after letting
  // go.
  std::mutex lock;
  // Keyed by padCode; a phone without an entry counts as off.
  std::map<std::string, bool> enabled;
};

// The owner or the one user the phone is authorised to may use it. authorizedUserId is compared as
// text, so an id held as a number or a string matches alike, and an absent one matches nobody.
bool ownsPhone(const Json::Value& phone, std::int64_t userId) {
  return phone["userId"].asInt64() == userId || phone["authorizedUserId"].asString() == std::to_string(userId);
}

// The phone of a {"padCode", "enabled"} body that the user may use; answers the failure itself.
std::optional<std::string> adbPhone(ServiceContext& context, const httplib::Request& req, httplib::Response& res,
                                    bool* enabled) {
  auto user = service::requireUser(req, res, context);
  if (!user) return std::nullopt;
  auto body = service::parseBody(req);
  // The object check has to come before the lookups, because JsonCpp refuses a member lookup on an
  // array or a scalar.
  if (!body || !body->isObject() || !(*body)["padCode"].isString() || !(*body)["enabled"].isBool()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return std::nullopt;
  }
  const std::string padCode = (*body)["padCode"].asString();
  auto phone = context.state().phoneByCode(padCode);
  // An unknown phone and a phone of someone else get the same answer, so the reply does not tell
  // them apart.
  if (!phone || !ownsPhone(*phone, *user)) {
    service::sendEnvelope(res, 500, "云机不存在");
    return std::nullopt;
  }
  *enabled = (*body)["enabled"].asBool();
  return padCode;
}

// The body goes through the same check as for the switch, so "enabled" must be present as a
// boolean, though its value is not used here.
void padAdb(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  bool enabled = false;
  auto padCode = adbPhone(context, req, res, &enabled);
  if (!padCode) return;
  auto& states = context.store<AdbStates>();
  bool on = false;
  {
    std::lock_guard<std::mutex> guard(states.lock);
    // operator[] adds a false entry for a phone not seen before, so even this read changes the map
    // and needs the lock.
    on = states.enabled[*padCode];
  }
  Json::Value data(Json::objectValue);
  data["enable"] = on;
  if (on) {
    // The port follows from the length of the code and stays within 40000 to 40999: a code of 10
    // characters gives 40000 + 70 = 40070. The ssh and adb commands below must name the same port.
    const std::string port = std::to_string(40000 + static_cast<int>(padCode->size()) * 7 % 1000);
    data["command"] = "ssh -p 2222 adb@127.0.0.1 -L " + port + ":adb-proxy:5555";
    data["key"] = "tunnel-" + *padCode;
    data["adb"] = "adb connect 127.0.0.1:" + port;
    data["expireTime"] = "2099-12-31 23:59:59";
  }
  service::sendOk(res, data);
}

void openOnlineAdb(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  bool enabled = false;
  auto padCode = adbPhone(context, req, res, &enabled);
  if (!padCode) return;
  auto& states = context.store<AdbStates>();
  {
    std::lock_guard<std::mutex> guard(states.lock);
    states.enabled[*padCode] = enabled;
  }
  Json::Value data(Json::objectValue);
  data["padCode"] = *padCode;
  data["vmStatus"] = 100;
  data["taskId"] = 1;
  service::sendOk(res, data);
}

// Acknowledges the request once the user and the array are checked; the elements of padCodes are
// not looked at.
void antiFraudScreenshot(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  if (!service::requireUser(req, res, context)) return;
  auto body = service::parseBody(req);
  if (!body || !body->isObject() || !(*body)["padCodes"].isArray()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "请求格式错误");
    return;
  }
  service::sendOk(res);
}

void registerPhoneToolRoutes(service::Routes& routes) {
  routes.post(service::api("/userEquipment/padAdb"), padAdb);
  routes.post(service::api("/userEquipment/openOnlineAdb"), openOnlineAdb);
  routes.post(service::api("/userEquipment/antiFraudScreenshot"), antiFraudScreenshot);
}

const service::RouteModule kPhoneToolRoutes("phone-tools", &registerPhoneToolRoutes);

}  // namespace
