#pragma once
// Follows one accepted batch operation (region change or exchange) on the server's batch task
// list until its task has ended, then clears the prompts of the devices that failed; the others
// lose theirs when the device list shows their new pad code. No window owns a monitor: its
// state lives in the pending poll and its reply callbacks, so one poll runs at a time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class HttpManager;

namespace batch_tasks {

struct MonitorKind {
  std::string operationName;  // begins every log line
  int batchOptionType = 0;    // of the task-list request
  int promptKind = 0;         // of the devices' prompts
  bool matchConfigId = false;
};
MonitorKind regionChangeKind();
MonitorKind batchExchangeKind();

// Polling ends this long after the monitor started, with the remaining prompts cleared.
constexpr std::chrono::hours kPollingLimit{2};
// A submit whose reply was lost is given up when no task is listed by this poll.
constexpr std::int32_t kUnconfirmedPollLimit = 30;

struct MonitorState {
  MonitorKind kind;
  std::string apiBase;
  HttpManager* http = nullptr;
  std::vector<std::int32_t> equipmentIds;
  std::map<std::int32_t, std::string> padCodes;
  std::int32_t configId = 0;
  std::int64_t baselineTaskId = 0;
  std::int64_t taskId = 0;
  std::int32_t pollCount = 0;
  std::chrono::steady_clock::time_point startedAt;  // on the message loops' clock
  // The submit's reply was lost: the task may not exist. Called on the UI thread when none
  // was listed within kUnconfirmedPollLimit polls, after the prompts were cleared.
  bool unconfirmed = false;
  std::function<void()> onUnconfirmed;
};

struct MonitorStart {
  MonitorKind kind;
  HttpManager* http = nullptr;
  std::string apiBase;
  std::vector<std::int32_t> equipmentIds;
  std::map<std::int32_t, std::string> padCodes;
  std::int32_t configId = 0;
  std::int64_t baselineTaskId = 0;
  std::int64_t taskId = 0;
  bool unconfirmed = false;
  std::function<void()> onUnconfirmed;
};

// UI thread. Logs the start and schedules the first poll 1000 ms later.
std::shared_ptr<MonitorState> startMonitor(MonitorStart start);

// The delay after the reply to poll n: 1000 ms up to poll 29, 5000 ms from poll 30 on.
int pollDelayMs(std::int32_t pollCount);

// Prompts of the kind under each device's own pad code, set or cleared with one
// "EVENT_UPDATE_PAD_OPERATION_PROMPT" for the ids that changed. UI thread.
std::vector<std::int32_t> setPrompts(int kind, const std::map<std::int32_t, std::string>& padCodes);
std::vector<std::int32_t> clearPrompts(int kind, const std::map<std::int32_t, std::string>& padCodes,
                                       const std::vector<std::int32_t>* onlyIds = nullptr);
bool hasPendingPrompt(const MonitorState& state);

// A transfer that failed with this code may have delivered its request (a time-out, a reply
// cut or missing after sending): the server may have accepted it.
bool requestMayHaveArrived(int transportCode);

}  // namespace batch_tasks
