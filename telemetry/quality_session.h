#pragma once
// Quality exception reports, and the identity of this run that they carry: a client session
// id and the event uids reserved for a launch failure and a crash of this run.
#include <cstdint>
#include <string>

#include "telemetry/KavoAnalysisData.pb.h"
#include "telemetry/quality_exception_event.h"

class TelemetryPost;

class QualitySession {
 public:
  // Made on first use, from any thread; the ids never change during the run.
  static QualitySession& instance();
  explicit QualitySession(TelemetryPost& post);

  const std::string& clientSessionId() const { return clientSessionId_; }
  const std::string& launchEventUid() const { return launchEventUid_; }
  const std::string& crashEventUid() const { return crashEventUid_; }

  // Validates, completes and posts one report; the caller's record is not changed.
  void reportQualityException(const QualityExceptionEvent& event) const;
  // A phone stream error; time-outs are not failures and report nothing.
  void reportStreamFailure(std::int32_t supplierType, const std::string& padCode, std::int32_t equipmentId,
                           bool firstFrameReceived, std::int32_t errorCode, std::int64_t connectStartMs,
                           bool isTimeout) const;

  // The message of one completed event (defaults applied), as it is posted.
  com::pyxo::event::entity::Analysis buildReport(const QualityExceptionEvent& completed,
                                                 std::int64_t reportTimeMs) const;

 private:
  TelemetryPost& post_;
  const std::string clientSessionId_;
  const std::string launchEventUid_;
  const std::string crashEventUid_;
};

namespace quality {
std::string newQualitySessionId();
bool isSupportedQualityEventType(const std::string& type);
std::string qualityEventIdForType(const std::string& type);
std::string supplierSdkName(std::int32_t supplierType);
std::string makeQualityDeviceKey();
std::string sha256Hex(const std::string& text);
std::string formatQualityCrashTime(std::int64_t ms);
}  // namespace quality
