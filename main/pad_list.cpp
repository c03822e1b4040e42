/*
 * Turns the device list reply into entries and merges them into the device tables. decodePadList,
 * unrecordedIds and makeNewRecords prepare the reply without changing the tables; applyPadList
 * then does the merge, using any records made ahead. The book carries state from one apply to the
 * next: the last entry of each device, the reply order and the replacements awaiting confirmation.
 * Comparing with it tells a real change, which raises the revisions, from a repeated reply.
 * Records that are no longer listed stay in the maps; allPadIds and groupIds alone say what is
 * listed.
 */
#include "main/pad_list.h"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "core/global_data.h"
#include "core/log.h"
#include "core/time_utils.h"
#include "main/json_read.h"

using namespace main_json;

namespace {

// Devices of these types are dropped while decoding, so they get no entry, no record and no place
// in the code map.
bool isSkippedSupplier(const std::string& type) { return type == "5" || type == "6" || type == "7"; }

// Each member of a device is read once, found by name in this table: a reply of thousands of
// devices is decoded in one pass over its members instead of a look-up per field.
using FieldRef = std::variant<std::string PadEntry::*, std::int32_t PadEntry::*, std::int64_t PadEntry::*, bool PadEntry::*>;

// Built once, on the first call. The keys view string literals, which live as long as the program,
// and a look-up needs no string copy. A reply member without a row here is ignored.
const std::unordered_map<std::string_view, FieldRef>& padFields() {
  static const std::unordered_map<std::string_view, FieldRef> fields = {
      {"padCode", &PadEntry::padCode},
      {"deviceIp", &PadEntry::deviceIp},
      {"padIp", &PadEntry::padIp},
      {"cvmStatus", &PadEntry::cvmStatus},
      {"oversoldStatus", &PadEntry::oversoldStatus},
      {"screenshotLink", &PadEntry::screenshotLink},
      {"equipmentId", &PadEntry::equipmentId},
      {"userId", &PadEntry::userId},
      {"status", &PadEntry::status},
      {"padName", &PadEntry::padName},
      {"bootTime", &PadEntry::bootTime},
      {"cumulativeUseTime", &PadEntry::cumulativeUseTime},
      {"fileId", &PadEntry::fileId},
      {"lastBackupTime", &PadEntry::lastBackupTime},
      {"taskId", &PadEntry::taskId},
      {"taskType", &PadEntry::taskType},
      {"taskStatus", &PadEntry::taskStatus},
      {"taskContent", &PadEntry::taskContent},
      {"taskResult", &PadEntry::taskResult},
      {"maintainContent", &PadEntry::maintainContent},
      {"goodId", &PadEntry::goodId},
      {"goodName", &PadEntry::goodName},
      {"startupTime", &PadEntry::startupTime},
      {"startupErrorMsg", &PadEntry::startupErrorMsg},
      {"signExpirationTime", &PadEntry::signExpirationTime},
      {"signExpirationTimeTamp", &PadEntry::signExpirationTimeTamp},
      {"supplierType", &PadEntry::supplierType},
      {"androidVersionAvatar", &PadEntry::androidVersionAvatar},
      {"goodMonthName", &PadEntry::goodMonthName},
      {"goodConfigName", &PadEntry::goodConfigName},
      {"androidVersionAvatar2", &PadEntry::androidVersionAvatar2},
      {"androidVersionAvatar3", &PadEntry::androidVersionAvatar3},
      {"sort", &PadEntry::sort},
      {"configId", &PadEntry::configId},
      {"configCode", &PadEntry::configCode},
      {"androidVersion", &PadEntry::androidVersion},
      {"authorizedUserId", &PadEntry::authorizedUserId},
      {"authorizedExpirationTime", &PadEntry::authorizedExpirationTime},
      {"authorizedExpirationTimeTamp", &PadEntry::authorizedExpirationTimeTamp},
      {"authorizeType", &PadEntry::authorizeType},
      {"dcName", &PadEntry::dcName},
      {"monthTransferSwitch", &PadEntry::monthTransferSwitch},
      {"changeConfig", &PadEntry::changeConfig},
      {"createTime", &PadEntry::createTime},
      {"waitMaintenance", &PadEntry::waitMaintenance},
      {"publicIp", &PadEntry::publicIp},
      {"clone", &PadEntry::clone},
      {"flag8550", &PadEntry::flag8550},
      {"hasScheduledRebootTask", &PadEntry::hasScheduledRebootTask},
  };
  return fields;
}

// A member of the wrong type reads as missing: the field's zero. Members left out keep the
// entry's defaults (authorizeType 1 among them).
struct StoreField {
  PadEntry& entry;
  const Json::Value& value;
  void operator()(std::string PadEntry::*field) const { entry.*field = value.isString() ? value.asString() : std::string(); }
  // isInt also checks the range, so a number too large for 32 bits reads as 0 instead of making
  // asInt throw.
  void operator()(std::int32_t PadEntry::*field) const { entry.*field = value.isInt() ? value.asInt() : 0; }
  void operator()(std::int64_t PadEntry::*field) const { entry.*field = value.isInt64() ? value.asInt64() : 0; }
  void operator()(bool PadEntry::*field) const { entry.*field = value.isBool() && value.asBool(); }
};

PadEntry decodePad(const Json::Value& p) {
  PadEntry e;
  if (!p.isObject()) return e;
  const auto& fields = padFields();
  for (auto it = p.begin(); it != p.end(); ++it) {
    const char* end = nullptr;
    // The end pointer gives the name's length, so the name is viewed in place rather than copied.
    const char* name = it.memberName(&end);
    const auto found = fields.find(std::string_view(name, static_cast<std::size_t>(end - name)));
    if (found != fields.end()) std::visit(StoreField{e, *it}, found->second);
  }
  // Parsed after the loop, when createTime has its final value wherever it stood among the
  // members.
  e.createTimeMs = utils::parseDateTime(e.createTime);
  return e;
}

// Counts the user's own devices whose expiry is less than the window away. One that has already
// expired gives a negative difference and is counted too; a stamp of 0 or less is not.
void countExpiry(const PadInfo& pad, std::int64_t userId, std::int64_t serverTimeMs, int& count) {
  if (pad.userId == userId && pad.signExpirationTimeTamp > 0 &&
      pad.signExpirationTimeTamp - serverTimeMs < kExpiryWindowMs) {
    ++count;
  }
}

void clearBaiduConnection(PadInfo& pad) {
  pad.updateBaiduConnection([](BaiduConnection& c) { c = BaiduConnection(); });
}

// Copies the fields that need no decision. The code, address, state and screenshot link are left
// out because the apply must first compare them or may keep the old value. A new plain field of
// PadEntry has to be copied here or in storeListedFields to reach the record.
void storeFields(PadInfo& pad, const PadEntry& e) {
  pad.equipmentId = e.equipmentId;
  pad.userId = e.userId;
  pad.status = e.status;
  pad.padName = e.padName;
  pad.bootTime = e.bootTime;
  pad.cumulativeUseTime = e.cumulativeUseTime;
  pad.fileId = e.fileId;
  pad.lastBackupTime = e.lastBackupTime;
  pad.taskId = e.taskId;
  pad.taskType = e.taskType;
  pad.taskStatus = e.taskStatus;
  pad.taskContent = e.taskContent;
  pad.taskResult = e.taskResult;
  pad.maintainContent = e.maintainContent;
  pad.goodId = e.goodId;
  pad.goodName = e.goodName;
  pad.startupTime = e.startupTime;
  pad.startupErrorMsg = e.startupErrorMsg;
  pad.signExpirationTime = e.signExpirationTime;
  pad.signExpirationTimeTamp = e.signExpirationTimeTamp;
  pad.androidVersionAvatar = e.androidVersionAvatar;
  pad.goodMonthName = e.goodMonthName;
  pad.goodConfigName = e.goodConfigName;
  pad.androidVersionAvatar2 = e.androidVersionAvatar2;
  pad.androidVersionAvatar3 = e.androidVersionAvatar3;
  pad.sort = e.sort;
  pad.configId = e.configId;
  pad.configCode = e.configCode;
  pad.androidVersion = e.androidVersion;
  pad.authorizedUserId = e.authorizedUserId;
  pad.authorizedExpirationTime = e.authorizedExpirationTime;
  pad.authorizedExpirationTimeTamp = e.authorizedExpirationTimeTamp;
  pad.authorizeType = e.authorizeType;
  pad.dcName = e.dcName;
  pad.monthTransferSwitch = e.monthTransferSwitch;
  pad.changeConfig = e.changeConfig;
  pad.createTime = e.createTime;
  pad.createTimeMs = e.createTimeMs;
}

// Where the device is reached and what state its listing gives it.
void storeAddressAndState(PadInfo& pad, const PadEntry& e) {
  pad.deviceIp = e.deviceIp;
  pad.padIp = e.padIp;
  pad.supplierType = e.supplierType;
  pad.cvmStatus = e.cvmStatus;
  pad.oversoldStatus = e.oversoldStatus;
}

// The listing's fields stored as they come, with the group it was listed in.
void storeListedFields(PadInfo& pad, const PadEntry& e, std::int32_t groupId) {
  storeFields(pad, e);
  pad.groupId = groupId;
  pad.waitMaintenance = e.waitMaintenance;
  pad.publicIp = e.publicIp;
  pad.clone = e.clone;
  pad.flag8550 = e.flag8550;
  pad.hasScheduledRebootTask = e.hasScheduledRebootTask;
}

// An empty record as the apply leaves it after the device's entry: no code to compare or
// replacement to keep, nothing to clear, and a new revision unless the entry is the empty one
// the book starts from.
void fillNewRecord(PadInfo& pad, const PadEntry& e, std::int32_t groupId) {
  pad.padCode = e.padCode;
  storeAddressAndState(pad, e);
  pad.screenshotLink = e.screenshotLink;
  storeListedFields(pad, e, groupId);
  if (groupId != 0 || !(e == PadEntry())) ++pad.revision;
}

}  // namespace

