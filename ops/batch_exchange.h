#pragma once
// The batch exchange of the main window: checks the selection, asks in the replacement options
// window whether data is restored, reads the batch task list's baseline, marks the devices
// "换机中", closes their phone windows, submits, shows the result box and hands the task to
// its monitor. One submission at a time per owner; monitors of earlier ones run beside it.
// UI thread; replies are only parsed on their workers. Owned by the main window, so every step
// bound to it is dropped once the window is gone; prompt rollbacks are not.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/base/callback.h"
#include "platform/kit/win_messages.h"

class HttpManager;

struct BatchExchangeHost {
  std::function<HWND()> owner;
  HttpManager* http = nullptr;
  std::string apiBase;
  std::function<bool()> isSyncBlocking;      // shows its own toast when it blocks
  std::function<void(bool)> showLoading;     // the owner's loading overlay
  std::function<void()> afterAccepted;       // close the synced previews, refresh the list
};

class BatchExchange : public nbase::SupportWeakCallback {
 public:
  explicit BatchExchange(BatchExchangeHost host) : host_(std::move(host)) {}

  // The batch menu entry; always true.
  bool onClick();
  void submit(bool keepData);
  bool inFlight() const { return inFlight_; }

  using PadCodes = std::map<std::int32_t, std::string>;
  // All or nothing: every device still as at submission and without a prompt gets (1, start
  // code) and one event; otherwise those set in this call are taken back and false.
  static bool setExchangePrompts(const std::vector<std::int32_t>& ids, const PadCodes& startPadCodes);
  static int clearExchangePrompts(const std::vector<std::int32_t>& ids, const PadCodes& startPadCodes);

 private:
  struct Submission {
    std::vector<std::int32_t> ids;
    PadCodes startPadCodes;
    std::string body;
    bool keepData = false;
    std::int64_t baselineTaskId = 0;
  };

  void onBaselineUnusable(const std::wstring& message);
  void prepareSubmit(const Submission& submission);
  void reqBatchReplacement(const Submission& submission);
  void verifyExchangePrompts(const Submission& submission, std::int64_t taskId);
  void endAttempt(const std::wstring& title, const std::wstring& message);
  HWND owner() const { return host_.owner ? host_.owner() : nullptr; }

  BatchExchangeHost host_;
  bool inFlight_ = false;
};
