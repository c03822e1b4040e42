/*
 * Turns the server's zone list into plain records and those records into list rows. parseZoneList
 * copies the texts out of the JSON, so the records outlive the reply; the two row builders load a
 * skin, add the row to the list and then fill its labels by name. A label the skin lacks is
 * skipped.
 */
#include "ops/zone_records.h"

#include "core/json_utils.h"
#include "core/text_encoding.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/scroll_box.h"

namespace zones {

std::vector<ZoneInfo> parseZoneList(const Json::Value& data) {
  std::vector<ZoneInfo> out;
  const Json::Value& list = jsonMember(data, "zoneList");
  if (!list.isArray()) return out;
  for (const Json::Value& z : list) {
    ZoneInfo zone{jsonText(z, "zoneId"), jsonText(z, "zoneName"), {}};
    const Json::Value& nodes = jsonMember(z, "nodes");
    // A zone whose nodes are missing or not an array is still kept, with an empty node list.
    if (nodes.isArray()) {
      for (const Json::Value& n : nodes) zone.nodes.push_back({jsonText(n, "dc"), jsonText(n, "dcName"), jsonInt(n, "inventory")});
    }
    out.push_back(std::move(zone));
  }
  return out;
}

namespace {

// The skin is loaded first because the callers look up labels inside the row, which exist only
// after FillBox.
ui::ListContainerElement* addZoneRow(ui::ListBox* list, const wchar_t* skin) {
  auto* row = new ui::ListContainerElement();
  ui::GlobalManager::FillBox(row, skin);
  list->Add(row);
  return row;
}

void setRowText(ui::ListContainerElement* row, const wchar_t* name, const std::wstring& text) {
  if (auto* label = dynamic_cast<ui::Label*>(row->FindSubControl(name))) label->SetText(text);
}

}  // namespace

ui::ListContainerElement* addProvinceRow(ui::ListBox* list, const ZoneInfo& zone, bool hideStock) {
  ui::ListContainerElement* row = addZoneRow(list, L"kavo/province_list_item.xml");
  setRowText(row, L"label_name", utils::utf8ToWide(zone.zoneName));
  if (ui::Control* stock = row->FindSubControl(L"label_stock")) stock->SetFadeVisible(!hideStock);
  return row;
}

ui::ListContainerElement* addNodeRow(ui::ListBox* list, const ZoneNode& node) {
  ui::ListContainerElement* row = addZoneRow(list, L"kavo/zone_list_item.xml");
  setRowText(row, L"label_name", utils::utf8ToWide(node.dcName));
  static const wchar_t* const kStockTexts[] = {L"库存充足", L"库存正常", L"库存紧张", L"库存不足"};
  // Inventory counts from 1 and the array from 0: 3 takes kStockTexts[2] and the image
  // main/stock_3.png. The check also keeps 0, the default of ZoneNode, from indexing before the
  // array.
  if (node.inventory >= 1 && node.inventory <= 4) {
    setRowText(row, L"label_stock", kStockTexts[node.inventory - 1]);
    if (ui::Control* image = row->FindSubControl(L"image_status")) {
      image->SetBkImage(L"main/stock_" + std::to_wstring(node.inventory) + L".png");
    }
  }
  return row;
}

}  // namespace zones
