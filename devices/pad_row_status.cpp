/*
 * Turns a device record, the user's id and a clock reading from the caller into what a row shows:
 * dot, text and colour, and whether renewal is offered. The functions keep no state between calls.
 */
#include "devices/pad_row_status.h"

#include "core/pad_info.h"
#include "core/time_utils.h"
#include "devices/card_menu_plan.h"

namespace {

constexpr std::int64_t kThreeDaysMs = 259200000;

}  // namespace

bool authorisedToUser(const PadInfo& pad, std::int64_t userId) {
  const std::optional<std::int64_t> id = leadingUserId(pad.authorizedUserId);
  return id && *id == userId;
}

std::optional<RowStatus> rowStatus(const PadInfo& pad, std::int64_t userId, std::int64_t nowMs) {
  if (pad.status == 2) return RowStatus{L"pad2/gray.png", L"未开机", L"bk_pad_title_gray"};
  const bool mine = authorisedToUser(pad, userId);
  const std::int64_t expiry = mine ? pad.authorizedExpirationTimeTamp : pad.signExpirationTimeTamp;
  // The signed expiry decides whether this branch applies, even when `expiry` holds the authorised
  // one. Exactly 259200000 ms left is already green; one millisecond less is red.
  if (pad.signExpirationTimeTamp > 0) {
    const std::int64_t left = expiry - nowMs;
    if (left <= 0) return RowStatus{L"pad2/red.png", L"云机已过期", L"red"};
    if (left >= kThreeDaysMs) return RowStatus{L"pad2/green.png", utils::formatDuration(left), L"delay_green"};
    return RowStatus{L"pad2/red.png", utils::formatDuration(left), L"red"};
  }
  if (pad.bootTime > 0) {
    const std::int64_t online = mine ? pad.authorizedExpirationTimeTamp - nowMs : nowMs - pad.bootTime;
    return RowStatus{L"pad2/blue.png", L"已在线：" + utils::formatDuration(online), L"blue"};
  }
  return std::nullopt;
}

bool renewShown(const PadInfo& pad, std::int64_t userId, std::int64_t nowMs) {
  if (pad.authorizedUserId == std::to_string(userId) || pad.signExpirationTimeTamp < 1) return false;
  // With exactly three days left the button stays hidden, the same boundary at which rowStatus
  // turns green.
  return pad.signExpirationTimeTamp - nowMs <= kThreeDaysMs - 1;
}
