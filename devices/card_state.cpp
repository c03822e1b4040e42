/*
 * Derives a card's status line, online dot, badges and billing label from the device record and
 * the session values. Nothing is stored between calls, so the same input gives the same result.
 * cardStatus is an ordered chain in which the first matching rule wins, and it leans on the small
 * predicates and on cardStatusText for its wording. Moving a branch changes which state hides
 * another.
 */
#include "devices/card_state.h"

#include "core/config_records.h"
#include "core/device_helpers.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/text_encoding.h"
#include "devices/card_menu_plan.h"

bool isHourly(const PadInfo& pad) { return pad.signExpirationTimeTamp < 1; }

// The expiry moment itself counts as expired. An hourly device has an expiry below 1 and is never
// expired, which is why that test comes first.
bool isExpired(const PadInfo& pad, std::int64_t serverTimeMs) {
  return !isHourly(pad) && serverTimeMs >= pad.signExpirationTimeTamp;
}

namespace {
// Stricter than status alone: with status 1 and cvmStatus 102 the device is not running here, yet
// cardStatusText still looks its text up instead of saying "关机".
bool isRunning(const PadInfo& pad) { return pad.status == 1 && (pad.cvmStatus == 100 || pad.cvmStatus == 101); }

// The status map's text of a running phone, without the maintenance reading of 100.
std::wstring runningText(const PadInfo& pad, const CommonConfigInfo* common) {
  if (!common) return L"未知状态";
  const auto found = common->cvmStatusTexts.find(pad.cvmStatus);
  return found == common->cvmStatusTexts.end() ? L"状态异常" : utils::utf8ToWide(found->second);
}
}  // namespace

bool shouldShowOversold(const std::shared_ptr<PadInfo>& pad) {
  return pad && !pad->largeWindowOpen && (utils::isPadAbnormal(pad) || pad->oversoldReplacementPending);
}

bool isCardOnline(const PadInfo& pad, std::int64_t serverTimeMs) {
  return pad.equipmentId != 0 && isRunning(pad) && !pad.waitMaintenance && !isExpired(pad, serverTimeMs) &&
         pad.operationPrompt() == 0;
}

// A null device gives the default status, with no text and no video. Otherwise one branch applies,
// and video shows only when no rule before it has claimed the card.
CardStatus cardStatus(const std::shared_ptr<PadInfo>& pad, const CardView& view) {
  CardStatus status;
  if (!pad) return status;
  const PadInfo& p = *pad;
  auto still = [&status](std::wstring text) {
    status.hasText = true;
    status.text = std::move(text);
  };
  const int prompt = p.operationPrompt();
  if (shouldShowOversold(pad)) {
    status.oversold = true;
  } else if (!p.largeWindowOpen && prompt != 0) {
    still(prompt == 1 ? L"换机中" : L"换区中");
  } else if (p.supplierType == "1" && p.baiduPreviewTimedOut && !p.largeWindowOpen) {
    still(L"预览准备超时\n点击重试");
  } else if (p.largeWindowOpen && p.largeStreamClosed) {
    // The window holds the device but its stream ended: the card names the phone's state.
    still(isRunning(p) ? runningText(p, view.commonConfig) : cardStatusText(p, view.commonConfig));
  } else if (p.largeWindowOpen || !isRunning(p) || p.waitMaintenance) {
    // An open window wins over the phone's own state here; the branch above has already taken
    // windows whose stream closed.
    still(p.largeWindowOpen ? L"正在播放" : cardStatusText(p, view.commonConfig));
  } else if (isExpired(p, view.serverTimeMs)) {
    still(L"云机已过期");
  } else if (p.previewFailed) {
    // A black box under the online dot would say the phone shows nothing.
    still(L"预览失败");
  } else {
    status.videoVisible = true;
  }
  return status;
}

std::wstring cardStatusText(const PadInfo& pad, const CommonConfigInfo* common) {
  if (pad.status != 1) return L"关机";
  if (!common) return L"未知状态";
  const auto found = common->cvmStatusTexts.find(pad.cvmStatus);
  if (found == common->cvmStatusTexts.end()) {
    kavo::error("状态异常 status={}", pad.cvmStatus);
    return L"状态异常";
  }
  // The lookup comes first, so 100 reads as "待维护" only when the map holds it. runningText skips
  // this override and gives the map's own text for 100.
  if (pad.cvmStatus == 100) return L"待维护";
  return utils::utf8ToWide(found->second);
}

BadgePlan planBadges(int cardScale, bool showMacro, bool showReboot) {
  BadgePlan plan;
  const ui::UiRect nearEdge{0, 4, 4, 0};
  plan.macroShown = showMacro;
  plan.macroMargin = nearEdge;
  // The smallest card shows at most one badge, and macro wins over reboot. Larger cards show both,
  // with the third margin value of reboot raised from 4 to 22 to clear the macro badge.
  if (cardScale == 2) {
    plan.rebootShown = !showMacro && showReboot;
    plan.rebootMargin = nearEdge;
  } else {
    plan.rebootShown = showReboot;
    plan.rebootMargin = showMacro ? ui::UiRect{0, 4, 22, 0} : nearEdge;
  }
  return plan;
}

// An empty authorised id means the label tells the billing kind. Otherwise the leading number
// decides: for user 42, "42" gives "被授权", while "43" or a text without a leading number gives
// "已授权".
BillingBadge billingBadge(const PadInfo& pad, std::int64_t userId, bool newLayout) {
  BillingBadge badge;
  if (pad.authorizedUserId.empty()) {
    if (newLayout) badge.text = isHourly(pad) ? L"计时" : L"包月";
    else badge.text = isHourly(pad) ? L"按时计费设备" : L"包月设备";
    return badge;
  }
  const auto authorised = leadingUserId(pad.authorizedUserId);
  if (authorised && *authorised == userId) {
    badge.text = L"被授权";
    badge.viewOnlyShown = pad.authorizeType == 2;
    return badge;
  }
  badge.text = L"已授权";
  return badge;
}
