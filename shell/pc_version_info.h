#pragma once
// The update record of the version check: the "data" object of its reply, member by member.
#include <cstdint>
#include <string>

struct PcVersionInfo {
  std::string id;
  std::int32_t versionCode = 0;
  std::string versionName;
  std::string downloadUrl;
  std::string createBy;
  std::string createTime;
  std::string updateBy;
  std::string updateTime;
  std::int32_t status = 0;
  std::int32_t versionSize = 0;
  std::string updateContent;
  bool forceUpdate = false;
  std::string channel;
  bool isRenew = false;
};
