/*
 * Turns an event id, string parameters and a store name into a serialized protobuf message and
 * hands it to TelemetryPost. Page, crash and click reports differ only in the id, store or
 * parameters they choose, and all go through reportEvent. There the tracker is updated first, then
 * buildEvent merges standard and caller parameters and stamps the log, and the bytes are posted.
 */
#include "telemetry/telemetry_reporter.h"

#include "core/app_environment.h"
#include "core/string_utils.h"
#include "core/system_info.h"
#include "core/time_utils.h"
#include "telemetry/launch_state_tracker.h"
#include "telemetry/telemetry_post.h"

using com::pyxo::event::entity::Analysis;
using com::pyxo::event::entity::Log;

namespace kavo::telemetry {

void stampLog(Log& log, const std::string& eventId) {
  log.set_eventid(eventId);
  log.set_timestamp(utils::getTimeInMilliseconds());
  log.set_versioncode(AppEnvironment::versionCode());
  log.set_versionname(AppEnvironment::version());
  log.set_channel(AppEnvironment::instance().channel());
  log.set_devicekey(utils::getMachineGuid());
  log.set_eventuid(utils::createGuidString());
}

}  // namespace kavo::telemetry

TelemetryReporter& TelemetryReporter::instance() {
  // The post object is complete before the reporter that refers to it, so at exit it is destroyed
  // after it.
  static TelemetryReporter reporter(TelemetryPost::instance(), LaunchStateTracker::instance());
  return reporter;
}

TelemetryReporter::TelemetryReporter(TelemetryPost& post, LaunchStateTracker& tracker)
    : post_(post), tracker_(tracker) {}

kavo::telemetry::ParamList TelemetryReporter::standardParams() {
  kavo::telemetry::ParamList params = {{"clientType", AppEnvironment::clientType()}};
  // Adds nothing while the user id is 0 or less, which leaves "clientType" alone.
  kavo::telemetry::appendUserParams(params);
  return params;
}

Analysis TelemetryReporter::buildEvent(const std::string& eventId, const Params& params, const std::string& store) {
  Log log;
  kavo::telemetry::insertParams(standardParams(), *log.mutable_params());
  // A caller's key that is already present is dropped: callers cannot replace the standard values.
  for (const auto& [key, value] : params) log.mutable_params()->insert({key, value});
  kavo::telemetry::stampLog(log, eventId);

  Analysis analysis;
  *analysis.add_params() = std::move(log);
  // The store name travels twice: inside the message here, and as the appId argument of the post.
  analysis.set_appid(store);
  analysis.set_dataversion(3);
  analysis.mutable_publicproperties()->insert({"", ""});
  analysis.set_type(1);
  return analysis;
}

void TelemetryReporter::reportEvent(const std::string& eventId, const Params& params, const std::string& store) {
  // Set before serializing and posting, so the function point moves on even when the event is then
  // dropped.
  if (eventId != "ON_PC_CRASH") tracker_.setFunctionPoint(eventId);
  std::string body;
  if (!buildEvent(eventId, params, store).SerializeToString(&body)) return;
  post_.post(std::move(body), store, {}, {},
             eventId == "ON_PC_CRASH" ? TelemetryPost::Delivery::kEssential : TelemetryPost::Delivery::kDroppable);
}

void TelemetryReporter::reportPageEvent(const std::string& eventId, const std::string& padCode,
                                        const Params& params) {
  Params copy = params;
  // insert keeps an existing key: with "padCode" A in params and B as the argument, A is sent.
  if (!padCode.empty()) copy.insert({"padCode", padCode});
  reportEvent(eventId, copy, "kavo-page-log");
}

void TelemetryReporter::reportCrash(const Params& params) {
  reportEvent("ON_PC_CRASH", params, "kavo-client-crash-log");
}

void reportClickEvent(const std::string& eventId) {
  TelemetryReporter::instance().reportEvent(eventId, {}, "kavo-page-log");
}
