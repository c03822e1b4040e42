/*
 * Decides whether a group sync may start on the ticked devices and turns a refusal into toast
 * text. checkSyncSelection counts the matching devices, parses the limit with parseSyncLimit and
 * settles on a single refusal; syncRefusalText then words that result. The tables are only read,
 * and the result is a snapshot that later device updates do not touch.
 */
#include "session/sync_selection.h"

#include <cerrno>
#include <cstdlib>

#include "core/global_data.h"

std::int64_t parseSyncLimit(const std::string& text) {
  if (text.empty()) return 0;
  // errno is cleared first because a successful strtoll leaves an old ERANGE in place. Parsing
  // stops at the first character that is no digit, so "12abc" gives 12.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || errno == ERANGE) return 0;
  return value;
}

SyncSelectionCheck checkSyncSelection(const std::string& type, const std::vector<int>& shownIds,
                                      const std::string& limitText) {
  SyncSelectionCheck check;
  if (type != "1" && type != "2" && type != "4" && type != "7") {
    check.refusal = SyncSelectionCheck::kNoSelection;
    return check;
  }
  int abnormal = 0;
  int billingStopped = 0;
  bool macroRunning = false;
  {
    auto tables = GlobalData::instance().devices();
    for (int id : shownIds) {
      auto pad = tables->findPad(id);
      if (!pad || pad->equipmentId == 0 || !pad->selected || pad->supplierType != type) continue;
      ++check.selectedCount;
      if (pad->status == 1 && pad->cvmStatus != 100 && pad->cvmStatus != 101) ++abnormal;
      if (pad->status == 2) ++billingStopped;
      macroRunning = macroRunning || pad->macroRunning;
    }
  }
  check.limit = parseSyncLimit(limitText);
  // The first match wins, so one device running a macro hides the other reasons. With two devices
  // ticked and an empty limit text, the limit is 0, and 0 < 2 gives kOverLimit.
  if (macroRunning) {
    check.refusal = SyncSelectionCheck::kMacroRunning;
  } else if (abnormal > 0) {
    check.refusal = SyncSelectionCheck::kAbnormal;
  } else if (billingStopped > 0) {
    check.refusal = SyncSelectionCheck::kBillingStopped;
  } else if (check.selectedCount < 2) {
    check.refusal = SyncSelectionCheck::kNoSelection;
  } else if (check.limit < check.selectedCount) {
    check.refusal = SyncSelectionCheck::kOverLimit;
  }
  return check;
}

std::wstring syncRefusalText(const SyncSelectionCheck& check, const std::string& type) {
  switch (check.refusal) {
    case SyncSelectionCheck::kNone: return L"";
    case SyncSelectionCheck::kNoSelection: return L"请选择2台或以上的云机进行同步操作";
    case SyncSelectionCheck::kMacroRunning: return L"选择的设备包含正在运行宏功能设备，请更改选择设备后重试";
    case SyncSelectionCheck::kAbnormal: return L"选择的设备包含异常状态设备，请更改选择设备后重试";
    case SyncSelectionCheck::kBillingStopped: return L"选择的设备包含停止计费设备，请更改选择设备后重试";
    case SyncSelectionCheck::kOverLimit:
      if (type == "7") return L"STRID_MAIN_SYNC_LIMIT_TEXT";
      return L"同步操作支持最大云机数量" + std::to_wstring(check.limit);
  }
  return L"";
}
