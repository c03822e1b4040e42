#include "main/pad_order.h"

#include <algorithm>
#include <utility>
#include <vector>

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

namespace {

bool listedBefore(int sortType, int a, const PadInfo& pa, int b, const PadInfo& pb) {
  if (a == 0 || b == 0) return a != 0 && b == 0;
  switch (sortType) {
    case kSortByIdDesc:
      return a > b;
    case kSortByIdAsc:
      return a < b;
    // Equal times follow the ids the same way, so that the card grid, sorting its own cards,
    // comes out in the list's order.
    case kSortByExpiryDesc:
      return pa.signExpirationTimeTamp != pb.signExpirationTimeTamp ? pa.signExpirationTimeTamp > pb.signExpirationTimeTamp
                                                                     : a > b;
    case kSortByExpiryAsc:
      return pa.signExpirationTimeTamp != pb.signExpirationTimeTamp ? pa.signExpirationTimeTamp < pb.signExpirationTimeTamp
                                                                     : a < b;
    default:
      return utils::compareDevicesByName(pa.padName, a, pb.padName, b);
  }
}

}  // namespace

bool padListedBefore(const DeviceTables& tables, int sortType, int a, int b) {
  return listedBefore(normaliseSortType(sortType), a, padOf(tables, a), b, padOf(tables, b));
}

void sortPadIds(DeviceTables& tables, int sortType) {
  const int type = normaliseSortType(sortType);
  if (type == kSortByName) {
    // By name: each record is looked up and each name's number in parentheses read once, not
    // at every comparison.
    struct Named {
      int id;
      const std::string* name;
      std::int32_t number;
    };
    std::vector<Named> entries;
    entries.reserve(tables.allPadIds.size());
    for (int id : tables.allPadIds) {
      const PadInfo& pad = padOf(tables, id);
      entries.push_back({id, &pad.padName, utils::numberInParentheses(pad.padName)});
    }
    std::sort(entries.begin(), entries.end(), [](const Named& a, const Named& b) {
      if (a.id == 0 || b.id == 0) return a.id != 0 && b.id == 0;
      return utils::compareDevicesByName(*a.name, a.number, a.id, *b.name, b.number, b.id);
    });
    for (std::size_t i = 0; i < entries.size(); ++i) tables.allPadIds[i] = entries[i].id;
    return;
  }
  // Each record is looked up once, not at every comparison.
  std::vector<std::pair<int, const PadInfo*>> entries;
  entries.reserve(tables.allPadIds.size());
  for (int id : tables.allPadIds) entries.emplace_back(id, &padOf(tables, id));
  std::sort(entries.begin(), entries.end(), [type](const auto& a, const auto& b) {
    return listedBefore(type, a.first, *a.second, b.first, *b.second);
  });
  for (std::size_t i = 0; i < entries.size(); ++i) tables.allPadIds[i] = entries[i].first;
}
