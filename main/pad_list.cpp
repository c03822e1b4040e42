#include "main/pad_list.h"

#include <algorithm>

#include "core/global_data.h"
#include "core/log.h"
#include "core/time_utils.h"
#include "main/json_read.h"

using namespace main_json;

namespace {

bool isSkippedSupplier(const std::string& type) { return type == "5" || type == "6" || type == "7"; }

PadEntry decodePad(const Json::Value& p) {
  PadEntry e;
  e.padCode = readString(p, "padCode");
  e.deviceIp = readString(p, "deviceIp");
  e.padIp = readString(p, "padIp");
  e.cvmStatus = readInt(p, "cvmStatus");
  e.oversoldStatus = readInt(p, "oversoldStatus");
  e.screenshotLink = readString(p, "screenshotLink");
  e.equipmentId = readInt(p, "equipmentId");
  e.userId = readInt64(p, "userId");
  e.status = readInt(p, "status");
  e.padName = readString(p, "padName");
  e.bootTime = readInt64(p, "bootTime");
  e.cumulativeUseTime = readInt64(p, "cumulativeUseTime");
  e.fileId = readInt(p, "fileId");
  e.lastBackupTime = readString(p, "lastBackupTime");
  e.taskId = readInt64(p, "taskId");
  e.taskType = readInt(p, "taskType");
  e.taskStatus = readInt(p, "taskStatus");
  e.taskContent = readString(p, "taskContent");
  e.taskResult = readString(p, "taskResult");
  e.maintainContent = readString(p, "maintainContent");
  e.goodId = readInt(p, "goodId");
  e.goodName = readString(p, "goodName");
  e.startupTime = readInt64(p, "startupTime");
  e.startupErrorMsg = readString(p, "startupErrorMsg");
  e.signExpirationTime = readString(p, "signExpirationTime");
  e.signExpirationTimeTamp = readInt64(p, "signExpirationTimeTamp");
  e.supplierType = readString(p, "supplierType");
  e.androidVersionAvatar = readString(p, "androidVersionAvatar");
  e.goodMonthName = readString(p, "goodMonthName");
  e.goodConfigName = readString(p, "goodConfigName");
  e.androidVersionAvatar2 = readString(p, "androidVersionAvatar2");
  e.androidVersionAvatar3 = readString(p, "androidVersionAvatar3");
  e.sort = readInt(p, "sort");
  e.configId = readInt(p, "configId");
  e.configCode = readString(p, "configCode");
  e.androidVersion = readString(p, "androidVersion");
  e.authorizedUserId = readString(p, "authorizedUserId");
  e.authorizedExpirationTime = readString(p, "authorizedExpirationTime");
  e.authorizedExpirationTimeTamp = readInt64(p, "authorizedExpirationTimeTamp");
  e.authorizeType = has(p, "authorizeType") ? readInt(p, "authorizeType") : 1;
  e.dcName = readString(p, "dcName");
  e.monthTransferSwitch = readBool(p, "monthTransferSwitch");
  e.changeConfig = readInt(p, "changeConfig");
  e.createTime = readString(p, "createTime");
  e.createTimeMs = utils::parseDateTime(e.createTime);
  e.waitMaintenance = readBool(p, "waitMaintenance");
  e.publicIp = readString(p, "publicIp");
  e.clone = readBool(p, "clone");
  e.flag8550 = readBool(p, "flag8550");
  e.hasScheduledRebootTask = readBool(p, "hasScheduledRebootTask");
  return e;
}

void countExpiry(const PadInfo& pad, std::int64_t userId, std::int64_t serverTimeMs, int& count) {
  if (pad.userId == userId && pad.signExpirationTimeTamp > 0 &&
      pad.signExpirationTimeTamp - serverTimeMs < kExpiryWindowMs) {
    ++count;
  }
}

void clearBaiduConnection(PadInfo& pad) {
  pad.sessionId.clear();
  pad.controlIp.clear();
  pad.cachedSessionId.clear();
  pad.cachedControlIp.clear();
  pad.screenIp.clear();
  pad.controlPort = 0;
  pad.cachedControlPort = 0;
  pad.screenPort = 0;
  pad.cachedAt = 0;
}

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

}  // namespace

PadListReply decodePadList(const Json::Value& reply) {
  PadListReply decoded;
  const Json::Value& data = member(reply, "data");
  if (!data.isArray()) return decoded;
  decoded.groups.reserve(data.size());
  for (const Json::Value& g : data) {
    GroupEntry group;
    group.groupId = readInt64(g, "groupId");
    group.groupName = readString(g, "groupName");
    group.defaultFlag = readBool(g, "defaultFlag");
    group.notEnoughFlag = readBool(g, "notEnoughFlag");
    const Json::Value& pads = member(g, "userPads");
    if (pads.isArray()) {
      group.pads.reserve(pads.size());
      for (const Json::Value& p : pads) {
        if (isSkippedSupplier(readString(p, "supplierType"))) continue;
        group.pads.push_back(decodePad(p));
      }
    }
    decoded.groups.push_back(std::move(group));
  }
  return decoded;
}

