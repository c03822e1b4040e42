#pragma once
// The group order and the bodies of the group requests: create, rename, delete a group, move
// devices into a group ("/userPadGroup/operateUserPadGroup"), and save the order
// ("/userPadGroup/saveGroupSort").
#include <string>
#include <vector>

enum GroupOperateType { kGroupDelete = 0, kGroupCreate = 1, kGroupRename = 2, kGroupMoveDevices = 3 };

// Moves groupId to position `to` of the order (a group dragged down lands after the target, one
// dragged up before it). Nothing for an unknown group, its own position or position 0.
bool moveGroupInOrder(std::vector<int>& order, int groupId, int to);

// {"sortItems": [{"groupId", "sort"}, ...]} with sort counting from 1.
std::string groupSortBody(const std::vector<int>& order);
// Type 3: {"equipmentList", "newGroupId"}; the others {"oldGroupId"}; always "groupName" and
// "operateType".
std::string operateGroupBody(const std::string& groupName, int groupId, int operateType,
                             const std::vector<int>& equipmentList);
