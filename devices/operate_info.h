#pragma once
// What the server allows for one device, per operation type, as its last permission reply said.
#include <string>
#include <unordered_map>

namespace Json {
class Value;
}

struct OperateInfo {
  std::string opType;
  bool canShow = false;
  bool canClick = false;
  std::string opTip;
  std::string clickToast;
};

using OperateInfoMap = std::unordered_map<std::string, OperateInfo>;

// The record of a type; a type the reply did not contain can neither show nor be clicked.
const OperateInfo& findOperateInfo(const OperateInfoMap& infos, const std::string& opType);

// Refills infos from a reply's data.operateInfos in array order (a later element of the same
// type replaces an earlier one); members of the wrong type read as empty or false.
void readOperateInfos(const Json::Value& reply, OperateInfoMap& infos);
