#pragma once
// What a device card shows, worked out from the device and the session's view values apart
// from the controls, so that the rules read like their tables.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/kit/ui_types.h"

class PadInfo;
struct CommonConfigInfo;

// The session values a card reads.
struct CardView {
  std::int64_t userId = 0;
  std::int64_t serverTimeMs = 0;
  int cardScale = 0;  // 0 largest to 2 smallest
  int cardDirection = 0;  // 1 landscape
  bool simpleMode = false;
  const CommonConfigInfo* commonConfig = nullptr;
};

bool isHourly(const PadInfo& pad);
bool isExpired(const PadInfo& pad, std::int64_t serverTimeMs);
// The oversold look: no phone window open, and abnormal or waiting for a replacement.
bool shouldShowOversold(const std::shared_ptr<PadInfo>& pad);
// The status dot.
bool isCardOnline(const PadInfo& pad, std::int64_t serverTimeMs);

struct CardStatus {
  bool oversold = false;      // the oversold look replaces the status line
  bool videoVisible = false;
  bool hasText = false;       // the status line is set to text
  std::wstring text;
  bool operator==(const CardStatus&) const = default;
};
// The first status rule that applies.
CardStatus cardStatus(const std::shared_ptr<PadInfo>& pad, const CardView& view);

// "关机" when not running, "未知状态" without the common configuration, "待维护" for 100 when the
// map holds it, the map's text, else "状态异常" (logged).
std::wstring cardStatusText(const PadInfo& pad, const CommonConfigInfo* common);

struct BadgePlan {
  bool macroShown = false;
  bool rebootShown = false;
  ui::UiRect macroMargin;
  ui::UiRect rebootMargin;
};
BadgePlan planBadges(int cardScale, bool showMacro, bool showReboot);

struct BillingBadge {
  std::wstring text;
  bool viewOnlyShown = false;
};
BillingBadge billingBadge(const PadInfo& pad, std::int64_t userId, bool newLayout);