PadListReply decodePadList(const Json::Value& reply) {
  PadListReply decoded;
  // A reply without data decodes as an empty list, not as malformed, and its code map stays marked
  // as not indexed.
  if (!has(reply, "data")) return decoded;
  const Json::Value& data = member(reply, "data");
  if (!data.isArray()) {
    decoded.malformed = true;
    return decoded;
  }
  decoded.groups.reserve(data.size());
  for (const Json::Value& g : data) {
    // One bad group or device discards the whole reply. The apply rebuilds the id list from what
    // it is given, so a partial reply would make the remaining devices vanish from the list. A
    // group without userPads is kept with no devices.
    if (!g.isObject() || (has(g, "userPads") && !member(g, "userPads").isArray())) {
      decoded.malformed = true;
      decoded.groups.clear();
      return decoded;
    }
    GroupEntry group;
    group.groupId = readInt64(g, "groupId");
    group.groupName = readString(g, "groupName");
    group.defaultFlag = readBool(g, "defaultFlag");
    group.notEnoughFlag = readBool(g, "notEnoughFlag");
    const Json::Value& pads = member(g, "userPads");
    if (pads.isArray()) {
      group.pads.reserve(pads.size());
      for (const Json::Value& p : pads) {
        if (!p.isObject()) {
          decoded.malformed = true;
          decoded.groups.clear();
          return decoded;
        }
        // Tested before decoding, so a skipped device costs one look-up.
        if (isSkippedSupplier(readString(p, "supplierType"))) continue;
        group.pads.push_back(decodePad(p));
      }
    }
    decoded.groups.push_back(std::move(group));
  }
  // Counted first so that the map is sized once and does not rehash while it fills.
  std::size_t listed = 0;
  for (const GroupEntry& g : decoded.groups) listed += g.pads.size();
  decoded.padCodeToId.reserve(listed);
  for (const GroupEntry& g : decoded.groups) {
    for (const PadEntry& e : g.pads) {
      // If two entries share a code the later one wins, the same result as the entry-by-entry
      // indexing in applyEntries.
      if (!e.padCode.empty()) decoded.padCodeToId.insert_or_assign(e.padCode, e.equipmentId);
    }
  }
  // Tells the apply that the map is complete; an empty map alone could not show whether it had
  // been built.
  decoded.padCodesIndexed = true;
  return decoded;
}

