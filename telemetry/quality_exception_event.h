#pragma once
// One failure that spoiled the user's experience, as its reporter fills it in.
#include <cstdint>
#include <string>

struct QualityExceptionEvent {
  std::string eventType;
  std::string scene;
  std::string subScene;
  std::string failureStage;
  std::string errorDomain;
  std::string errorCode;
  std::string reportMode = "realtime";
  std::string recovered;
  std::string legacyEventId;
  std::string eventUid;
  std::string clientSessionId;
  std::string padCode;
  std::int32_t equipmentId = 0;
  std::int32_t supplierType = 0;
  std::int64_t eventTimeMs = 0;
  std::int64_t durationMs = -1;
};
