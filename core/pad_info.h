#pragma once
// One cloud phone: the fields the server reports (named after its JSON keys) plus the client
// state kept for it. Held by shared pointer in the session data store by equipmentId and
// updated in place by each device-list refresh, so every holder sees the new values.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// The Baidu connection of a device as one copy: the live token (session id with its control
// and screen addresses, stored at tokenTimeMs) and the cached control token.
struct BaiduConnection {
  std::string sessionId;
  std::string controlIp;
  std::int32_t controlPort = 0;
  std::string screenIp;
  std::int32_t screenPort = 0;
  std::int64_t tokenTimeMs = 0;
  std::string cachedSessionId;
  std::string cachedControlIp;
  std::int32_t cachedControlPort = 0;
  std::int64_t cachedAt = 0;

  bool hasPreviewData() const { return !sessionId.empty() && !screenIp.empty() && screenPort > 0; }
  bool hasControlData() const { return !sessionId.empty() && !controlIp.empty() && controlPort > 0; }
  bool hasCachedToken() const { return !cachedSessionId.empty() && !cachedControlIp.empty() && cachedControlPort > 0; }
};

class PadInfo {
 public:
  std::string padCode;
  std::string deviceIp;
  std::string padIp;
  std::int32_t cvmStatus = 0;  // 100 and 101 running, 103 stopped, 114 oversold
  std::int32_t oversoldStatus = 0;
  std::string screenshotLink;
  std::int32_t equipmentId = 0;  // 0 is the placeholder slot
  std::int64_t userId = 0;
  std::int32_t status = 0;  // 1 normal, 2 billing stopped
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
  std::int64_t signExpirationTimeTamp = 0;  // ms since the epoch, 0 none
  std::string supplierType;                 // "1" Baidu, "2" and "4" Volcano, "7" Qiracore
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
  std::int32_t authorizeType = 1;
  // Filled only by the list of authorisations this account gave: the holder's phone and the
  // minutes left of the authorisation and of the device's own time.
  std::string authorizedUserPhone;
  std::int64_t authorizedExpirationTimeLong = 0;
  std::int64_t signExpirationTimeLong = 0;
  std::string dcName;
  bool monthTransferSwitch = false;
  std::int32_t changeConfig = 0;
  std::string createTime;
  std::int64_t createTimeMs = 0;
  bool waitMaintenance = false;
  // Baidu connection and its token cache. Token replies write them on HTTP threads while the
  // sessions read them on video and library threads: off the UI thread they are reached only
  // through baiduConnection and updateBaiduConnection, which hold baiduMutex_.
  std::string sessionId;
  std::string controlIp;
  std::int32_t controlPort = 0;
  std::string cachedSessionId;
  std::string cachedControlIp;
  std::int32_t cachedControlPort = 0;
  std::int64_t cachedAt = 0;
  std::int32_t screenPort = 0;
  std::string screenIp;
  std::int64_t tokenTimeMs = 0;
  std::string publicIp;
  // Client state.
  bool selected = false;
  // Bumped by a list refresh that changed the record: rows redraw only what changed. UI thread.
  std::uint64_t revision = 0;
  bool shown = false;
  std::int32_t groupId = 0;
  bool largeWindowOpen = false;
  // The open window's stream ended in an error it shows; its start or restart clears it. UI thread.
  bool largeStreamClosed = false;
  std::int64_t largeWindowStamp = 0;
  std::int32_t resolutionWidth = 0;
  std::int32_t resolutionHeight = 0;
  bool hasResolution = false;
  bool padCodeChanged = false;
  std::string previousPadCode;
  // The Baidu preview did not get ready in time; the card offers a retry.
  bool baiduPreviewTimedOut = false;
  // The service refused or broke off the card's Volcano preview; its next first frame clears it.
  // UI thread.
  bool previewFailed = false;
  bool oversoldReplacementPending = false;
  std::wstring oversoldReplacementNotice;
  bool cloneSelected = false;
  bool clone = false;
  bool flag8550 = false;
  bool openedBySwitch = false;
  std::string switchSourcePadCode;
  bool pinnedOnTop = false;
  std::int32_t qualityLevel = 1;
  std::int32_t switchOrientation = 0;
  std::int32_t switchWindowLeft = -1;
  std::int32_t switchWindowTop = -1;
  bool hasSwitchWindowPos = false;
  bool windowPosApplied = false;
  bool macroRecording = false;
  bool macroRunning = false;
  bool hasScheduledRebootTask = false;
  // The record changed on the client (a factory reset shows the device stopped): the next pass
  // over the cards redraws it.
  bool bRefresh = false;

  // The pending server operation (1 exchange, 2 region change, 0 none) and the pad code it
  // started on, read and written from the UI thread, worker threads and the list refresh.
  void setOperationPrompt(int kind, const std::string& padCode);
  // Resets when both kind and pad code match; true when it did.
  bool clearOperationPrompt(int kind, const std::string& padCode);
  int operationPrompt() const;
  bool hasOperationPrompt(int kind, const std::string& padCode) const;
  // When a kind is pending and the stored and current codes are both non-empty and differ, the
  // operation is done: returns the kind and resets; otherwise 0.
  int takeOperationPrompt(const std::string& currentPadCode);

  BaiduConnection baiduConnection() const;
  // Runs change over a copy of the connection and stores it back, all under the record's lock.
  void updateBaiduConnection(const std::function<void(BaiduConnection&)>& change);

 private:
  mutable std::mutex baiduMutex_;  // guards the Baidu connection fields
  mutable std::mutex operationPromptMutex_;  // guards the two members below and nothing else
  std::int32_t operationPromptKind_ = 0;
  std::string operationPromptPadCode_;
};
