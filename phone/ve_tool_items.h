#pragma once
// The Volcano phone window's tool column: its item list, the split into the buttons that fit
// and the overflow the "more" popup offers, and the delay badge's look.
#include <string>
#include <vector>

#include "phone/tool_item.h"

struct VolcanoToolState {
  bool openKeymap = false;
  bool voiceActive = false;
  bool cameraOn = false;
  bool blowActive = false;
  int authorizeType = 0;  // 2: a device authorised to this account, which gets three items
};

std::vector<ToolItem> volcanoToolItems(const VolcanoToolState& state);

// G = (height at 100 % - 58, or - 178 with the side navigation) / 58 - 1 slots, one of them
// kept for "more" when the list does not fill them exactly; a window too low for any slot
// shows only "more" and offers everything in the popup.
ToolSplit volcanoToolSplit(const std::vector<ToolItem>& all, int clientHeight, int dpiPercent, bool sideNavigation);

struct DelayBadge {
  const wchar_t* image;
  const wchar_t* colour;
};
// Green below 90 ms, red from 150 ms, yellow between.
DelayBadge delayBadgeOf(int milliseconds);
