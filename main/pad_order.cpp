#include "main/pad_order.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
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
    // By name: each name is turned into its key once, into one buffer, and the sort compares
    // bytes. The keys of one account mostly begin alike ("云机" and the like): what all share is
    // skipped, and the next eight bytes, read as one number, decide most comparisons alone.
    struct Named {
      std::uint64_t head;  // the eight bytes after the shared beginning, big-endian, zero-padded
      std::uint32_t at;
      std::uint32_t size;
      int id;
    };
    std::string keys;
    keys.reserve(tables.allPadIds.size() * 24);
    std::vector<Named> entries;
    entries.reserve(tables.allPadIds.size());
    for (int id : tables.allPadIds) {
      const std::size_t at = keys.size();
      utils::appendNameSortKey(padOf(tables, id).padName, keys);
      entries.push_back({0, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(keys.size() - at), id});
    }
    std::size_t shared = std::numeric_limits<std::size_t>::max();
    const Named* firstReal = nullptr;
    for (const Named& e : entries) {
      if (e.id == 0) continue;
      if (!firstReal) {
        firstReal = &e;
        shared = e.size;
        continue;
      }
      std::size_t n = 0;
      const std::size_t most = std::min<std::size_t>(shared, e.size);
      while (n < most && keys[firstReal->at + n] == keys[e.at + n]) ++n;
      shared = n;
    }
    if (!firstReal) shared = 0;
    for (Named& e : entries) {
      std::uint64_t head = 0;
      for (std::size_t k = 0; k < 8; ++k) {
        const std::size_t pos = shared + k;
        head = (head << 8) | (pos < e.size ? static_cast<unsigned char>(keys[e.at + pos]) : 0u);
      }
      e.head = head;
    }
    const char* base = keys.data();
    std::sort(entries.begin(), entries.end(), [base, shared](const Named& a, const Named& b) {
      if (a.id == 0 || b.id == 0) return a.id != 0 && b.id == 0;
      if (a.head != b.head) return a.head < b.head;
      // Equal heads: the rest decides, a key that ends first (its padding read as zeros) first.
      const std::size_t from = std::min<std::size_t>(shared + 8, std::min(a.size, b.size));
      const std::string_view restA(base + a.at + from, a.size - from);
      const std::string_view restB(base + b.at + from, b.size - from);
      const int order = restA.compare(restB);
      return order != 0 ? order < 0 : a.id > b.id;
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
