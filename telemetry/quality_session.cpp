/*
 * Builds and posts quality exception reports, and holds the ids that identify this run.
 * reportStreamFailure turns a stream error into an event for reportQualityException, which rejects
 * unsupported types, fills in missing fields on a copy, has buildReport make the protobuf message,
 * serializes it and gives the bytes to TelemetryPost. buildReport does not fill in ids, times or
 * scene, so a direct caller has to pass a completed event. The ids are set once in the
 * constructor, and the reporting methods change no member.
 */
#include "telemetry/quality_session.h"

#include <openssl/sha.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string_view>

#include "core/app_environment.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/string_utils.h"
#include "core/system_info.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "telemetry/ordered_params.h"
#include "telemetry/telemetry_post.h"

using com::pyxo::event::entity::Analysis;
using com::pyxo::event::entity::Log;
using kavo::telemetry::ParamList;

namespace quality {
namespace {

struct EventTypeId {
  std::string_view type;
  std::string_view eventId;
};
// Also the list of supported types: isSupportedQualityEventType accepts a type exactly when it has
// a row here, so a new type needs one before it can be reported.
constexpr std::array<EventTypeId, 5> kQualityEventTypes = {{
    {"client_start_failure", "ON_PC_QUALITY_CLIENT_START_FAILURE"},
    {"cloud_phone_connection_failure", "ON_PC_QUALITY_CLOUD_PHONE_CONNECTION_FAILURE"},
    {"video_freeze_or_disconnect", "ON_PC_QUALITY_VIDEO_FREEZE_OR_DISCONNECT"},
    {"client_unresponsive", "ON_PC_QUALITY_CLIENT_UNRESPONSIVE"},
    {"client_crash", "ON_PC_QUALITY_CLIENT_CRASH"},
}};

}  // namespace

std::string newQualitySessionId() {
  std::string id = utils::createGuidString();
  if (!id.empty()) return id;
  // Fallback when no GUID can be made: milliseconds and process id, such as "1700000000000-4321".
  return std::to_string(utils::getTimeInMilliseconds()) + "-" + std::to_string(::getpid());
}

bool isSupportedQualityEventType(const std::string& type) { return !qualityEventIdForType(type).empty(); }

std::string qualityEventIdForType(const std::string& type) {
  for (const EventTypeId& entry : kQualityEventTypes) {
    if (entry.type == type) return std::string(entry.eventId);
  }
  return {};
}

std::string supplierSdkName(std::int32_t supplierType) {
  if (supplierType == 1) return "baidu_sdk";
  if (supplierType == 2 || supplierType == 4) return "volcano_sdk";
  return "cloud_phone_sdk";
}

std::string sha256Hex(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string hex;
  char pair[3];
  for (unsigned char b : digest) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    hex += pair;
  }
  return hex;
}

std::string makeQualityDeviceKey() {
  const std::string guid = utils::getMachineGuid();
  // The prefix is part of the hashed text, so changing it would give each device a new key. The
  // GUID itself is not returned, and machines without one share the key "unknown".
  return guid.empty() ? "unknown" : sha256Hex("zeta-metric-k2p|" + guid);
}

std::string formatQualityCrashTime(std::int64_t ms) { return utils::wideToUtf8(utils::formatDateTime(ms / 1000)); }

}  // namespace quality

QualitySession& QualitySession::instance() {
  static QualitySession session(TelemetryPost::instance());
  return session;
}

QualitySession::QualitySession(TelemetryPost& post)
    : post_(post),
      clientSessionId_(quality::newQualitySessionId()),
      launchEventUid_(quality::newQualitySessionId()),
      crashEventUid_(quality::newQualitySessionId()) {}

