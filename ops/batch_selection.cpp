/*
 * Decides whether a batch command may run on the ticked devices and builds the texts its request
 * or the clipboard needs. A caller takes selectedPads once, passes the result to refusalFor and,
 * if that returns nothing, to equipmentIds or padCodesPlan, so check and request cover the same
 * devices. Nothing is stored here.
 */
#include "ops/batch_selection.h"

#include <charconv>

#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/pad_info.h"
#include "core/string_utils.h"

namespace batch_ops {

// Keeps the shown order. The pointers are never null, which the functions taking Pads rely on when
// they dereference them.
Pads selectedPads(const DeviceTables& tables, const std::vector<int>& shownIds) {
  Pads pads;
  for (const int id : shownIds) {
    if (id == 0) continue;
    auto pad = tables.findPad(id);
    if (pad && pad->selected && pad->equipmentId != 0) pads.push_back(std::move(pad));
  }
  return pads;
}

// Not the opposite of isRunning: a status other than 1 and 2 satisfies neither, so such a device
// blocks neither power command.
bool isPoweredOff(const PadInfo& pad) { return pad.status == 2; }
bool isRunning(const PadInfo& pad) { return pad.status == 1; }
bool isSigned(const PadInfo& pad) { return pad.signExpirationTimeTamp > 0; }
bool isBanned(const PadInfo& pad) { return pad.cvmStatus == 112; }
bool isAuthorised(const PadInfo& pad) { return !pad.authorizedUserId.empty(); }
bool isHDevice(const PadInfo& pad) { return pad.supplierType == "2" || pad.supplierType == "4"; }
bool isAndroid8(const PadInfo& pad) { return pad.androidVersion == "8"; }

// True only when the entire text is one number equal to userId: "42" and "+42" match 42, while
// "42a" and a number too large for 64 bits do not.
bool isGrantedTo(const PadInfo& pad, std::int64_t userId) {
  const std::string& text = pad.authorizedUserId;
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars takes no leading plus, so one is skipped by hand.
  if (*first == '+') ++first;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  return error == std::errc() && end == last && value == userId;
}

namespace {

template <typename Test>
bool any(const Pads& pads, Test test) {
  for (const auto& pad : pads) {
    if (test(*pad)) return true;
  }
  return false;
}

Refusal box(const wchar_t* text) { return {text, false}; }
Refusal toast(const wchar_t* text) { return {text, true}; }

}  // namespace

// Returns the first reason to refuse, or nothing when the command may go on. The order of the
// tests picks the notice: for PowerOff, a selection with both a signed and a powered-off device
// reports the signed one.
std::optional<Refusal> refusalFor(Command command, const Pads& pads) {
  const bool none = pads.empty();
  switch (command) {
    case Command::Reboot:
      if (none) return box(kNoneSelected);
      if (any(pads, isPoweredOff)) return box(kHasPoweredOff);
      return std::nullopt;
    case Command::PowerOn:
      if (none) return box(kNoneSelected);
      if (any(pads, isRunning)) return box(kHasRunning);
      return std::nullopt;
    case Command::PowerOff:
      if (none) return box(kNoneSelected);
      if (any(pads, isSigned)) return box(kHasSignedPowerOff);
      if (any(pads, isPoweredOff)) return box(kHasPoweredOff);
      return std::nullopt;
    case Command::Delete:
      if (none) return box(kNoneSelectedToDelete);
      if (any(pads, isSigned)) return box(kHasSignedDelete);
      return std::nullopt;
    case Command::Install:
      if (none) return box(kNoneSelected);
      if (any(pads, isPoweredOff)) return toast(kHasStoppedInstall);
      return std::nullopt;
    case Command::ChangeConfiguration:
      if (none) return box(kNoneSelected);
      if (any(pads, isBanned)) return toast(kHasBanned);
      return std::nullopt;
    case Command::CancelAuthorisation:
      // On an empty selection this test finds nothing, so the case below still gives its notice.
      if (any(pads, [](const PadInfo& pad) { return !isAuthorised(pad); })) return box(kHasUnauthorised);
      if (none) return box(kNoneSelected);
      return std::nullopt;
    case Command::Rename:
    case Command::CopyIds:
    case Command::MoveToGroup:
    case Command::AppPage:
      if (none) return box(kNoneSelected);
      return std::nullopt;
  }
  // Reached only by a value outside the listed commands, which is then not refused.
  return std::nullopt;
}

// The body lists every device, the targets only those of supplier types "2" and "4": types "2",
// "1" and "4" give three codes and two targets.
PadCodePlan padCodesPlan(const Pads& pads) {
  PadCodePlan plan;
  Json::Value body(Json::objectValue);
  // A reference into body, so the loop fills the array in place and the body must be serialised
  // after it.
  Json::Value& codes = body["padCodes"] = Json::Value(Json::arrayValue);
  for (const auto& pad : pads) {
    codes.append(pad->padCode);
    if (isHDevice(*pad)) plan.targets.push_back({pad->equipmentId, pad->supplierType, pad->padCode});
  }
  plan.body = jsonToString(body);
  return plan;
}

std::vector<std::int32_t> equipmentIds(const Pads& pads) {
  std::vector<std::int32_t> ids;
  ids.reserve(pads.size());
  for (const auto& pad : pads) ids.push_back(pad->equipmentId);
  return ids;
}

namespace {

Json::Value idArray(const std::vector<std::int32_t>& ids) {
  Json::Value array(Json::arrayValue);
  for (const std::int32_t id : ids) array.append(id);
  return array;
}

}  // namespace

std::string idListBody(const char* key, const std::vector<std::int32_t>& ids) {
  Json::Value body(Json::objectValue);
  body[key] = idArray(ids);
  return jsonToString(body);
}

std::string powerOnBody(const std::vector<std::int32_t>& ids) {
  Json::Value body(Json::objectValue);
  body["equipmentIdList"] = idArray(ids);
  // Fixed values: this power-on names no backup file and asks for no restore.
  body["backUpFileId"] = "";
  body["restoreIfNeed"] = false;
  return jsonToString(body);
}

std::string powerOffBody(const std::vector<std::int32_t>& ids, bool backup) {
  Json::Value body(Json::objectValue);
  body["equipmentIdList"] = idArray(ids);
  // One choice drives both flags, so they cannot differ.
  body["backupFlag"] = backup;
  body["pcBackupFlag"] = backup;
  return jsonToString(body);
}

// The map has no fixed order, so neither has the array; each entry carries its own id and does not
// depend on its position.
std::string renameBody(const std::unordered_map<int, std::string>& renames) {
  Json::Value body(Json::arrayValue);
  for (const auto& [id, name] : renames) {
    Json::Value entry(Json::objectValue);
    entry["equipmentId"] = id;
    entry["padNewName"] = name;
    body.append(entry);
  }
  return jsonToString(body);
}

std::string joinIds(const std::vector<std::int32_t>& ids) {
  std::string text;
  for (const std::int32_t id : ids) {
    // The separator goes before each id but the first, so 3 and 8 give "3,8" and an empty list
    // gives an empty text.
    if (!text.empty()) text += ',';
    text += std::to_string(id);
  }
  return text;
}

// Powered-off devices are left out even when ticked, so the text can have fewer lines than there
// are ticked devices, or be empty. Each line ends in CR LF, the last one too.
std::wstring copyIdsText(const DeviceTables& tables, const std::vector<int>& allIds) {
  std::wstring text;
  for (const int id : allIds) {
    const auto pad = tables.findPad(id);
    if (!pad || !pad->selected || pad->equipmentId == 0 || isPoweredOff(*pad)) continue;
    text += utils::normalizePhone(std::to_wstring(pad->equipmentId));
    text += L"\r\n";
  }
  return text;
}

}  // namespace batch_ops
