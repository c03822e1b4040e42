#pragma once
// Which devices the lists and the grid show: the list tab, the quick filter (billing kind,
// device type, stopped devices), the search text and the batch search text; and the row of
// removable filter tags that names the quick filter's bits.
#include <cstdint>
#include <string>
#include <vector>

#include "devices/quick_filter_state.h"

struct DeviceTables;
class PadInfo;

struct PadFilterState {
  std::string searchText;       // UTF-8
  std::string batchSearchText;  // UTF-8, terms separated by '\r'
  std::int32_t billingMask = 0;     // 1 monthly, 2 hourly
  std::int32_t deviceTypeMask = 0;  // 1 "1", 2 "2", 4 "4", 8 "7"
  bool hidePoweredOff = false;
  bool syncTypeFilterActive = false;  // the type mask came from the group sync's supplier
};

// Short-code lengths of the common configuration; 0 or less means the whole code.
struct ShortCodeLengths {
  int baidu = -1;
  int volcano = -1;
  int qiracore = -1;
};

enum ListMode { kListAll = 0, kListAuthorized = 1, kListGroups = 2, kListSearch = 3 };

// The decimal id's last 11 digits, left-padded with '0' to 11 characters.
std::string deviceIdText(std::int32_t equipmentId);
// The last n UTF-16 units of padCode for the device's supplier (whole code when n <= 0).
std::string shortPadCode(const PadInfo& pad, const ShortCodeLengths& lengths);

// The ids of tables.allPadIds that pass, in that order. The placeholder 0 passes every test
// but a search it does not match; on the groups tab only ticked or grid-shown devices pass.
std::vector<int> filterPadIds(const DeviceTables& tables, int listMode, const PadFilterState& filter,
                              std::int64_t userId, const ShortCodeLengths& lengths);

// The single values the quick filter keeps beside the masks: the bit's index when exactly one
// bit is set, else 0.
int billingIndexOf(std::int32_t billingMask);
int deviceTypeIndexOf(std::int32_t deviceTypeMask);
// The device-type bit of a group sync's supplier type (0 for any other).
std::int32_t deviceTypeBitOf(const std::string& supplierType);

// The batch search box's text without spaces and line feeds.
std::wstring cleanBatchSearchText(const std::wstring& text);

struct FilterTag {
  std::wstring text;
  int kind = 0;  // 0 billing, 1 device type
  std::int32_t bit = 0;
};
// One tag per set bit: billing 1, 2, then device type 1, 2, 4, 8.
std::vector<FilterTag> filterTagsOf(std::int32_t billingMask, std::int32_t deviceTypeMask);
// How many 88-wide tags each row holds within 312 pixels with 8 between them.
std::vector<int> filterTagRows(std::size_t tagCount);
inline constexpr int kFilterTagWidth = 88;
inline constexpr int kFilterTagHeight = 30;
