#pragma once
// One device group, held by shared pointer in the session data store by its group id and
// updated in place by each device-list refresh.
#include <cstdint>
#include <string>

struct GroupInfo {
  std::int32_t groupId = 0;
  std::string groupName;
  std::int32_t padCount = 0;  // devices of the group counted by the last refresh
  bool defaultFlag = false;
  bool notEnoughFlag = false;
  bool selected = false;  // all its devices ticked
  bool shown = false;
  bool expanded = false;
};
