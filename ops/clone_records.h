#pragma once
// The backups and clone restores of the backups window, as the service lists them.
#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

struct BackupRecord {
  std::string backName;
  std::string backTime;
  std::int32_t backStatus = 0;  // 1 in progress, 2 succeeded, 4 failed
  std::string expiryTime;
  std::string sourceDevice;
  std::string backId;
  std::string supplierType;
};

struct CloneRecord {
  std::int32_t equipmentId = 0;  // 0: not shown
  std::string padCode;
  std::string sourceDevice;
  std::string supplierType;
  std::string cloneTime;
  std::int32_t cloneStatus = 0;  // 1 in progress, 2 succeeded, 4 failed
};

namespace clones {

// data as an array gives one record per element, one object gives one record, anything else
// (missing, null, a scalar) none.
std::vector<BackupRecord> parseBackups(const Json::Value& reply);
std::vector<CloneRecord> parseClones(const Json::Value& reply);

}  // namespace clones