// Finds the devices that makeNewRecords should prepare. A null slot counts as unrecorded, just as
// the apply treats it. An id listed twice appears twice here, which the set in makeNewRecords
// evens out.
std::vector<std::int32_t> unrecordedIds(const PadListReply& reply, const DeviceTables& tables) {
  std::vector<std::int32_t> ids;
  for (const GroupEntry& g : reply.groups) {
    for (const PadEntry& e : g.pads) {
      const auto found = tables.padInfos.find(e.equipmentId);
      if (found == tables.padInfos.end() || !found->second) ids.push_back(e.equipmentId);
    }
  }
  return ids;
}

// Builds the records and their book entries inside the reply without touching the tables, so the
// apply only has to hang them in.
void makeNewRecords(PadListReply& reply, const std::vector<std::int32_t>& ids) {
  const std::unordered_set<std::int32_t> wanted(ids.begin(), ids.end());
  reply.newRecords.reserve(wanted.size());
  reply.newBookEntries.reserve(wanted.size());
  for (const GroupEntry& g : reply.groups) {
    for (const PadEntry& e : g.pads) {
      // The first entry of a repeated id makes the record. The apply meets the later ones with the
      // slot already filled and merges them like any update.
      if (!wanted.count(e.equipmentId) || reply.newRecords.count(e.equipmentId)) continue;
      auto record = std::make_shared<PadInfo>();
      fillNewRecord(*record, e, static_cast<std::int32_t>(g.groupId));
      reply.newRecords.emplace(e.equipmentId, std::move(record));
      reply.newBookEntries.insert_or_assign(e.equipmentId, e);
    }
  }
}

