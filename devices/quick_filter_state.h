#pragma once
// The value the main window and the quick filter dialog exchange: the dialog edits a copy and
// hands it back on apply.
#include <cstdint>

struct QuickFilterState {
  std::int32_t billingMask = 0;     // 0 all; bit 1 monthly, bit 2 hourly
  std::int32_t deviceTypeMask = 0;  // 0 all; bit 1 "1", bit 2 "2", bit 4 "4", bit 8 "7"
  bool showShutdown = true;         // powered-off devices (status 2) are shown
};
