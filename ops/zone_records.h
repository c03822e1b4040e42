#pragma once
// The target zones of a region change, as both region windows read and show them.
#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

namespace ui {
class ListBox;
class ListContainerElement;
}  // namespace ui

struct ZoneNode {
  std::string dc;
  std::string dcName;
  std::int32_t inventory = 0;
};

struct ZoneInfo {
  std::string zoneId;
  std::string zoneName;
  std::vector<ZoneNode> nodes;
};

namespace zones {

// data.zoneList of the zone-list reply; anything of another shape reads as no zone.
std::vector<ZoneInfo> parseZoneList(const Json::Value& data);
// A province row; its stock label hidden when hideStock.
ui::ListContainerElement* addProvinceRow(ui::ListBox* list, const ZoneInfo& zone, bool hideStock);
// A node row with its stock text and image by inventory (other values keep the skin's).
ui::ListContainerElement* addNodeRow(ui::ListBox* list, const ZoneNode& node);

}  // namespace zones
