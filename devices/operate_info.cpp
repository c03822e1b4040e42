/*
 * Turns a permission reply into a map keyed by operation type and looks types up in it. Each read
 * clears the map first, so a malformed reply leaves it empty and every operation denied.
 */
#include "devices/operate_info.h"

#include <json/json.h>

namespace {

std::string textMember(const Json::Value& object, const char* key) {
  // A missing key yields a null value, which fails the type test.
  const Json::Value& value = object[key];
  return value.isString() ? value.asString() : std::string();
}

bool boolMember(const Json::Value& object, const char* key) {
  const Json::Value& value = object[key];
  return value.isBool() && value.asBool();
}

}  // namespace

const OperateInfo& findOperateInfo(const OperateInfoMap& infos, const std::string& opType) {
  // Static so that the returned reference stays valid after the call.
  static const OperateInfo kNone;
  const auto found = infos.find(opType);
  return found == infos.end() ? kNone : found->second;
}

void readOperateInfos(const Json::Value& reply, OperateInfoMap& infos) {
  infos.clear();
  if (!reply.isObject()) return;
  const Json::Value& data = reply["data"];
  if (!data.isObject()) return;
  const Json::Value& list = data["operateInfos"];
  if (!list.isArray()) return;
  for (const Json::Value& element : list) {
    if (!element.isObject()) continue;
    OperateInfo info;
    info.opType = textMember(element, "opType");
    info.canShow = boolMember(element, "canShow");
    info.canClick = boolMember(element, "canClick");
    info.opTip = textMember(element, "opTip");
    info.clickToast = textMember(element, "clickToast");
    infos[info.opType] = std::move(info);
  }
}
