/*
 * Chooses the path and builds the JSON body of a replacement request, and searches the reply for
 * the new pad code by calling itself on nested objects and arrays. It keeps no state and sends
 * nothing.
 */
#include "ops/oversold_replacement.h"

#include "core/json_utils.h"

namespace oversold {

const char* replacementPath(const std::string& supplierType) {
  return supplierType == "4" ? "/kcCloudOper/replacementLocal" : "/kcCloudOper/replacement";
}

std::string replacementBody(std::int32_t equipmentId) {
  Json::Value body(Json::objectValue);
  body["equipmentId"] = equipmentId;
  body["whetherNormalReplace"] = true;
  body["holdDataFlag"] = false;
  return jsonToString(body);
}

std::string parseReplacementResult(const Json::Value& value) {
  static const char* const kKeys[] = {"newPadCode", "newInstanceCode", "newInstanceId", "instanceCode", "instanceId",
                                      "padCode"};
  if (value.isObject()) {
    for (const char* key : kKeys) {
      const std::string found = jsonString(value, key);
      if (!found.empty()) return found;
    }
    for (const auto& name : value.getMemberNames()) {
      const std::string found = parseReplacementResult(value[name]);
      if (!found.empty()) return found;
    }
    return "";
  }
  if (value.isArray()) {
    for (const auto& element : value) {
      const std::string found = parseReplacementResult(element);
      if (!found.empty()) return found;
    }
  }
  // A bare string ends here too, since strings count only under a candidate key: {"data":
  // {"padCode": "x"}} gives "x", {"data": "x"} gives "".
  return "";
}

}  // namespace oversold
