// The telemetry endpoint: decodes every Analysis upload with the client's own schema and keeps
// what arrived, so that tests and a person can read each event back:
//   POST /open/event/analysisLog                  header "appId": the store
//   GET  /open/event/analysisLog/records          every upload so far, oldest first
//        ?appId=<store>&eventId=<id>              only those of a store or holding an event
//   DELETE /open/event/analysisLog/records        forget them
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "service/reply.h"
#include "service/routes.h"
#include "telemetry/KavoAnalysisData.pb.h"

namespace {

using com::pyxo::event::entity::Analysis;
using com::pyxo::event::entity::Log;

constexpr const char* kAnalysisLogPath = "/open/event/analysisLog";

// Compared exactly, including case; receive refuses an upload with another header value before
// parsing its body.
bool knownStore(const std::string& appId) {
  return appId == "kavo-page-log" || appId == "kavo-client-crash-log";
}

// Two lowercase digits for each byte: 0x0a 0xff becomes "0aff". The loop variable must be
// unsigned, as a negative char would be widened and print as "ffffffff"; pair has room for two
// digits and the terminating zero.
std::string hexOf(const std::string& bytes) {
  std::string hex;
  char pair[3];
  for (unsigned char b : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    hex += pair;
  }
  return hex;
}

// A protobuf map has no fixed order, while a JsonCpp object sorts its keys, so equal maps give
// equal JSON.
Json::Value mapToJson(const google::protobuf::Map<std::string, std::string>& map) {
  Json::Value object(Json::objectValue);
  for (const auto& [key, value] : map) object[key] = value;
  return object;
}

Json::Value logToJson(const Log& log) {
  Json::Value json(Json::objectValue);
  json["params"] = mapToJson(log.params());
  json["eventId"] = log.eventid();
  // The cast picks the 64-bit constructor outright, whichever integer type the generated getter
  // returns.
  json["timestamp"] = Json::Int64(log.timestamp());
  json["versionCode"] = Json::Int64(log.versioncode());
  json["versionName"] = log.versionname();
  json["channel"] = log.channel();
  json["deviceKey"] = log.devicekey();
  json["eventUid"] = log.eventuid();
  return json;
}

// Keeps the header's appId apart from the one inside the message, so a reader can compare them;
// select filters by the header. bodyHex preserves the bytes as they arrived, including what the
// decoded fields do not show.
Json::Value analysisToJson(const std::string& header, const Analysis& analysis, const std::string& body) {
  Json::Value json(Json::objectValue);
  json["appIdHeader"] = header;
  json["appId"] = analysis.appid();
  json["dataVersion"] = analysis.dataversion();
  json["type"] = analysis.type();
  json["publicProperties"] = mapToJson(analysis.publicproperties());
  // Set up front so that an upload without logs shows [] and not null.
  json["logs"] = Json::Value(Json::arrayValue);
  for (const Log& log : analysis.params()) json["logs"].append(logToJson(log));
  json["bodyHex"] = hexOf(body);
  return json;
}

// What this service received; shared by the request threads.
class TelemetryRecords {
 public:
  void add(Json::Value record) {
    std::lock_guard<std::mutex> guard(lock_);
    records_.push_back(std::move(record));
  }
  void clear() {
    std::lock_guard<std::mutex> guard(lock_);
    records_.clear();
  }
  // An empty argument means no filter, and when both are given both must hold. Returns copies, so
  // the caller can serialise them without the lock.
  Json::Value select(const std::string& appId, const std::string& eventId) const {
    Json::Value out(Json::arrayValue);
    std::lock_guard<std::mutex> guard(lock_);
    for (const Json::Value& record : records_) {
      if (!appId.empty() && record["appIdHeader"].asString() != appId) continue;
      // Starts true when no event is asked for, which lets uploads without logs through. Otherwise
      // one matching log is enough, and the whole upload is returned with its other logs too.
      bool holdsEvent = eventId.empty();
      for (const Json::Value& log : record["logs"]) holdsEvent = holdsEvent || log["eventId"].asString() == eventId;
      if (holdsEvent) out.append(record);
    }
    return out;
  }

 private:
  // Mutable because select is const but still has to lock.
  mutable std::mutex lock_;
  // Appended at the end and never reordered, so select lists the oldest first.
  std::vector<Json::Value> records_;
};

void receive(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const std::string appId = req.get_header_value("appId");
  if (!knownStore(appId)) {
    service::sendEnvelope(res, service::kCodeBadRequest, "unknown appId");
    return;
  }
  Analysis analysis;
  if (!analysis.ParseFromString(req.body)) {
    service::sendEnvelope(res, service::kCodeBadRequest, "body is not an Analysis message");
    return;
  }
  context.store<TelemetryRecords>().add(analysisToJson(appId, analysis, req.body));
  service::sendOk(res);
}

// A query parameter that is absent reads as "", which select takes as no filter.
void listRecords(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  service::sendJson(res, context.store<TelemetryRecords>().select(req.get_param_value("appId"),
                                                                  req.get_param_value("eventId")));
}

void clearRecords(service::ServiceContext& context, const httplib::Request&, httplib::Response& res) {
  context.store<TelemetryRecords>().clear();
  service::sendOk(res);
}

// These paths are registered as they stand, without service::api.
void registerTelemetryRoutes(service::Routes& routes) {
  routes.post(kAnalysisLogPath, receive);
  routes.get(std::string(kAnalysisLogPath) + "/records", listRecords);
  routes.del(std::string(kAnalysisLogPath) + "/records", clearRecords);
}

const service::RouteModule kTelemetryRoutes("telemetry", &registerTelemetryRoutes);

}  // namespace
