/*
 * Works out what a device's menu offers, as plain values with no window touched. The
 * authorisation, running state and billing kind are settled as flags first, and the item rules
 * then read those flags. Texts are filled in before the rules split, so a view-only device returns
 * early with a reduced set of items but the same labels. Change the order with care, since rules
 * after that return do not run for a view-only device.
 */
#include "devices/card_menu_plan.h"

#include <cctype>
#include <charconv>

#include "core/pad_info.h"
#include "core/string_utils.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"

// Parsing stops at the first character that is not a digit, so "42abc" gives 42. The digit test up
// front turns away "-5", which from_chars would accept, and the cast keeps isdigit defined for
// bytes above 127.
std::optional<std::int64_t> leadingUserId(const std::string& text) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)end;
  if (ec != std::errc()) return std::nullopt;
  return value;
}

CardMenuPlan planCardMenu(const PadInfo& pad, std::int64_t userId, std::int64_t serverTimeMs,
                          const OperateInfoMap& infos) {
  CardMenuPlan plan;
  const std::optional<std::int64_t> authorisedId = leadingUserId(pad.authorizedUserId);
  // This compares only the leading number, while the next test compares the whole text: for user
  // 42, "42abc" passes here but not there.
  const bool viewOnlyForMe = pad.authorizeType == 2 && authorisedId && *authorisedId == userId;
  const bool authorisedIdIsMine = pad.authorizedUserId == std::to_string(userId);
  const bool showManagement = !viewOnlyForMe && !authorisedIdIsMine;
  // A non-empty id that is not a number names someone else.
  const bool authorisedToOther = !pad.authorizedUserId.empty() && (!authorisedId || *authorisedId != userId);
  const bool running = pad.status == 1;
  const bool hourly = pad.signExpirationTimeTamp < 1;
  const bool authorisationRuns = pad.authorizedExpirationTimeTamp >= 1;
  const std::string& type = pad.supplierType;

  auto& v = plan.visible;
  v["menu_transfer"] = showManagement;
  v["menu_authorize"] = showManagement;
  plan.deviceIdText = utils::formatDeviceId(std::to_string(pad.equipmentId));
  if (authorisationRuns) {
    plan.remainingText = L"剩余时长 : " + utils::formatDuration(pad.authorizedExpirationTimeTamp - serverTimeMs);
  }
  plan.regionText = utils::utf8ToWide(pad.dcName);

  if (viewOnlyForMe) {
    plan.reduced = true;
    // False is written out for each name because an item absent from the map keeps the skin's
    // visibility.
    for (const char* name : {"menu_move", "menu_reboot", "menu_reboot1", "menu_reboot2", "menu_change_region",
                             "menu_change_machine", "menu_renew", "menu_stop", "menu_delete", "menu_open",
                             "menu_reset", "menu_change_device", "menu_change_config"}) {
      v[name] = false;
    }
    v["menu_cancel_auth"] = authorisationRuns;
    return plan;
  }

  // Without an authorisation expiry no entry is made, so the skin decides about this item.
  if (pad.authorizedExpirationTimeTamp > 0) v["menu_move"] = authorisedToOther;
  v["menu_reboot"] = running && (type == "1" || type == "4" || type == "7");
  v["menu_reboot1"] = type == "2" && running;
  v["menu_reboot2"] = type == "2" && running;
  v["menu_change_region"] = type == "1" || type == "2" || type == "4" || type == "7";
  plan.regionChoosable = findOperateInfo(infos, "zoneChangeOpType").canShow;
  v["menu_change_machine"] = running;
  v["menu_cancel_auth"] = authorisationRuns;
  v["menu_renew"] = !authorisedIdIsMine && !hourly;
  v["menu_stop"] = hourly && running;
  v["menu_delete"] = hourly;
  // Needs status 2 where "menu_stop" needs status 1, so the two never show together.
  v["menu_open"] = hourly && pad.status == 2;
  v["menu_reset"] = running && (pad.authorizedUserId.empty() || authorisedToOther);
  v["menu_change_device"] = findOperateInfo(infos, "changeConfig").canShow;
  v["menu_change_config"] = findOperateInfo(infos, "upOrDownConfig").canShow;
  return plan;
}
