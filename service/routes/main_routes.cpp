// What the main window asks at start and on its timers: system configuration one key at a
// time, the per-user input-method record (read and written), the forced-update check, the
// popups and the activity browse log. Test routes under "/_test/main/" change the world: add,
// change or remove a phone, set or fail a configuration key, set the input-method record, the
// version and the popups, or give the first account a large generated device list.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <ctime>

#include "service/main_records.h"
#include "service/phones/phone_link_server.h"
#include "service/reply.h"
#include "service/routes.h"

namespace {

using service::MainRecords;
using service::ServiceContext;

// largeMode replaces this user's groups and phones and leaves those of other users in place. The
// MainRecords constructor seeds an input-method record under the same id.
constexpr std::int64_t kFirstAccount = 10001;
// Phones that stream for a generated account's running records, per supplier type: enough that
// neighbouring cards show different screens, few enough to cost nothing while unwatched.
constexpr int kStandInsPerType = 4;

// Local time as text, in the same form as the seeded modifyTime values, such as "2026-01-05
// 10:00:00". That is 19 characters plus a terminator, so the 32-byte buffer has room. localtime_r
// fills the caller's own struct, where localtime would share one between request threads.
std::string nowText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Milliseconds since the Unix epoch, taken from the system clock. That clock can jump when it is
// set, so the result suits timestamps and not the measuring of waits.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A failing key is refused first, then the key may be swapped through answeredAs, and the value is
// looked up under the swapped key. One lock covers all three steps, so a setConfig call is seen
// either whole or not at all.
void systemConfig(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  if (!service::requireUser(req, res, context)) return;
  const std::string key = req.get_param_value("configKey");
  auto& records = context.store<MainRecords>();
  std::lock_guard<std::mutex> guard(records.lock);
  // This tests the key as it was asked for, before any swap, so a key that is in both failingKeys
  // and answeredAs fails.
  if (records.failingKeys.count(key)) {
    service::sendEnvelope(res, 500, "配置读取失败");
    return;
  }
  const auto as = records.answeredAs.find(key);
  // If answeredAs maps "video_quality" to "video_scale", a request for "video_quality" gets
  // configKey "video_scale" and, with the seeded values, configValue "1.0".
  const std::string answered = as == records.answeredAs.end() ? key : as->second;
  Json::Value data(Json::objectValue);
  if (!answered.empty()) data["configKey"] = answered;
  const auto value = records.systemConfig.find(answered);
  // An unknown key is no error: it gets an empty configValue. Using find keeps a mere question
  // from adding the key to the map.
  data["configValue"] = value == records.systemConfig.end() ? "" : value->second;
  service::sendOk(res, data);
}

// Accepts one or more ASCII digits: "100000000" passes, while a missing parameter, "1.0" and "-1"
// fail. The text is not converted to a number, so a long one cannot overflow.
bool validVersion(const httplib::Request& req) {
  const std::string version = req.get_param_value("versionCode");
  return !version.empty() && version.find_first_not_of("0123456789") == std::string::npos;
}

// The reply is put together by hand because the override may replace the whole data member with
// any JSON value, while code, msg and ts stay as in a normal answer. The override applies to all
// users alike, but only after the sign-in and version checks.
void readInputMethod(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  if (!validVersion(req)) {
    service::sendEnvelope(res, service::kCodeBadRequest, "版本号错误");
    return;
  }
  auto& records = context.store<MainRecords>();
  std::lock_guard<std::mutex> guard(records.lock);
  Json::Value reply(Json::objectValue);
  reply["code"] = service::kCodeOk;
  reply["msg"] = "success";
  reply["ts"] = Json::Int64(nowMs());
  if (records.inputMethodDataOverride) {
    reply["data"] = *records.inputMethodDataOverride;
  } else {
    // operator[] inserts a default record for a user who has none, so a first read answers with
    // the defaults instead of failing.
    const service::InputMethodRecord& record = records.inputMethods[*user];
    reply["data"]["id"] = Json::Int64(record.id);
    reply["data"]["localInputMethod"] = record.localInputMethod;
    reply["data"]["useRealMachineClipboard"] = record.useRealMachineClipboard;
    reply["data"]["modifyTime"] = record.modifyTime;
  }
  service::sendJson(res, reply);
}

// Updates the caller's record only if the whole request passes; a refused one leaves the record's
// fields as they were. The body must repeat the id that readInputMethod gave out.
void writeInputMethod(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto& records = context.store<MainRecords>();
  std::lock_guard<std::mutex> guard(records.lock);
  // The raw body is kept before any check, so inputMethodPuts also holds the writes that are
  // refused below.
  records.inputMethodPuts.push_back(req.body);
  auto body = service::parseBody(req);
  service::InputMethodRecord& record = records.inputMethods[*user];
  // The order matters: body is tested before it is dereferenced and isObject comes before the
  // member lookups, since JsonCpp raises an error when a string or number is indexed by name. Each
  // type test likewise precedes its conversion. The test record.id > 0 stops a body with id 0 from
  // matching a record that has no id yet. For user 10001 as seeded, id 5001 with localInputMethod
  // 1 passes, and localInputMethod 2 is refused.
  const bool valid = validVersion(req) && body && body->isObject() && (*body)["id"].isInt64() &&
                     (*body)["id"].asInt64() == record.id && record.id > 0 && (*body)["localInputMethod"].isInt() &&
                     ((*body)["localInputMethod"].asInt() == 0 || (*body)["localInputMethod"].asInt() == 1);
  if (!valid) {
    service::sendEnvelope(res, service::kCodeBadRequest, "参数错误");
    return;
  }
  record.localInputMethod = (*body)["localInputMethod"].asInt();
  // This member is optional: if it is absent or not an integer, the stored value stays and the
  // write still succeeds.
  if ((*body)["useRealMachineClipboard"].isInt()) record.useRealMachineClipboard = (*body)["useRealMachineClipboard"].asInt();
  record.modifyTime = nowText();
  service::sendOk(res, true);
}

// Sends the stored version document as it is, without comparing it to anything in the request.
void forceUpdateInfo(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  if (!service::requireUser(req, res, context)) return;
  auto& records = context.store<MainRecords>();
  std::lock_guard<std::mutex> guard(records.lock);
  service::sendOk(res, records.version);
}

// Every signed-in user gets the same list, since popups are not stored per user.
void popups(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  if (!service::requireUser(req, res, context)) return;
  auto& records = context.store<MainRecords>();
  std::lock_guard<std::mutex> guard(records.lock);
  service::sendOk(res, records.popups);
}

// The body is stored as raw text without being parsed, so malformed JSON is logged and answered
// with success too.
void saveActivityLog(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  if (!service::requireUser(req, res, context)) return;
  auto& records = context.store<MainRecords>();
  std::lock_guard<std::mutex> guard(records.lock);
  records.activityLogs.push_back(req.body);
  service::sendOk(res);
}

// ---- test routes ----

std::optional<Json::Value> objectBody(const httplib::Request& req, httplib::Response& res) {
  auto body = service::parseBody(req);
  if (!body || !body->isObject()) {
    res.status = 400;
    return std::nullopt;
  }
  return body;
}

// Appends the object as given, without checking its members or whether its equipmentId is already
// taken.
void addPhone(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto body = objectBody(req, res);
  if (!body) return;
  auto guard = context.state().lock();
  context.state().fixture()["phones"].append(*body);
  service::sendOk(res);
}

// Merges the body's members into the phone of its equipmentId (a new padCode, oversold flags).
void changePhone(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto body = objectBody(req, res);
  if (!body) return;
  auto guard = context.state().lock();
  for (auto& phone : context.state().fixture()["phones"]) {
    if (phone["equipmentId"].asInt() != (*body)["equipmentId"].asInt()) continue;
    // Each named member is replaced whole, nested objects included, and members the body leaves
    // out keep their values. Only the first phone with the id is changed, because the handler
    // returns right after it.
    for (const auto& name : body->getMemberNames()) phone[name] = (*body)[name];
    service::sendOk(res);
    return;
  }
  res.status = 404;
}

// Builds a new array of the phones to keep, which avoids removing elements from the array while
// looping over it. All phones with the id go, and an id that matches none still gets a success,
// unlike the 404 of changePhone. atoi turns a missing or non-numeric parameter into 0.
void removePhone(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const int id = std::atoi(req.get_param_value("equipmentId").c_str());
  auto guard = context.state().lock();
  Json::Value kept(Json::arrayValue);
  for (const auto& phone : context.state().fixture()["phones"]) {
    if (phone["equipmentId"].asInt() != id) kept.append(phone);
  }
  context.state().fixture()["phones"] = kept;
  service::sendOk(res);
}

// {"key", "value"} sets a value; {"key", "fail": true} makes it fail; {"key", "answerAs"} answers
// it with another configKey ("" for none); {"key", "reset": true} undoes both.
void setConfig(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto body = objectBody(req, res);
  if (!body) return;
  auto& records = context.store<MainRecords>();
  std::lock_guard<std::mutex> guard(records.lock);
  // The steps below are independent, so one body can combine them. A missing "fail" or "reset"
  // reads as null, which converts to false.
  const std::string key = (*body)["key"].asString();
  if (body->isMember("value")) records.systemConfig[key] = (*body)["value"].asString();
  if ((*body)["fail"].asBool()) records.failingKeys.insert(key);
  if (body->isMember("answerAs")) records.answeredAs[key] = (*body)["answerAs"].asString();
  // Handled last, so it wins over "fail" and "answerAs" in the same body. A value set through
  // "value" is not undone.
  if ((*body)["reset"].asBool()) {
    records.failingKeys.erase(key);
    records.answeredAs.erase(key);
  }
  service::sendOk(res);
}

// {"userId", "id", "localInputMethod", "useRealMachineClipboard"} sets the record; {"data": ...}
// answers every read with that data as it stands; {"data": null} stops doing so.
void setInputMethod(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto body = objectBody(req, res);
  if (!body) return;
  auto& records = context.store<MainRecords>();
  std::lock_guard<std::mutex> guard(records.lock);
  // isMember tells an explicit null, which clears the override, from an absent "data", which means
  // the body describes a record. While an override is set, records can still be changed, but reads
  // do not show them.
  if (body->isMember("data")) {
    if ((*body)["data"].isNull()) records.inputMethodDataOverride.reset();
    else records.inputMethodDataOverride = (*body)["data"];
  } else {
    // Creates the record if the user has none. Members missing from the body read as null and
    // become 0, so the body replaces the numbers of the record instead of merging into them.
    service::InputMethodRecord& record = records.inputMethods[(*body)["userId"].asInt64()];
    record.id = (*body)["id"].asInt64();
    record.localInputMethod = (*body)["localInputMethod"].asInt();
    record.useRealMachineClipboard = (*body)["useRealMachineClipboard"].asInt();
    record.modifyTime = nowText();
  }
  service::sendOk(res);
}

// The body replaces the whole version document, so members it leaves out, such as forceUpdate, are
// gone from later replies.
void setVersion(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto body = objectBody(req, res);
  if (!body) return;
  auto& records = context.store<MainRecords>();
  std::lock_guard<std::mutex> guard(records.lock);
  records.version = *body;
  service::sendOk(res);
}

// Does its own check because objectBody refuses arrays, and the list of popups must be one.
void setPopups(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto body = service::parseBody(req);
  if (!body || !body->isArray()) {
    res.status = 400;
    return;
  }
  auto& records = context.store<MainRecords>();
  std::lock_guard<std::mutex> guard(records.lock);
  records.popups = *body;
  service::sendOk(res);
}

// {"count": N}: the first account's groups and phones become N generated phones over N / 100
// groups (at least one), of the supplier types the client lists ("1", "2" and "4"). They stream:
// a few simulated phones per supplier type serve them all.
void largeMode(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto body = objectBody(req, res);
  if (!body) return;
  const int count = (*body)["count"].asInt();
  // 250 phones give 2 groups and 50 phones give 1. The minimum of 1 also keeps the i % groups
  // below from dividing by zero.
  const int groups = std::max(1, count / 100);
  static const char* kTypes[] = {"1", "2", "4"};
  auto guard = context.state().lock();
  Json::Value& fixture = context.state().fixture();
  Json::Value keptGroups(Json::arrayValue);
  for (const auto& group : fixture["groups"]) {
    if (group["userId"].asInt64() != kFirstAccount) keptGroups.append(group);
  }
  Json::Value keptPhones(Json::arrayValue);
  for (const auto& phone : fixture["phones"]) {
    if (phone["userId"].asInt64() != kFirstAccount) keptPhones.append(phone);
  }
  for (int g = 0; g < groups; ++g) {
    Json::Value group;
    group["groupId"] = 100000 + g;
    group["userId"] = Json::Int64(kFirstAccount);
    group["groupName"] = "分组" + std::to_string(g + 1);
    // The account's former groups have all been dropped, its default one included, so the first
    // generated group takes that role.
    group["defaultFlag"] = g == 0;
    group["notEnoughFlag"] = false;
    keptGroups.append(group);
  }
  const std::int64_t now = nowMs();
  std::vector<service::phones::PhoneRecord> records;
  // The clamp matters for a negative count, which would turn into a huge size_t. Such a count,
  // like 0, leaves the account with one empty group.
  records.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    Json::Value phone;
    const int id = 1000000 + i;
    const char* type = kTypes[i % 3];
    phone["equipmentId"] = id;
    phone["userId"] = Json::Int64(kFirstAccount);
    // Matches the groupId values made above. With 250 phones and 2 groups, even i go to 100000 and
    // odd i to 100001, 125 each.
    phone["groupId"] = 100000 + i % groups;
    // Phone 0 is of type "1" and gets "BD1000000"; phone 1 is of type "2" and gets "VE1000001".
    phone["padCode"] = std::string(type[0] == '1' ? "BD" : "VE") + std::to_string(id);
    // Phone 1000 is named "云机3(12)", as 1000 % 997 is 3 and 1000 % 13 is 12. The two remainders
    // repeat together only after 997 * 13 = 12961 phones.
    phone["padName"] = "云机" + std::to_string(i % 997) + "(" + std::to_string(i % 13) + ")";
    phone["supplierType"] = type;
    // The different strides mix the states: i = 17 has status 2 with cvmStatus 100, i = 11 has
    // status 1 with cvmStatus 114, and i = 0 has both special values.
    phone["status"] = i % 17 == 0 ? 2 : 1;
    phone["cvmStatus"] = i % 11 == 0 ? 114 : 100;
    // 3600000 ms is one hour, so expiry runs from now (i = 0) to 399 hours ahead (i = 399) and
    // then starts over.
    phone["signExpirationTimeTamp"] = Json::Int64(now + static_cast<std::int64_t>(i % 400) * 3600000);
    phone["signExpirationTime"] = "2027-01-01 00:00:00";
    phone["createTime"] = "2026-01-05 10:00:00";
    phone["goodId"] = 11;
    phone["configId"] = 21;
    phone["dcName"] = "华东一区";
    phone["screenshotLink"] = "";
    // The last value is true if either status is out of the ordinary, as for i = 0, 11, 17 and 22.
    records.push_back({phone["padCode"].asString(), phone["padName"].asString(), kFirstAccount, "", type,
                       phone["status"].asInt() == 2 || phone["cvmStatus"].asInt() != 100});
    keptPhones.append(phone);
  }
  fixture["groups"] = keptGroups;
  fixture["phones"] = keptPhones;
  // The link server is called without the state lock. From here on the fixture reference must not
  // be used; records holds its own copies of the strings.
  guard.unlock();
  context.store<service::phones::PhoneLinkServer>().serveByStandIns(records, kStandInsPerType);
  service::sendOk(res);
}

