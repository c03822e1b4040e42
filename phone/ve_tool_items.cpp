/*
 * Builds the tool list from the window's state, then divides it by the height at hand into buttons
 * shown and items left to the popup, and picks the delay badge. The functions work from their
 * arguments alone. The order of the names matters, since the split fills the column from the
 * front.
 */
#include "phone/ve_tool_items.h"

namespace {

constexpr int kVeSlotHeight = 58;
constexpr int kVeSideNavigationHeight = 120;

}  // namespace

std::vector<ToolItem> volcanoToolItems(const VolcanoToolState& state) {
  if (state.authorizeType == 2) return toolItemsNamed({"rotation", "upper", "below"});
  std::vector<ToolItem> items =
      toolItemsNamed({"volume_up", "volume_down", "rotation", "upper", "below", "microphone", "camera", "clipboard",
                      "screenshot_local", "screenshot", "screenshot_dir", "keyboard", "adb", "upload", "shake", "blow"});
  // The popup shows the switches' states; the key map's state is shown but not toggled there.
  const struct {
    const char* name;
    bool checked;
    bool checkable;
  } kStates[] = {{"microphone", state.voiceActive, true},
                 {"camera", state.cameraOn, true},
                 {"keyboard", state.openKeymap, false},
                 {"blow", state.blowActive, true}};
  for (ToolItem& tool : items) {
    for (const auto& s : kStates) {
      if (tool.name != s.name) continue;
      tool.checked = s.checked;
      tool.checkable = s.checkable;
    }
  }
  return items;
}

ToolSplit volcanoToolSplit(const std::vector<ToolItem>& all, int clientHeight, int dpiPercent, bool sideNavigation) {
  // A DPI of zero or less leaves the height unscaled.
  const int height = dpiPercent > 0 ? clientHeight * 100 / dpiPercent : clientHeight;
  const int available = height - kVeSlotHeight - (sideNavigation ? kVeSideNavigationHeight : 0);
  const int count = static_cast<int>(all.size());
  int slots = available / kVeSlotHeight - 1;
  // Sixteen items at height 800 without side navigation: 742 / 58 - 1 is 11, less one for "more"
  // leaves 10 visible and 6 in the overflow. A list shorter than the slots still fits after the
  // decrement.
  if (count != slots) --slots;
  // A negative count would make the overflow loop index before the list.
  if (slots < 0) slots = 0;
  ToolSplit split;
  for (int i = 0; i < slots && i < count; ++i) split.visible.push_back(all[i]);
  if (static_cast<int>(split.visible.size()) < count) split.visible.push_back(moreToolItem());
  for (int i = slots; i < count; ++i) split.overflow.push_back(all[i]);
  return split;
}

DelayBadge delayBadgeOf(int milliseconds) {
  if (milliseconds < 90) return {L"qv_icons/stream_signal_green.svg", L"delay_green"};
  if (milliseconds >= 150) return {L"qv_icons/stream_signal_red.svg", L"delay_red"};
  return {L"qv_icons/stream_signal_yellow.svg", L"delay_yellow"};
}
