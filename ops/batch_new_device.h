#pragma once
// The batch one-click new device and the batch change-region entry: what the ticked devices
// allow, the request bodies, and the dropping of the devices the service singles out with
// flag8550. Windowless steps over the device tables; the caller holds their lock.
#include <cstdint>
#include <string>
#include <vector>

struct DeviceTables;

namespace batch_new_device {

// The entry's count: ticked devices and the banned among them.
struct EntryCount {
  int selected = 0;
  int banned = 0;  // cvmStatus 112
};
EntryCount countEntry(const DeviceTables& tables, const std::vector<int>& shownIds);

// One walk over the ticked devices for the confirmation.
struct Confirmation {
  std::vector<std::string> allPadCodes;
  std::vector<std::string> unflaggedPadCodes;  // devices without flag8550
  std::wstring flaggedLines;                   // "设备名称(00000012345)" lines joined by CR LF
  int flaggedCount = 0;
  int stoppedCount = 0;  // status 2
};
Confirmation collectConfirmation(const DeviceTables& tables, const std::vector<int>& shownIds);

// Unticks the ticked devices with flag8550.
void untickFlagged(DeviceTables& tables, const std::vector<int>& shownIds);

// The ticked devices' equipment ids.
std::vector<std::int32_t> selectedIds(const DeviceTables& tables, const std::vector<int>& shownIds);

// {"padCodes": [...]}
std::string newEquipmentBody(const std::vector<std::string>& padCodes);
// {"equipmentIdList": [...]}
std::string zoneListBody(const std::vector<std::int32_t>& ids);

}  // namespace batch_new_device
