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

// Names that the name order holds equivalent ("A01" and "A1" as well as equal ones) fall back
// on the larger id first; the order is then total.
bool byName(const PadInfo& pa, const PadInfo& pb, int a, int b) {
  if (pa.padName != pb.padName) {
    if (utils::compareNames(pa.padName, pb.padName)) return true;
    if (utils::compareNames(pb.padName, pa.padName)) return false;
  }
  return a > b;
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
      return byName(pa, pb, a, b);
  }
}

void sortPadIds(DeviceTables& tables, int sortType) {
  std::sort(tables.allPadIds.begin(), tables.allPadIds.end(),
            [&tables, sortType](int a, int b) { return padListedBefore(tables, sortType, a, b); });
}
