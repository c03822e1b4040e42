#pragma once
// What a device row shows of its device's state, worked out apart from the controls so that
// the rules read like their tables.
#include <cstdint>
#include <optional>
#include <string>

class PadInfo;

// The device is authorised to the user: a numeric authorised id equal to the user's.
bool authorisedToUser(const PadInfo& pad, std::int64_t userId);

struct RowStatus {
  std::wstring image;  // background of "ctrl_status"
  std::wstring text;   // "label_online"
  std::wstring color;  // its "normaltextcolor"
  bool operator==(const RowStatus&) const = default;
};
// The first rule that applies; none leaves the dot and the text as they were.
std::optional<RowStatus> rowStatus(const PadInfo& pad, std::int64_t userId, std::int64_t nowMs);

// "btn_renew": monthly, not authorised to the user, under three days left (expired included).
bool renewShown(const PadInfo& pad, std::int64_t userId, std::int64_t nowMs);
