#pragma once
// What an earlier run left behind (a crash or a launch that never got ready), and the pure
// steps that classify it, name it and shape the report text.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kavo::telemetry {

struct PreviousRunFailure {
  bool fromPendingCrash = false;
  bool fromLaunchState = false;
  std::int64_t crashTimeMs = 0;
  std::filesystem::path logFile;
  std::string exception;
  std::string logTail;
  std::string crashType;
  std::string functionPoint;
  std::string keywordLine;
  std::string launchStage;
  std::string failureClass;
  std::string failureReason;
  std::string clientSessionId;
  std::string qualityEventUid;
};

// Lower-cases ASCII letters only, so UTF-8 keywords match byte for byte.
std::string asciiLower(std::string_view text);

std::string classifyCrashType(std::string_view reportText);
std::string findKeywordLine(std::string_view reportText);
std::string classifyFailureModule(std::string_view stage);
std::string signatureHash(std::string_view text);
std::string makeCrashSignature(const PreviousRunFailure& record);
std::string crashFunctionPoint(const PreviousRunFailure& record);
std::string parseSdkVersion(std::string_view reportText);
// Keeps the head and the tail around a marker; both cuts fall on character boundaries, so
// the result may be a few bytes shorter than limit.
std::string truncateMiddle(std::string_view text, std::size_t limit);
std::string buildCrashLogContent(const PreviousRunFailure& record);
std::string buildCrashContentJson(const PreviousRunFailure& record, std::string_view signature);

}  // namespace kavo::telemetry