void registerMainRoutes(service::Routes& routes) {
  routes.get(service::api("/configure/getSystemConfig"), systemConfig);
  routes.get(service::api("/user/system/config"), readInputMethod);
  routes.put(service::api("/user/system/config"), writeInputMethod);
  routes.get(service::api("/pcVersion/pcCheckForceUpdateInfo"), forceUpdateInfo);
  routes.get(service::api("/vpopDialog/getUserVpopDialog"), popups);
  routes.post(service::api("/activityBrowseLog/saveLog"), saveActivityLog);
  routes.post("/_test/main/phone", addPhone);
  routes.put("/_test/main/phone", changePhone);
  routes.del("/_test/main/phone", removePhone);
  routes.put("/_test/main/config", setConfig);
  routes.put("/_test/main/input-method", setInputMethod);
  routes.put("/_test/main/version", setVersion);
  routes.put("/_test/main/popups", setPopups);
  routes.put("/_test/main/large", largeMode);
}

// Constructed during static initialisation, before main. It is the only thing here that refers to
// registerMainRoutes, so without it these handlers would not be reached.
const service::RouteModule kMainRoutes("main", &registerMainRoutes);

}  // namespace

namespace service {

// Seeds the state that the client routes read until a test route changes it. Configuration values
// are strings, numbers and JSON documents alike, because configValue is sent as text. The long
// stream configurations are adjacent raw literals joined into one string, so an edit must keep the
// joined text valid JSON.
MainRecords::MainRecords() {
  systemConfig = {
      {"volcengine_account_id", "local-volcengine-account"},
      {"video_quality", "2"},
      {"video_scale", "1.0"},
      {"volcano_group_control_start_total_limit", "50"},
      {"baidu_group_control_start_limit", "20"},
      {"group_control_device_max_number", "100"},
      {"pc_large_stream_window_max_number", "16"},
      {"pc_baidu_large_stream_idle_time", "30"},
      {"pc_volcano_large_stream_idle_time", "45"},
      {"pc_baidu_video_stream_config",
       R"({"version":1,"large":{"levels":{"ultra":{"width":720,"height":1280,"fps":20,"bitrateKbps":4096},)"
       R"("high":{"width":576,"height":1024,"fps":15,"bitrateKbps":2048},"standard":{"width":432,"height":768,"fps":15,"bitrateKbps":1024},)"
       R"("smooth":{"width":288,"height":512,"fps":15,"bitrateKbps":512}}},"small":{"width":288,"height":512,"fps":10,"bitrateKbps":512}})"},
      {"pc_volcano_video_stream_config",
       R"({"version":1,"large":{"levels":{"ultra":{"width":720,"height":1280,"fps":20,"bitrateKbps":2000,"profileId":15103},)"
       R"("high":{"width":540,"height":960,"fps":15,"bitrateKbps":1000,"profileId":12801},)"
       R"("standard":{"width":360,"height":640,"fps":15,"bitrateKbps":600,"profileId":10815},)"
       R"("smooth":{"width":288,"height":512,"fps":15,"bitrateKbps":600,"profileId":9815}}},)"
       R"("small":{"width":144,"height":256,"fps":1,"bitrateKbps":200,"profileId":7513}})"},
      {"pc_shared_d3d9ex_max_device_count", "4"},
  };
  // The values are positional and follow the member order of InputMethodRecord, so reordering that
  // struct would change their meaning here.
  inputMethods[10001] = {5001, 0, 1, "2026-01-05 10:00:00"};
  inputMethods[10002] = {5002, 1, 0, "2026-01-05 10:00:00"};
  version["id"] = "v1";
  version["versionCode"] = 100000000;
  version["versionName"] = "1.0";
  version["downloadUrl"] = "";
  version["updateContent"] = "";
  version["forceUpdate"] = false;
  version["channel"] = "pc";
  version["isRenew"] = false;
}

}  // namespace service
