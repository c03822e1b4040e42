#pragma once
// Where a phone window and its companions send their requests and page events: the process-wide
// services unless a caller (a test) names its own.
#include <string>

class HttpManager;
class QualitySession;
class TelemetryReporter;
class UploadManager;

struct PhoneWindowServices {
  HttpManager* http = nullptr;
  std::string apiBase;
  TelemetryReporter* telemetry = nullptr;
  UploadManager* uploads = nullptr;
  QualitySession* quality = nullptr;

  HttpManager& httpManager() const;
  std::string apiBaseUrl() const;
  TelemetryReporter& reporter() const;
  QualitySession& qualitySession() const;
  UploadManager& uploadManager() const;
};