Analysis QualitySession::buildReport(const QualityExceptionEvent& e, std::int64_t reportTimeMs) const {
  const std::string deviceKey = quality::makeQualityDeviceKey();
  AppEnvironment& env = AppEnvironment::instance();
  const std::string channel = env.channel();

  Json::Value doc(Json::objectValue);
  // Numbers in this document, such as times and codes, are written as decimal strings, so a reader
  // has to parse them.
  doc["schema_version"] = "1";
  doc["report_source"] = "quality_exception_v1";
  doc["event_uid"] = e.eventUid;
  doc["event_type"] = e.eventType;
  doc["event_time_ms"] = std::to_string(e.eventTimeMs);
  doc["report_time_ms"] = std::to_string(reportTimeMs);
  doc["report_mode"] = e.reportMode;
  doc["client_session_id"] = e.clientSessionId;
  doc["client_device_key"] = deviceKey;
  doc["client_version_name"] = AppEnvironment::version();
  doc["client_version_code"] = std::to_string(AppEnvironment::versionCode());
  doc["channel"] = channel;
  doc["environment"] = AppEnvironment::environmentName();
  doc["windows_version"] = utils::getWindowsName();
  doc["windows_build"] = utils::getWindowsBuild();
  doc["windows_arch"] = "x64";
  doc["scene"] = e.scene;
  if (!e.subScene.empty()) doc["sub_scene"] = e.subScene;
  if (!e.failureStage.empty()) doc["failure_stage"] = e.failureStage;
  if (!e.errorDomain.empty()) doc["error_domain"] = e.errorDomain;
  if (!e.errorCode.empty()) doc["error_code"] = e.errorCode;
  if (!e.recovered.empty()) doc["recovered"] = e.recovered;
  if (!e.legacyEventId.empty()) doc["legacy_event_id"] = e.legacyEventId;
  // The default -1 means not measured, so 0 is still a valid duration, while 0 for supplierType
  // and equipmentId means not set.
  if (e.durationMs >= 0) doc["duration_ms"] = std::to_string(e.durationMs);
  if (e.supplierType > 0) doc["supplier_type"] = std::to_string(e.supplierType);
  if (!e.padCode.empty()) doc["pad_code"] = e.padCode;
  if (e.equipmentId > 0) doc["equipment_id"] = std::to_string(e.equipmentId);
  std::string content = jsonToString(doc);
  // The JSON text may end with a line feed, which must not become part of the parameter.
  if (!content.empty() && content.back() == '\n') content.pop_back();

  ParamList params = {{"clientType", AppEnvironment::clientType()},
                      {"content", content},
                      {"page", e.scene},
                      {"status", "2"}};
  // Both operands are const strings in e, so the reference binds to one of them without a copy.
  // The error code wins, and the stage stands in when there is none.
  const std::string& failReason = e.errorCode.empty() ? e.failureStage : e.errorCode;
  if (!failReason.empty()) params.emplace_back("failReason", failReason);
  if (e.supplierType > 0) params.emplace_back("supplierType", std::to_string(e.supplierType));
  if (!e.padCode.empty()) params.emplace_back("padCode", e.padCode);
  if (e.equipmentId > 0) params.emplace_back("equipmentId", std::to_string(e.equipmentId));
  kavo::telemetry::appendUserParams(params);
  // Crash events repeat their details as flat parameters, with the phase under both spellings.
  // Without an error code, the crash type falls back to "client_crash".
  if (e.eventType == "client_crash") {
    const std::string phase = e.failureStage.empty() ? "unknown" : e.failureStage;
    params.emplace_back("crashPhase", phase);
    params.emplace_back("CrashPhase", phase);
    params.emplace_back("crashTime", quality::formatQualityCrashTime(e.eventTimeMs));
    params.emplace_back("crashType", e.errorCode.empty() ? e.eventType : e.errorCode);
  }

  Log log;
  kavo::telemetry::insertParams(params, *log.mutable_params());
  log.set_eventid(quality::qualityEventIdForType(e.eventType));
  // The log carries the time of the event, which may lie in an earlier run; the time of reporting
  // is only in report_time_ms.
  log.set_timestamp(e.eventTimeMs);
  log.set_versioncode(AppEnvironment::versionCode());
  log.set_versionname(AppEnvironment::version());
  log.set_channel(channel);
  log.set_devicekey(deviceKey);
  log.set_eventuid(e.eventUid);

  Analysis analysis;
  *analysis.add_params() = std::move(log);
  // Only client_crash goes under the crash app id; a client_start_failure is sent with the page
  // events.
  analysis.set_appid(e.eventType == "client_crash" ? "kavo-client-crash-log" : "kavo-page-log");
  analysis.set_dataversion(3);
  analysis.set_type(1);
  return analysis;
}