namespace {

// The apply over a reply it may take entries from (non-const) or only read (const).
template <typename Reply>
PadListOutcome applyEntries(DeviceTables& tables, Reply& reply, PadListBook& book, std::int64_t userId,
                            std::int64_t serverTimeMs) {
  // Reply is deduced as const for the read-only overload, and the branches that move out of the
  // reply are then not compiled.
  constexpr bool kConsume = !std::is_const_v<Reply>;
  PadListOutcome outcome;
  // The views sort the ids in place: an unchanged reply gives their order back.
  std::vector<int> viewOrder = std::move(tables.allPadIds);
  const std::vector<int> previousGroupIds = std::move(tables.groupIds);
  // A moved-from vector has no guaranteed content, so both lists are cleared explicitly before
  // they are refilled.
  tables.groupIds.clear();
  tables.allPadIds.clear();
  // A cached replacement can keep a device's old code: the map is then made here, entry by entry.
  const bool codesAsDecoded = reply.padCodesIndexed && book.oversoldReplacementCache.empty();
  // Both reservations add one for the placeholder 0 that is appended after the last group.
  std::size_t listed = 0;
  for (const auto& g : reply.groups) listed += g.pads.size();
  tables.allPadIds.reserve(listed + 1);
  if (codesAsDecoded) {
    if constexpr (kConsume) {
      // The old map goes with what is left of the reply, freed off the UI thread.
      std::swap(tables.padCodeToId, reply.padCodeToId);
    } else {
      tables.padCodeToId = reply.padCodeToId;
    }
  } else {
    tables.padCodeToId.clear();
    tables.padCodeToId.reserve(listed);
  }
  // Does nothing when the finished map was taken over above. Otherwise it records the code the
  // record really holds, which may differ from the one in the reply.
  const auto indexCode = [&tables, codesAsDecoded](const std::string& code, int id) {
    if (!codesAsDecoded && !code.empty()) tables.padCodeToId[code] = id;
  };
  tables.padInfos.reserve(listed + 1);
  book.lastEntries.reserve(listed);
  bool changed = false;

  for (auto& g : reply.groups) {
    std::shared_ptr<GroupInfo>& group = tables.groupInfos[g.groupId];
    if (!group) group = std::make_shared<GroupInfo>();
    // The group record is overwritten in place, so its old values are copied for the comparison
    // after the device loop.
    const GroupInfo before = *group;
    group->groupId = static_cast<std::int32_t>(g.groupId);
    group->groupName = g.groupName;
    group->padCount = 0;
    group->defaultFlag = g.defaultFlag;
    group->notEnoughFlag = g.notEnoughFlag;
    tables.groupIds.push_back(static_cast<int>(g.groupId));

    for (auto& e : g.pads) {
      ++group->padCount;
      std::shared_ptr<PadInfo>& slot = tables.padInfos[e.equipmentId];
      if (!slot) {
        changed = true;
        const auto made = reply.newRecords.find(e.equipmentId);
        // The record made ahead is filled as this entry fills an empty one, unless the book
        // knows the device already (a cached replacement or an entry to compare with).
        if (made != reply.newRecords.end() && made->second &&
            !book.oversoldReplacementCache.count(e.equipmentId) && !book.lastEntries.count(e.equipmentId)) {
          if constexpr (kConsume) slot = std::move(made->second);
          else slot = made->second;
          // Moving the map node hands the entry to the book without copying its strings. The book
          // was just found to lack this id, so the insert cannot be refused. A read-only reply, or
          // a missing book entry, leaves the node empty and the entry is copied instead.
          std::unordered_map<std::int32_t, PadEntry>::node_type node;
          if constexpr (kConsume) node = reply.newBookEntries.extract(e.equipmentId);
          if (node) book.lastEntries.insert(std::move(node));
          else book.lastEntries.insert_or_assign(e.equipmentId, e);
          indexCode(slot->padCode, e.equipmentId);
          tables.allPadIds.push_back(e.equipmentId);
          countExpiry(*slot, userId, serverTimeMs, outcome.expiringCount);
          // The record is already complete, and a device without a previous code has no
          // replacement to detect, so the rest of the merge is skipped.
          continue;
        }
        slot = std::make_shared<PadInfo>();
      }
      PadInfo& pad = *slot;
      // Both values are read before the merge alters the record, as the base for deciding whether
      // the list changed.
      const std::uint64_t revision = pad.revision;
      const bool replacementPending = pad.oversoldReplacementPending;
      const std::string& newCode = e.padCode;

      // Called while the record still holds its previous code, which is overwritten further down.
      if (const int kind = pad.takeOperationPrompt(newCode)) {
        kavo::info("Pad operation prompt completed equipmentId={} operation={} instanceCodeChanged=true",
                   e.equipmentId, kind == 1 ? "exchange" : "change-region");
      }

      // Take a cached change from code A to B. If the server reports B, the change is confirmed,
      // the cache entry goes and the merge continues. If it reports A while the record holds B,
      // the entry is out of date and is not merged. Any other code is merged normally and the
      // cache entry stays.
      const auto cached = book.oversoldReplacementCache.find(e.equipmentId);
      if (cached != book.oversoldReplacementCache.end()) {
        if (newCode == cached->second.newPadCode) {
          kavo::debug("reqPadInfoAllList replacement confirmed equipmentId={} padCode={}", e.equipmentId, newCode);
          book.oversoldReplacementCache.erase(cached);
        } else if (newCode == cached->second.oldPadCode && pad.padCode == cached->second.newPadCode) {
          // The server still reports the device from before a replacement the client applied.
          kavo::debug("reqPadInfoAllList ignore stale oversold replacement cache equipmentId={} oldPadCode={} newPadCode={}",
                      e.equipmentId, cached->second.oldPadCode, cached->second.newPadCode);
          // Only the group is taken from an out-of-date entry. The record keeps its new code,
          // which is also the one indexed, and the book's last entry stays as it was for the next
          // comparison.
          pad.groupId = static_cast<std::int32_t>(g.groupId);
          indexCode(pad.padCode, e.equipmentId);
          tables.allPadIds.push_back(e.equipmentId);
          countExpiry(pad, userId, serverTimeMs, outcome.expiringCount);
          continue;
        }
      }

      // Only a change between two known codes is a replacement; a new record or an entry without a
      // code is not. This must run before the fields are stored, since it needs the previous code
      // and logs the previous supplier type. Recoveries are only listed in the outcome: type "1"
      // to start, other types to cancel.
      if (!newCode.empty() && !pad.padCode.empty() && newCode != pad.padCode) {
        if (e.supplierType == "1") {
          outcome.baiduRecoveryStarts.emplace_back(e.equipmentId, newCode);
        } else {
          outcome.baiduRecoveryCancels.push_back(e.equipmentId);
        }
        kavo::info("RegionChange replacement detected equipmentId={} previousSupplierType={} newSupplierType={} instanceCodeChanged=true",
                   e.equipmentId, pad.supplierType, e.supplierType);
        pad.padCodeChanged = true;
        pad.previousPadCode = pad.padCode;
        clearBaiduConnection(pad);
        // Each id is added at most once, even if its code changes again while it is still listed.
        if (std::find(book.exchangeRecoveryIds.begin(), book.exchangeRecoveryIds.end(), e.equipmentId) ==
            book.exchangeRecoveryIds.end()) {
          book.exchangeRecoveryIds.push_back(e.equipmentId);
        }
      }

      pad.padCode = newCode;
      storeAddressAndState(pad, e);
      // The pending mark and its notice go only when both state values are clear; either one alone
      // keeps them.
      if (e.cvmStatus != 114 && e.oversoldStatus == 0) {
        pad.oversoldReplacementPending = false;
        pad.oversoldReplacementNotice.clear();
      }
      const bool oversoldNow = e.status == 1 && (e.cvmStatus == 114 || e.oversoldStatus != 0);
      // A link in the reply is stored. Without one the old link is cleared, except while the
      // device counts as oversold, when its last picture is kept.
      if (!e.screenshotLink.empty()) {
        pad.screenshotLink = e.screenshotLink;
      } else if (!oversoldNow) {
        pad.screenshotLink.clear();
      } else if (!pad.screenshotLink.empty()) {
        kavo::debug("reqPadInfoAllList keep oversold screenshotLink equipmentId={}", e.equipmentId);
      }
      // Compared before storeListedFields overwrites the group id.
      const bool moved = pad.groupId != static_cast<std::int32_t>(g.groupId);
      storeListedFields(pad, e, static_cast<std::int32_t>(g.groupId));

      // A device the book does not know yet compares with the empty entry.
      PadEntry& last = book.lastEntries.try_emplace(e.equipmentId).first->second;
      // The entry is compared with the last one applied, not with the record, whose fields may
      // differ from it, such as a kept screenshot link. An unchanged entry leaves the revision
      // alone.
      if (moved || !(last == e)) {
        // The entry's strings are gone after this move. newCode refers to one of them, so the code
        // below reads the record's code and uses only the numeric id of the entry.
        if constexpr (kConsume) last = std::move(e);
        else last = e;
        ++pad.revision;
      }
      // Clearing the pending mark does not raise the revision by itself, so it is compared
      // separately.
      changed = changed || pad.revision != revision || pad.oversoldReplacementPending != replacementPending;
      indexCode(pad.padCode, e.equipmentId);
      tables.allPadIds.push_back(e.equipmentId);
      countExpiry(pad, userId, serverTimeMs, outcome.expiringCount);
    }
    // Group fields have no revision of their own and are compared with the copy taken before the
    // merge.
    changed = changed || group->groupName != before.groupName || group->padCount != before.padCount ||
              group->defaultFlag != before.defaultFlag || group->notEnoughFlag != before.notEnoughFlag;
  }

  // Record 0 is the list's placeholder. Its fields are set again on each apply, and it comes last
  // in the reply order.
  std::shared_ptr<PadInfo>& placeholder = tables.padInfos[0];
  if (!placeholder) placeholder = std::make_shared<PadInfo>();
  placeholder->equipmentId = 0;
  placeholder->supplierType.clear();
  placeholder->status = 2;
  tables.allPadIds.push_back(0);

  // The order is compared with that of the last changed reply, not with the views' order. If the
  // reply lists 5, 7, 0 and a view sorted it to 7, 5, 0, the same reply again counts as unchanged,
  // 7, 5, 0 is put back and listRevision stays.
  if (changed || tables.groupIds != previousGroupIds || tables.allPadIds != book.replyOrder) {
    book.replyOrder = tables.allPadIds;
    ++tables.listRevision;
    outcome.changed = true;
  } else {
    tables.allPadIds = std::move(viewOrder);
  }
  return outcome;
}

}  // namespace

// Leaves the reply as it was. Records made ahead are shared with it by pointer, so the tables and
// the reply then refer to the same objects.
PadListOutcome applyPadList(DeviceTables& tables, const PadListReply& reply, PadListBook& book, std::int64_t userId,
                            std::int64_t serverTimeMs) {
  return applyEntries(tables, reply, book, userId, serverTimeMs);
}

// A named rvalue reference is an lvalue, so Reply is deduced as non-const and the entries are
// moved out. The reply must not be applied again; it may now hold the tables' former code map.
PadListOutcome applyPadList(DeviceTables& tables, PadListReply&& reply, PadListBook& book, std::int64_t userId,
                            std::int64_t serverTimeMs) {
  return applyEntries(tables, reply, book, userId, serverTimeMs);
}
