/*
 * Ranks open windows by a key that padWindowKeyOf builds once per window, so comparing two windows
 * needs no map lookup.
 */
#include "main/pad_window_order.h"

#include <cstdlib>

#include "core/name_order.h"
#include "core/text_encoding.h"

bool comparePadWindowsForArrange(const PadWindowKey& a, const PadWindowKey& b) {
  if (a.hasPosition && b.hasPosition) return a.position < b.position;
  if (a.hasPosition != b.hasPosition) return a.hasPosition;
  // Without places, equal names fall back to the larger id first: of two windows with the same
  // name, 12 comes before 7.
  if (a.padName == b.padName) return a.equipmentId > b.equipmentId;
  return utils::compareNames(a.padName, b.padName);
}

PadWindowKey padWindowKeyOf(const std::wstring& windowId, const std::unordered_map<int, int>& positions,
                            const std::unordered_map<int, std::string>& names) {
  PadWindowKey key;
  // Text that does not start with a number gives id 0, which is then looked up like any other id.
  key.equipmentId = std::atoi(utils::wideToUtf8(windowId).c_str());
  const auto position = positions.find(key.equipmentId);
  if (position != positions.end()) {
    key.hasPosition = true;
    key.position = position->second;
  }
  const auto name = names.find(key.equipmentId);
  if (name != names.end()) key.padName = name->second;
  return key;
}
