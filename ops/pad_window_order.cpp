/*
 * Turns a window id into a sort key by reading it as a number and looking it up in the position
 * and name maps, then ranks two such keys. The lookups are independent, so a device found in just
 * one map still counts as named.
 */
#include "ops/pad_window_order.h"

#include "core/name_order.h"

namespace {

// A decimal equipment id, or 0 for any other text.
int decimalId(const std::wstring& text) {
  // Ten digits cover the largest int, 2147483647, and cannot overflow the long long; 2147483648
  // passes this test but is refused at the end.
  if (text.empty() || text.size() > 10) return 0;
  long long value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return 0;
    value = value * 10 + (c - L'0');
  }
  return value > 0x7fffffff ? 0 : static_cast<int>(value);
}

}  // namespace

bool comparePadWindowsForArrange(const PadWindowKey& a, const PadWindowKey& b) {
  if (a.namesDevice != b.namesDevice) return a.namesDevice;
  // Two windows without a device compare false both ways, which makes them equivalent, as a stable
  // sort needs to keep their order.
  if (!a.namesDevice) return false;
  if (a.hasPosition && b.hasPosition) return a.position < b.position;
  if (a.hasPosition != b.hasPosition) return a.hasPosition;
  if (a.padName == b.padName) return a.equipmentId > b.equipmentId;
  return utils::compareNames(a.padName, b.padName);
}

PadWindowKey padWindowKeyOf(const std::wstring& windowId, const std::unordered_map<int, int>& positions,
                            const std::unordered_map<int, std::string>& names) {
  PadWindowKey key;
  key.equipmentId = decimalId(windowId);
  if (key.equipmentId == 0) return key;
  const auto position = positions.find(key.equipmentId);
  if (position != positions.end()) {
    key.hasPosition = true;
    key.position = position->second;
  }
  const auto name = names.find(key.equipmentId);
  if (name != names.end()) key.padName = name->second;
  key.namesDevice = key.hasPosition || name != names.end();
  return key;
}
