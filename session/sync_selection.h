#pragma once
// The check a group-sync start makes of the ticked devices, without the window: which shown
// devices of the type are ticked, whether one runs a macro, is abnormal or stopped billing, and
// whether their number is within the configured limit. Reads the device tables under their lock.
#include <cstdint>
#include <string>
#include <vector>

struct SyncSelectionCheck {
  enum Refusal { kNone, kNoSelection, kMacroRunning, kAbnormal, kBillingStopped, kOverLimit };
  Refusal refusal = kNone;
  int selectedCount = 0;
  std::int64_t limit = 0;
};

// The limit text as a base-10 signed 64-bit number; empty or not a number counts 0.
std::int64_t parseSyncLimit(const std::string& text);

// type: the supplier type the user chose; shownIds: the list after search and filter;
// limitText: the configured limit of the type.
SyncSelectionCheck checkSyncSelection(const std::string& type, const std::vector<int>& shownIds,
                                      const std::string& limitText);

// The toast of a refusal ("STRID_MAIN_SYNC_LIMIT_TEXT" stands for the Qiracore limit text).
std::wstring syncRefusalText(const SyncSelectionCheck& check, const std::string& type);
