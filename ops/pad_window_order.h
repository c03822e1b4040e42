#pragma once
// The order in which the open windows are arranged: the phone windows by their devices' places
// in the card grid, then those with a place first, then by name (equal names: the larger id
// first); the windows that name no device (the clipboard board, notices) after all of them.
// Sort with std::stable_sort so that those keep their registry order.
#include <string>
#include <unordered_map>

struct PadWindowKey {
  int equipmentId = 0;     // the window id read as a number
  bool namesDevice = false;  // the id is a device of the card order or the device map
  bool hasPosition = false;
  int position = 0;        // in the card order
  std::string padName;
};

// Whether window a is arranged before window b.
bool comparePadWindowsForArrange(const PadWindowKey& a, const PadWindowKey& b);

// The key of a window id from the card positions and the device names.
PadWindowKey padWindowKeyOf(const std::wstring& windowId, const std::unordered_map<int, int>& positions,
                            const std::unordered_map<int, std::string>& names);
