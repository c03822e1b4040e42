/*
 * Turns the ticked devices among the shown ones into counts, confirmation texts, id lists and JSON
 * bodies, without keeping any state between calls. The steps agree because they use the same test
 * for a ticked device, and untickFlagged changes what later calls see.
 */
#include "ops/batch_new_device.h"

#include <json/json.h>

#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/string_utils.h"

namespace batch_new_device {

namespace {

// Each ticked device among the shown ones, in shown order.
template <typename F>
void forEachTicked(const DeviceTables& tables, const std::vector<int>& shownIds, F&& visit) {
  for (int id : shownIds) {
    const auto pad = tables.findPad(id);
    if (pad && pad->equipmentId != 0 && pad->selected) visit(*pad);
  }
}

}  // namespace

EntryCount countEntry(const DeviceTables& tables, const std::vector<int>& shownIds) {
  EntryCount count;
  forEachTicked(tables, shownIds, [&](const PadInfo& pad) {
    ++count.selected;
    // Banned devices are counted in selected too, so banned equal to selected means that none is
    // usable.
    if (pad.cvmStatus == 112) ++count.banned;
  });
  return count;
}

Confirmation collectConfirmation(const DeviceTables& tables, const std::vector<int>& shownIds) {
  Confirmation out;
  forEachTicked(tables, shownIds, [&](const PadInfo& pad) {
    out.allPadCodes.push_back(pad.padCode);
    if (pad.status == 2) ++out.stoppedCount;
    if (!pad.flag8550) {
      out.unflaggedPadCodes.push_back(pad.padCode);
      // A flagged device goes into the text and not into unflaggedPadCodes: of three ticked with
      // one flagged, the lists hold 3 and 2 codes.
      return;
    }
    if (out.flaggedCount > 0) out.flaggedLines += L"\r\n";
    out.flaggedLines += L"设备名称(" + utils::normalizePhone(std::to_wstring(pad.equipmentId)) + L")";
    ++out.flaggedCount;
  });
  return out;
}

// Changes the tables themselves, so selectedIds called afterwards returns only the unflagged
// devices.
void untickFlagged(DeviceTables& tables, const std::vector<int>& shownIds) {
  for (int id : shownIds) {
    const auto pad = tables.findPad(id);
    if (pad && pad->equipmentId != 0 && pad->selected && pad->flag8550) pad->selected = false;
  }
}

std::vector<std::int32_t> selectedIds(const DeviceTables& tables, const std::vector<int>& shownIds) {
  std::vector<std::int32_t> ids;
  forEachTicked(tables, shownIds, [&](const PadInfo& pad) { ids.push_back(pad.equipmentId); });
  return ids;
}

std::string newEquipmentBody(const std::vector<std::string>& padCodes) {
  Json::Value body(Json::objectValue);
  // Created up front so that an empty list is sent as [] and the key is not missing.
  body["padCodes"] = Json::Value(Json::arrayValue);
  for (const auto& code : padCodes) body["padCodes"].append(code);
  return jsonToString(body);
}

std::string zoneListBody(const std::vector<std::int32_t>& ids) {
  Json::Value body(Json::objectValue);
  body["equipmentIdList"] = Json::Value(Json::arrayValue);
  for (std::int32_t id : ids) body["equipmentIdList"].append(id);
  return jsonToString(body);
}

}  // namespace batch_new_device
