#pragma once
// Which items of the device menu show for a device, worked out apart from the menu window so
// that the rules read like a table.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "devices/operate_info.h"

class PadInfo;

// The leading decimal number of a text (an authorised user's id); none when the text does not
// begin with a digit or the number leaves the 64-bit range.
std::optional<std::int64_t> leadingUserId(const std::string& text);

struct CardMenuPlan {
  bool reduced = false;                  // the view-only menu of a device authorised to the user
  std::map<std::string, bool> visible;   // items the menu sets; others keep the skin's visibility
  bool regionChoosable = false;          // "menu_change_region" accepts the mouse
  std::wstring deviceIdText;             // "label_id", and what the copy puts on the clipboard
  std::wstring remainingText;            // "label_time"
  std::wstring regionText;               // "label_region"
};

CardMenuPlan planCardMenu(const PadInfo& pad, std::int64_t userId, std::int64_t serverTimeMs,
                          const OperateInfoMap& infos);
