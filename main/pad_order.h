#pragma once
// The order of the device list: five sort types, chosen from the sort menu and kept in the
// setting "sort_type". Every comparator puts the placeholder id 0 after every real id and is a
// strict weak order, so std::sort stays within bounds whatever the names.
#include <string>

struct DeviceTables;

enum PadSortType {
  kSortByName = 0,
  kSortByIdDesc = 1,
  kSortByIdAsc = 2,
  kSortByExpiryDesc = 3,
  kSortByExpiryAsc = 4,
};

// A stored value outside 0..4 counts as the default order.
int normaliseSortType(int stored);

// Whether device a is listed before device b under the sort type; ids without a record compare
// as if their fields were empty.
bool padListedBefore(const DeviceTables& tables, int sortType, int a, int b);

// Sorts tables.allPadIds.
void sortPadIds(DeviceTables& tables, int sortType);
