#pragma once
// The order in which the open phone windows are arranged: by the devices' places in the shown
// list, then devices with a place first, then by name.
#include <string>
#include <unordered_map>

struct PadWindowKey {
  int equipmentId = 0;   // the window id read as a number
  bool hasPosition = false;
  int position = 0;      // in the shown list
  std::string padName;
};

// Whether window a is arranged before window b.
bool comparePadWindowsForArrange(const PadWindowKey& a, const PadWindowKey& b);

// The key of a window id (decimal text) from the shown positions and the device names.
PadWindowKey padWindowKeyOf(const std::wstring& windowId, const std::unordered_map<int, int>& positions,
                            const std::unordered_map<int, std::string>& names);
