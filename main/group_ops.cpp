/*
 * Reorders group ids in place and builds the JSON bodies for saving that order and for the group
 * operations; nothing is sent from here.
 */
#include "main/group_ops.h"

#include <algorithm>

#include <json/json.h>

#include "core/json_utils.h"

bool moveGroupInOrder(std::vector<int>& order, int groupId, int to) {
  const auto found = std::find(order.begin(), order.end(), groupId);
  if (found == order.end()) return false;
  const int from = static_cast<int>(found - order.begin());
  if (to < 0 || to >= static_cast<int>(order.size()) || to == from || to == 0) return false;
  // The target index is applied after the erase, which gives the two drop directions. In {1, 5, 7,
  // 9}, moving 5 to 3 gives {1, 7, 9, 5}, and moving 9 to 1 gives {1, 9, 5, 7}.
  order.erase(found);
  order.insert(order.begin() + to, groupId);
  return true;
}

std::string groupSortBody(const std::vector<int>& order) {
  Json::Value body(Json::objectValue);
  Json::Value items(Json::arrayValue);
  int sort = 1;
  for (int id : order) {
    Json::Value item(Json::objectValue);
    item["groupId"] = Json::Int64(id);
    item["sort"] = sort++;
    items.append(item);
  }
  body["sortItems"] = items;
  return jsonToString(body);
}

std::string operateGroupBody(const std::string& groupName, int groupId, int operateType,
                             const std::vector<int>& equipmentList) {
  Json::Value body(Json::objectValue);
  // The same groupId argument is the destination for a device move and the existing group
  // otherwise; equipmentList is ignored for the other types.
  if (operateType == kGroupMoveDevices) {
    Json::Value list(Json::arrayValue);
    for (int id : equipmentList) list.append(id);
    body["equipmentList"] = list;
    body["newGroupId"] = groupId;
  } else {
    body["oldGroupId"] = groupId;
  }
  body["groupName"] = groupName;
  body["operateType"] = operateType;
  return jsonToString(body);
}
