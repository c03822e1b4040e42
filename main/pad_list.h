#pragma once
// The device-list reply ("/userEquipment/list"): decoded on the list's worker thread into plain
// entries, then applied to the session's device and group records in one step under the
// tables' lock, so no reader sees the tables half rebuilt.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <json/json.h>

struct DeviceTables;
class PadInfo;

// One device as the reply lists it.
struct PadEntry {
  std::string padCode;
  std::string deviceIp;
  std::string padIp;
  std::int32_t cvmStatus = 0;
  std::int32_t oversoldStatus = 0;
  std::string screenshotLink;
  std::int32_t equipmentId = 0;
  std::int64_t userId = 0;
  std::int32_t status = 0;
  std::string padName;
  std::int64_t bootTime = 0;
  std::int64_t cumulativeUseTime = 0;
  std::int32_t fileId = 0;
  std::string lastBackupTime;
  std::int64_t taskId = 0;
  std::int32_t taskType = 0;
  std::int32_t taskStatus = 0;
  std::string taskContent;
  std::string taskResult;
  std::string maintainContent;
  std::int32_t goodId = 0;
  std::string goodName;
  std::int64_t startupTime = 0;
  std::string startupErrorMsg;
  std::string signExpirationTime;
  std::int64_t signExpirationTimeTamp = 0;
  std::string supplierType;
  std::string androidVersionAvatar;
  std::string goodMonthName;
  std::string goodConfigName;
  std::string androidVersionAvatar2;
  std::string androidVersionAvatar3;
  std::int32_t sort = 0;
  std::int32_t configId = 0;
  std::string configCode;
  std::string androidVersion;
  std::string authorizedUserId;
  std::string authorizedExpirationTime;
  std::int64_t authorizedExpirationTimeTamp = 0;
  std::int32_t authorizeType = 1;  // 1 when absent
  std::string dcName;
  bool monthTransferSwitch = false;
  std::int32_t changeConfig = 0;
  std::string createTime;
  std::int64_t createTimeMs = 0;  // 0 when createTime is not a date
  bool waitMaintenance = false;
  std::string publicIp;
  bool clone = false;
  bool flag8550 = false;
  bool hasScheduledRebootTask = false;
  bool operator==(const PadEntry&) const = default;
};

struct GroupEntry {
  std::int64_t groupId = 0;
  std::string groupName;
  bool defaultFlag = false;
  bool notEnoughFlag = false;
  std::vector<PadEntry> pads;  // supplier types "5", "6" and "7" already left out
};

struct PadListReply {
  std::vector<GroupEntry> groups;
  // "data", a group or a group's device list is there but not what the list is made of (an
  // object or null for the list, a text for a group, ...): the reply is malformed and must not
  // replace the list. A reply without "data" is an empty list.
  bool malformed = false;
  // Records made on the list's worker for the devices the tables did not hold yet
  // (makeNewRecords), each filled as the reply first lists its device, as the apply would fill
  // an empty record: a first load of thousands of devices then neither allocates nor fills them
  // on the UI thread. The apply takes one for a slot that is still empty and drops the rest.
  std::unordered_map<std::int32_t, std::shared_ptr<PadInfo>> newRecords;
  // Likewise the book entries for those devices (copies of the entries the records were filled
  // from), whose nodes the apply moves into PadListBook::lastEntries with the records.
  std::unordered_map<std::int32_t, PadEntry> newBookEntries;
  // Each non-empty pad code to the id of its last listing, made by the decode: the tables' map
  // as an apply makes it while no oversold replacement is cached (none can keep an old code).
  std::unordered_map<std::string, int> padCodeToId;
  bool padCodesIndexed = false;  // padCodeToId was made from these groups
};

// Never throws: members of a device or group of the wrong type read as missing.
PadListReply decodePadList(const Json::Value& reply);

// The listed equipment ids that have no record in the tables (read under their lock, briefly).
std::vector<std::int32_t> unrecordedIds(const PadListReply& reply, const DeviceTables& tables);
// Makes a filled record and book entry for each of those ids into reply.newRecords and
// reply.newBookEntries; no lock is needed.
void makeNewRecords(PadListReply& reply, const std::vector<std::int32_t>& ids);

// A replacement of an oversold device that succeeded, until a list shows its new code.
struct OversoldReplacement {
  std::string oldPadCode;
  std::string newPadCode;
};

// What the list handling keeps between replies; used only under the device tables' lock.
struct PadListBook {
  std::set<int> oversoldReplacementsInFlight;            // sent and not answered
  std::map<int, std::int64_t> oversoldReplacementRetryAt;  // no new request before (ms since the epoch)
  std::map<int, OversoldReplacement> oversoldReplacementCache;
  std::vector<int> exchangeRecoveryIds;  // devices whose preview restarts for a new instance
  std::unordered_map<std::int32_t, PadEntry> lastEntries;  // each device as the last reply gave it
  std::vector<int> replyOrder;  // the ids in the order of the last reply that changed the list
};

struct PadListOutcome {
  int expiringCount = 0;  // own devices that expire within three days of the server time
  std::vector<std::pair<int, std::string>> baiduRecoveryStarts;  // (equipment id, new code)
  std::vector<int> baiduRecoveryCancels;
  bool changed = false;  // a record, the ids' order or a group changed (the tables' listRevision moved)
};

inline constexpr std::int64_t kExpiryWindowMs = 259200000;  // three days

// Rebuilds the id lists and updates (or creates) the records in place; records of devices no
// longer listed stay in the maps. The placeholder id 0 ends allPadIds. A reply that changes
// nothing keeps allPadIds in the order the views last sorted it and leaves listRevision alone.
PadListOutcome applyPadList(DeviceTables& tables, const PadListReply& reply, PadListBook& book,
                            std::int64_t userId, std::int64_t serverTimeMs);
// The same taking from the reply what it keeps (the entries of changed devices go into the
// book, the records made ahead into the tables) instead of copying it; what is left of the
// reply is the caller's to release.
PadListOutcome applyPadList(DeviceTables& tables, PadListReply&& reply, PadListBook& book,
                            std::int64_t userId, std::int64_t serverTimeMs);
