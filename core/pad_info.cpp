/*
 * Guards two groups of a device's state with one mutex each: the pending operation with its pad
 * code, and the Baidu connection fields. An operation, once set, ends through a clear naming the
 * same kind and code or through a take that sees a different code. Connection readers get a copy,
 * so they hold no lock while using it.
 */
#include "core/pad_info.h"

void PadInfo::setOperationPrompt(int kind, const std::string& padCode) {
  std::lock_guard<std::mutex> lock(operationPromptMutex_);
  operationPromptKind_ = kind;
  operationPromptPadCode_ = padCode;
}

bool PadInfo::clearOperationPrompt(int kind, const std::string& padCode) {
  std::lock_guard<std::mutex> lock(operationPromptMutex_);
  // A late clear for an earlier operation leaves a newer one alone: clearing kind 1 on "A" while
  // kind 2 on "A" is pending returns false.
  if (operationPromptKind_ != kind || operationPromptPadCode_ != padCode) return false;
  operationPromptKind_ = 0;
  operationPromptPadCode_.clear();
  return true;
}

int PadInfo::operationPrompt() const {
  std::lock_guard<std::mutex> lock(operationPromptMutex_);
  return operationPromptKind_;
}

bool PadInfo::hasOperationPrompt(int kind, const std::string& padCode) const {
  std::lock_guard<std::mutex> lock(operationPromptMutex_);
  return operationPromptKind_ == kind && operationPromptPadCode_ == padCode;
}

int PadInfo::takeOperationPrompt(const std::string& currentPadCode) {
  std::lock_guard<std::mutex> lock(operationPromptMutex_);
  // An empty code on either side proves no change, so the operation stays pending. With "A"
  // stored, a current "B" returns the kind once; the next call returns 0.
  if (operationPromptKind_ == 0 || operationPromptPadCode_.empty() || currentPadCode.empty() ||
      operationPromptPadCode_ == currentPadCode) {
    return 0;
  }
  const int kind = operationPromptKind_;
  operationPromptKind_ = 0;
  operationPromptPadCode_.clear();
  return kind;
}

BaiduConnection PadInfo::baiduConnection() const {
  std::lock_guard<std::mutex> lock(baiduMutex_);
  BaiduConnection c;
  c.sessionId = sessionId;
  c.controlIp = controlIp;
  c.controlPort = controlPort;
  c.screenIp = screenIp;
  c.screenPort = screenPort;
  c.tokenTimeMs = tokenTimeMs;
  c.cachedSessionId = cachedSessionId;
  c.cachedControlIp = cachedControlIp;
  c.cachedControlPort = cachedControlPort;
  c.cachedAt = cachedAt;
  return c;
}

void PadInfo::updateBaiduConnection(const std::function<void(BaiduConnection&)>& change) {
  std::lock_guard<std::mutex> lock(baiduMutex_);
  BaiduConnection c;
  c.sessionId = sessionId;
  c.controlIp = controlIp;
  c.controlPort = controlPort;
  c.screenIp = screenIp;
  c.screenPort = screenPort;
  c.tokenTimeMs = tokenTimeMs;
  c.cachedSessionId = cachedSessionId;
  c.cachedControlIp = cachedControlIp;
  c.cachedControlPort = cachedControlPort;
  c.cachedAt = cachedAt;
  // Runs with baiduMutex_ held, which is not recursive, so change must not call baiduConnection or
  // updateBaiduConnection on this record. If it throws, the fields keep their old values.
  change(c);
  sessionId = std::move(c.sessionId);
  controlIp = std::move(c.controlIp);
  controlPort = c.controlPort;
  screenIp = std::move(c.screenIp);
  screenPort = c.screenPort;
  tokenTimeMs = c.tokenTimeMs;
  cachedSessionId = std::move(c.cachedSessionId);
  cachedControlIp = std::move(c.cachedControlIp);
  cachedControlPort = c.cachedControlPort;
  cachedAt = c.cachedAt;
}
