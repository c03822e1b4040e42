#pragma once
// One element of the "data" array of a "/pcPadManage/getSingleToken" reply, read member by
// member: anything missing or of another type reads as absent.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Json {
class Value;
}

struct BaiduTokenItem {
  std::string padCode;
  std::string sessionId;
  // The last "controlIp" and "controlPort" of every "controlInfoList" of every "controlList".
  std::string controlIp;
  std::int32_t controlPort = 0;
  // Every "screenInfoList" entry of every "screenList", in order.
  std::vector<std::pair<std::string, std::int32_t>> screens;

  bool hasControl() const { return !controlIp.empty() && controlPort > 0; }
};

BaiduTokenItem readBaiduTokenItem(const Json::Value& item);
