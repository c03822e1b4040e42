#pragma once
// The replacement of an oversold device's cloud phone: the request the main window sends on
// its own when such a device's card is clicked or its window opens, and the reading of the new
// pad code from a reply whose shape the service does not fix.
#include <cstdint>
#include <string>

#include <json/json.h>

namespace oversold {

// A failed request (server or transport) blocks the device for this long.
inline constexpr std::int64_t kRetryBlockMs = 300000;
// The list refresh after a success.
inline constexpr std::int64_t kRefreshDelayMs = 500;

// "/kcCloudOper/replacementLocal" for supplier type "4", "/kcCloudOper/replacement" otherwise.
const char* replacementPath(const std::string& supplierType);
// {"equipmentId": id, "whetherNormalReplace": true, "holdDataFlag": false}
std::string replacementBody(std::int32_t equipmentId);

// The new pad code: depth first, in an object its own candidate keys ("newPadCode",
// "newInstanceCode", "newInstanceId", "instanceCode", "instanceId", "padCode") before its
// members in key order, in an array its elements in order; the first non-empty string found.
// "" for anything else.
std::string parseReplacementResult(const Json::Value& value);

}  // namespace oversold
