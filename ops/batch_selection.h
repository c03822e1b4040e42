#pragma once
// The windowless half of the main window's batch commands: which devices a command acts on (the
// ticked devices that the list shows, in its order), the device classes the refusals test, the
// refusal each command makes of a selection, and the request bodies and texts built from it.
// Callers hold the device tables' lock (GlobalData::devices()) while they walk or read records.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "session/cloud_operation_poll.h"

class PadInfo;
struct DeviceTables;

namespace batch_ops {

inline constexpr const wchar_t* kNoneSelected = L"至少选中一个以上的设备";
inline constexpr const wchar_t* kNoneSelectedToDelete = L"请先选择要删除的设备";
inline constexpr const wchar_t* kHasPoweredOff = L"您选择的设备中包含已关机设备，请重新选择";
inline constexpr const wchar_t* kHasRunning = L"您选择的设备中包含已开机设备，请重新选择";
inline constexpr const wchar_t* kHasSignedPowerOff = L"您选择的设备中包含签约设备不可关机，请重新选择";
inline constexpr const wchar_t* kHasSignedDelete = L"您选择的设备中包含签约设备，签约设备不可删除，请重新选择";
inline constexpr const wchar_t* kHasStoppedInstall = L"选择的设备包含停止计费设备，请更改选择设备后重试";
inline constexpr const wchar_t* kHasBanned = L"选择的设备包含已封禁的设备，请更改选择设备后重试";
inline constexpr const wchar_t* kHasUnauthorised = L"您选择的设备中包含非授权设备，请重新选择";
inline constexpr const wchar_t* kGrantedToUser = L"存在被授权设备，请重试";

using Pads = std::vector<std::shared_ptr<PadInfo>>;

// The ticked records of the shown ids, in shown order; the placeholder id 0 never counts.
Pads selectedPads(const DeviceTables& tables, const std::vector<int>& shownIds);

bool isPoweredOff(const PadInfo& pad);
bool isRunning(const PadInfo& pad);
bool isSigned(const PadInfo& pad);
bool isBanned(const PadInfo& pad);
bool isAuthorised(const PadInfo& pad);
// Hosted by Volcano ("H" in the texts).
bool isHDevice(const PadInfo& pad);
bool isAndroid8(const PadInfo& pad);
// authorizedUserId names this user. Only a whole decimal number (optional sign, digits, nothing
// else, within 64 bits) names anyone: a partial or malformed value is not the user's.
bool isGrantedTo(const PadInfo& pad, std::int64_t userId);

enum class Command {
  Reboot,  // also the factory reset once the user said yes
  PowerOn,
  PowerOff,
  Delete,
  Rename,
  Install,
  ChangeConfiguration,
  CopyIds,
  CancelAuthorisation,
  MoveToGroup,
  AppPage,
};

struct Refusal {
  std::wstring text;
  bool toast = false;  // else a "系统提示" box
};
// The first refusal of the command's checks, in their order; none when the command may go on.
std::optional<Refusal> refusalFor(Command command, const Pads& pads);

// {"padCodes": [...]} of every device, and one target per Volcano device, in order.
struct PadCodePlan {
  std::string body;
  std::vector<CloudOperationTarget> targets;
};
PadCodePlan padCodesPlan(const Pads& pads);

std::vector<std::int32_t> equipmentIds(const Pads& pads);
// {"<key>": [ids...]}
std::string idListBody(const char* key, const std::vector<std::int32_t>& ids);
// Power on: the ids with "backUpFileId" "" and "restoreIfNeed" false, both always present.
std::string powerOnBody(const std::vector<std::int32_t>& ids);
std::string powerOffBody(const std::vector<std::int32_t>& ids, bool backup);
// A top-level array of {"equipmentId", "padNewName"}, one per entry, in the map's order.
std::string renameBody(const std::unordered_map<int, std::string>& renames);
// "101,205": decimal ids with one comma between them.
std::string joinIds(const std::vector<std::int32_t>& ids);
// Over every id of the list (hidden or not): each ticked device that is not powered off, as its
// last 11 digits padded with zeros, each line ended by CR LF.
std::wstring copyIdsText(const DeviceTables& tables, const std::vector<int>& allIds);

}  // namespace batch_ops
