#include "core/pad_info.h"

void PadInfo::setOperationPrompt(int kind, const std::string& padCode) {
  std::lock_guard<std::mutex> lock(operationPromptMutex_);
  operationPromptKind_ = kind;
  operationPromptPadCode_ = padCode;
}

bool PadInfo::clearOperationPrompt(int kind, const std::string& padCode) {
  std::lock_guard<std::mutex> lock(operationPromptMutex_);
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
  if (operationPromptKind_ == 0 || operationPromptPadCode_.empty() || currentPadCode.empty() ||
      operationPromptPadCode_ == currentPadCode) {
    return 0;
  }
  const int kind = operationPromptKind_;
  operationPromptKind_ = 0;
  operationPromptPadCode_.clear();
  return kind;
}