void QualitySession::reportQualityException(const QualityExceptionEvent& event) const {
  if (!quality::isSupportedQualityEventType(event.eventType)) {
    kavo::error("Quality exception ignored unsupported eventType={}", event.eventType);
    return;
  }
  QualityExceptionEvent e = event;
  const std::int64_t reportTimeMs = utils::getTimeInMilliseconds();
  // Uses the clock reading already taken for the report, so an event without a time gets equal
  // event and report times.
  if (e.eventTimeMs < 1) e.eventTimeMs = reportTimeMs;
  if (e.eventUid.empty()) e.eventUid = quality::newQualitySessionId();
  // An empty id is taken to mean this run, so an event from an earlier run has to bring its own id
  // or a placeholder such as "unknown".
  if (e.clientSessionId.empty()) e.clientSessionId = clientSessionId_;
  if (e.scene.empty()) e.scene = "unknown";
  if (e.reportMode.empty()) e.reportMode = "realtime";

  const Analysis analysis = buildReport(e, reportTimeMs);
  const std::string& appId = analysis.appid();
  const std::string& eventId = analysis.params(0).eventid();
  std::string body;
  if (!analysis.SerializeToString(&body)) {
    kavo::error("Quality exception serialization failed eventUid={} eventType={}", e.eventUid, e.eventType);
    return;
  }
  kavo::info("Quality exception queued eventUid={} eventType={} eventId={} appId={} reportMode={}", e.eventUid,
             e.eventType, eventId, appId, e.reportMode);
  // The callbacks hold copies of uid and type, so they do not depend on e, which ends with this
  // function.
  post_.post(
      std::move(body), appId,
      [uid = e.eventUid, type = e.eventType] {
        kavo::info("Quality exception transport callback eventUid={} eventType={}", uid, type);
      },
      [uid = e.eventUid, type = e.eventType](int code, const std::string&) {
        kavo::error("Quality exception transport failed eventUid={} eventType={} code={}", uid, type, code);
      });
}

void QualitySession::reportStreamFailure(std::int32_t supplierType, const std::string& padCode,
                                         std::int32_t equipmentId, bool firstFrameReceived, std::int32_t errorCode,
                                         std::int64_t connectStartMs, bool isTimeout) const {
  if (isTimeout) return;
  QualityExceptionEvent e;
  e.eventType = firstFrameReceived ? "video_freeze_or_disconnect" : "cloud_phone_connection_failure";
  e.scene = "large_stream";
  e.subScene = firstFrameReceived ? "unexpected_disconnect" : "no_first_frame";
  e.failureStage = firstFrameReceived ? "streaming" : "large_stream_connect";
  e.errorDomain = quality::supplierSdkName(supplierType);
  e.errorCode = std::to_string(errorCode);
  e.legacyEventId = firstFrameReceived ? "StreamEvent" : "ON_EVENT_ENTER_POD_ERR";
  e.padCode = padCode;
  e.equipmentId = equipmentId;
  e.supplierType = supplierType;
  e.eventTimeMs = utils::getTimeInMilliseconds();
  // Only a failed connect gets a duration. Start 1000 and now 4500 give 3500; a start of 0, or one
  // later than now as after a clock change, keeps -1, and duration_ms is left out.
  if (!firstFrameReceived && connectStartMs > 0 && connectStartMs <= e.eventTimeMs) {
    e.durationMs = e.eventTimeMs - connectStartMs;
  }
  // eventUid and clientSessionId are still empty here, so the call adds a fresh uid and this run's
  // session id.
  reportQualityException(e);
}