PadListOutcome applyPadList(DeviceTables& tables, const PadListReply& reply, PadListBook& book,
                            std::int64_t userId, std::int64_t serverTimeMs) {
  PadListOutcome outcome;
  tables.groupIds.clear();
  tables.allPadIds.clear();
  tables.padCodeToId.clear();

  for (const GroupEntry& g : reply.groups) {
    std::shared_ptr<GroupInfo>& group = tables.groupInfos[g.groupId];
    if (!group) group = std::make_shared<GroupInfo>();
    group->groupId = static_cast<std::int32_t>(g.groupId);
    group->groupName = g.groupName;
    group->padCount = 0;
    group->defaultFlag = g.defaultFlag;
    group->notEnoughFlag = g.notEnoughFlag;
    tables.groupIds.push_back(static_cast<int>(g.groupId));

    for (const PadEntry& e : g.pads) {
      ++group->padCount;
      std::shared_ptr<PadInfo>& slot = tables.padInfos[e.equipmentId];
      if (!slot) slot = std::make_shared<PadInfo>();
      PadInfo& pad = *slot;
      const std::string& newCode = e.padCode;

      if (const int kind = pad.takeOperationPrompt(newCode)) {
        kavo::info("Pad operation prompt completed equipmentId={} operation={} instanceCodeChanged=true",
                   e.equipmentId, kind == 1 ? "exchange" : "change-region");
      }

      const auto cached = book.oversoldReplacementCache.find(e.equipmentId);
      if (cached != book.oversoldReplacementCache.end()) {
        if (newCode == cached->second.newPadCode) {
          kavo::debug("reqPadInfoAllList replacement confirmed equipmentId={} padCode={}", e.equipmentId, newCode);
          book.oversoldReplacementCache.erase(cached);
        } else if (newCode == cached->second.oldPadCode && pad.padCode == cached->second.newPadCode) {
          // The server still reports the device from before a replacement the client applied.
          kavo::debug("reqPadInfoAllList ignore stale oversold replacement cache equipmentId={} oldPadCode={} newPadCode={}",
                      e.equipmentId, cached->second.oldPadCode, cached->second.newPadCode);
          pad.groupId = static_cast<std::int32_t>(g.groupId);
          if (!pad.padCode.empty()) tables.padCodeToId[pad.padCode] = e.equipmentId;
          tables.allPadIds.push_back(e.equipmentId);
          countExpiry(pad, userId, serverTimeMs, outcome.expiringCount);
          continue;
        }
      }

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
        if (std::find(book.exchangeRecoveryIds.begin(), book.exchangeRecoveryIds.end(), e.equipmentId) ==
            book.exchangeRecoveryIds.end()) {
          book.exchangeRecoveryIds.push_back(e.equipmentId);
        }
      }

      pad.padCode = newCode;
      pad.deviceIp = e.deviceIp;
      pad.padIp = e.padIp;
      pad.supplierType = e.supplierType;
      pad.cvmStatus = e.cvmStatus;
      pad.oversoldStatus = e.oversoldStatus;
      if (e.cvmStatus != 114 && e.oversoldStatus == 0) {
        pad.oversoldReplacementPending = false;
        pad.oversoldReplacementNotice.clear();
      }
      const bool oversoldNow = e.status == 1 && (e.cvmStatus == 114 || e.oversoldStatus != 0);
      if (!e.screenshotLink.empty()) {
        pad.screenshotLink = e.screenshotLink;
      } else if (!oversoldNow) {
        pad.screenshotLink.clear();
      } else if (!pad.screenshotLink.empty()) {
        kavo::debug("reqPadInfoAllList keep oversold screenshotLink equipmentId={}", e.equipmentId);
      }
      storeFields(pad, e);
      pad.groupId = static_cast<std::int32_t>(g.groupId);
      pad.waitMaintenance = e.waitMaintenance;
      pad.publicIp = e.publicIp;
      pad.clone = e.clone;
      pad.flag8550 = e.flag8550;
      pad.hasScheduledRebootTask = e.hasScheduledRebootTask;

      if (!pad.padCode.empty()) tables.padCodeToId[pad.padCode] = e.equipmentId;
      tables.allPadIds.push_back(e.equipmentId);
      countExpiry(pad, userId, serverTimeMs, outcome.expiringCount);
    }
  }

  std::shared_ptr<PadInfo>& placeholder = tables.padInfos[0];
  if (!placeholder) placeholder = std::make_shared<PadInfo>();
  placeholder->equipmentId = 0;
  placeholder->supplierType.clear();
  placeholder->status = 2;
  tables.allPadIds.push_back(0);
  return outcome;
}
