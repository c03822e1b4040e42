#include "main/pad_order.h"

#include <algorithm>

#include "core/global_data.h"
#include "core/name_order.h"

namespace {

const PadInfo& padOf(const DeviceTables& tables, int id) {
  static const PadInfo kEmpty;
  const auto found = tables.padInfos.find(id);
  return found == tables.padInfos.end() || !found->second ? kEmpty : *found->second;
}

}  // namespace

int normaliseSortType(int stored) { return stored >= kSortByName && stored <= kSortByExpiryAsc ? stored : kSortByName; }

bool padListedBefore(const DeviceTables& tables, int sortType, int a, int b) {
  if (a == 0 || b == 0) return a != 0 && b == 0;
  const PadInfo& pa = padOf(tables, a);
  const PadInfo& pb = padOf(tables, b);
  switch (normaliseSortType(sortType)) {
    case kSortByIdDesc:
      return a > b;
    case kSortByIdAsc:
      return a < b;
    case kSortByExpiryDesc:
      return pa.signExpirationTimeTamp > pb.signExpirationTimeTamp;
    case kSortByExpiryAsc:
      return pa.signExpirationTimeTamp < pb.signExpirationTimeTamp;
    default:
      return utils::compareDevicesByName(pa.padName, a, pb.padName, b);
  }
}

void sortPadIds(DeviceTables& tables, int sortType) {
  std::sort(tables.allPadIds.begin(), tables.allPadIds.end(),
            [&tables, sortType](int a, int b) { return padListedBefore(tables, sortType, a, b); });
}
