/*
 * Polls the batch task list in a chain: startMonitor schedules poll, poll sends one request, and
 * the callback that gets the outcome either schedules the next poll or ends the monitor. Each link
 * holds the shared state, which is released once nothing more is scheduled and the caller's
 * pointer is gone. The chain ends when the task has ended with its failures fully listed, when no
 * prompt is left to watch, when a doubtful submit never shows up, or when the time limit is
 * reached. Prompts are changed on thread 0.
 */
#include "ops/batch_task_monitor.h"

#include <algorithm>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "net/http_manager.h"
#include "ops/batch_task_list.h"
#include "platform/base/clock.h"
#include "platform/base/thread_registry.h"

namespace batch_tasks {

namespace {

using State = std::shared_ptr<MonitorState>;

// Logs polls 1, 10, 20 and so on, which keeps a long wait from filling the log.
bool logThisPoll(std::int32_t pollCount) { return pollCount == 1 || pollCount % 10 == 0; }

void poll(const State& state);

void schedule(const State& state, int delayMs) {
  // The delay is widened to 64 bits before the factor of 1000 turns milliseconds into
  // microseconds. The lambda's copy of state keeps the monitor alive during the wait.
  nbase::PostDelayedTask(0, [state] { poll(state); }, nbase::TimeDelta(static_cast<std::int64_t>(delayMs) * 1000));
}

void postPromptEvent(const std::vector<std::int32_t>& ids) {
  if (!ids.empty()) EventBus<std::vector<int>>::instance().post("EVENT_UPDATE_PAD_OPERATION_PROMPT", ids);
}

// All remaining prompts go at once: the task was never confirmed or polling gave up.
void abandon(const State& state, const char* reason) {
  const auto cleared = clearPrompts(state->kind.promptKind, state->padCodes, &state->equipmentIds);
  kavo::info("{} task monitor stopped reason={} pollCount={} clearedPromptCount={}", state->kind.operationName, reason,
             state->pollCount, cleared.size());
  if (state->onUnconfirmed && std::string(reason) == "task-not-confirmed") state->onUnconfirmed();
}

void complete(const State& state, const std::vector<std::int32_t>& failedIds, int status) {
  // Ids that the server reports but that were not part of this operation are dropped. When none
  // remain, clearPrompts gets a pointer to an empty list and clears nothing; a null pointer would
  // clear every device.
  std::vector<std::int32_t> failedKnown;
  for (const std::int32_t id : failedIds) {
    if (state->padCodes.count(id)) failedKnown.push_back(id);
  }
  const auto cleared = clearPrompts(state->kind.promptKind, state->padCodes, &failedKnown);
  kavo::info("{} task monitor completed status={} equipmentCount={} failedCount={} clearedPromptCount={}",
             state->kind.operationName, status, state->equipmentIds.size(), failedIds.size(), cleared.size());
}

// The next poll, unless the limits say the monitor has polled long enough.
void scheduleNext(const State& state, bool taskFound) {
  // Applies only to a submit whose reply was lost. Failed requests also arrive here with taskFound
  // false, so they use up the 30 polls just as lists without the task do. Once taskId is known
  // this limit no longer applies.
  if (state->unconfirmed && !taskFound && state->taskId == 0 && state->pollCount >= kUnconfirmedPollLimit) {
    nbase::PostTask(0, [state] { abandon(state, "task-not-confirmed"); });
    return;
  }
  // Tested after an outcome has been handled, so a poll already under way at the limit can still
  // complete the task.
  if (nbase::GetClock().Now() - state->startedAt >= kPollingLimit) {
    kavo::info("{} task monitor stopped reason=poll-limit pollCount={}", state->kind.operationName, state->pollCount);
    // Clears the prompts without going through abandon, so onUnconfirmed is not called for a
    // monitor that ran out of time.
    nbase::PostTask(0, [state] { clearPrompts(state->kind.promptKind, state->padCodes, &state->equipmentIds); });
    return;
  }
  // Scheduled before the line is written: whoever reads the line finds the poll already due at
  // its time.
  schedule(state, pollDelayMs(state->pollCount));
  kavo::debug("{} task monitor next poll pollCount={} delayMs={}", state->kind.operationName, state->pollCount,
              pollDelayMs(state->pollCount));
}

void onTaskList(const State& state, const Json::Value& reply) {
  const std::string& name = state->kind.operationName;
  const Json::Value& data = jsonMember(reply, "data");
  TaskQuery query;
  query.taskId = state->taskId;
  query.baselineTaskId = state->baselineTaskId;
  query.matchConfigId = state->kind.matchConfigId;
  query.configId = state->configId;
  // Only a pointer is stored; state outlives the query, so the list stays valid during the search.
  query.equipmentIds = &state->equipmentIds;
  const Json::Value* task = findTask(data, query);
  if (!task) {
    if (logThisPoll(state->pollCount)) {
      kavo::info("{} task monitor waiting reason=task-not-found pollCount={} taskIdKnown={} taskListCount={}", name,
                 state->pollCount, state->taskId > 0, data.isArray() ? data.size() : 0u);
    }
    scheduleNext(state, false);
    return;
  }
  if (state->taskId <= 0) {
    const std::int64_t id = jsonToInt64((*task)["id"]);
    if (id > 0) {
      // From the next poll on, findTask follows this id alone, so a later task for the same
      // devices cannot be mistaken for this one.
      state->taskId = id;
      if (state->kind.matchConfigId) {
        kavo::info("{} task monitor matched pollCount={} idAfterBaseline=true configMatches=true equipmentSetMatches=true",
                   name, state->pollCount);
      } else {
        kavo::info("{} task monitor matched pollCount={} idAfterBaseline=true equipmentSetMatches=true", name,
                   state->pollCount);
      }
    }
  }
  const std::int64_t status = jsonToInt64((*task)["batchOptionStatus"]);
  // 2 and 3 are the statuses that end a task here. Any other value, including the 0 of a missing
  // or unreadable status, keeps the monitor polling.
  if (status != 2 && status != 3) {
    scheduleNext(state, true);
    return;
  }
  const std::vector<std::int32_t> failed = failedEquipmentIds(*task);
  const std::int64_t failedCount = jsonToInt64((*task)["failedCount"]);
  // The count can run ahead of the records: with failedCount 3 and only two records marked failed,
  // another poll is made. Completing now would leave the third device's prompt in place, as
  // nothing would poll for it again.
  if (static_cast<std::int64_t>(failed.size()) < failedCount) {
    kavo::info("{} task monitor waiting reason=failure-records-incomplete pollCount={} failedCount={} resolvedFailedCount={}",
               name, state->pollCount, failedCount, failed.size());
    scheduleNext(state, true);
    return;
  }
  // The ids are copied into the task because the reply is only a reference held by this callback.
  nbase::PostTask(0, [state, failed, status] { complete(state, failed, static_cast<int>(status)); });
}

void poll(const State& state) {
  // Prompts may have been cleared elsewhere since the last poll. With none left there is nothing
  // to clean up, so the chain ends here without a request.
  if (!hasPendingPrompt(*state)) {
    kavo::info("{} task monitor stopped reason=no-pending-prompt pollCount={} taskIdKnown={}", state->kind.operationName,
               state->pollCount, state->taskId > 0);
    return;
  }
  // Counted before sending, so polls that fail still lengthen the delay and count towards the
  // unconfirmed limit.
  ++state->pollCount;
  Json::Value body(Json::objectValue);
  body["batchOptionType"] = state->kind.batchOptionType;
  body["minId"] = Json::Value();
  state->http->http_post(
      state->apiBase + "/padmanage/padBatchOption/batchList", jsonToString(body),
      [state](const Json::Value& reply) { onTaskList(state, reply); },
      [state](int code, const std::wstring& message) {
        if (logThisPoll(state->pollCount)) {
          kavo::error("{} task monitor request failed pollCount={} code={} messageLength={}", state->kind.operationName,
                      state->pollCount, code, message.size());
        }
        scheduleNext(state, false);
      },
      false,
      [state](int code) {
        if (logThisPoll(state->pollCount)) {
          kavo::error("{} task monitor transport failed pollCount={} code={}", state->kind.operationName,
                      state->pollCount, code);
        }
        scheduleNext(state, false);
      });
}

}  // namespace

// The two numbers run crosswise: region change is request type 1 with prompt kind 2, exchange is
// request type 2 with prompt kind 1. Swapping them would query one operation and clear the other's
// prompts.
MonitorKind regionChangeKind() { return {"RegionChange", 1, 2, true}; }
MonitorKind batchExchangeKind() { return {"BatchExchange", 2, 1, false}; }

int pollDelayMs(std::int32_t pollCount) { return pollCount >= 30 ? 5000 : 1000; }

std::vector<std::int32_t> setPrompts(int kind, const std::map<std::int32_t, std::string>& padCodes) {
  std::vector<std::int32_t> set;
  {
    // The inner scope ends the hold on the device tables before the event is posted, so handlers
    // that call devices() themselves do not run under that lock. clearPrompts does the same.
    auto tables = GlobalData::instance().devices();
    for (const auto& [id, padCode] : padCodes) {
      // Devices without a record are skipped and are missing from the returned ids, so the result
      // may be shorter than padCodes.
      if (auto pad = tables->findPad(id)) {
        pad->setOperationPrompt(kind, padCode);
        set.push_back(id);
      }
    }
  }
  postPromptEvent(set);
  return set;
}

std::vector<std::int32_t> clearPrompts(int kind, const std::map<std::int32_t, std::string>& padCodes,
                                       const std::vector<std::int32_t>* onlyIds) {
  std::vector<std::int32_t> cleared;
  {
    auto tables = GlobalData::instance().devices();
    for (const auto& [id, padCode] : padCodes) {
      // A null onlyIds means every device in padCodes, an empty list means none.
      if (onlyIds && std::find(onlyIds->begin(), onlyIds->end(), id) == onlyIds->end()) continue;
      auto pad = tables->findPad(id);
      // The pad code goes along with the kind, and only devices whose clearing reports success
      // enter the event and the result.
      if (pad && pad->clearOperationPrompt(kind, padCode)) cleared.push_back(id);
    }
  }
  postPromptEvent(cleared);
  return cleared;
}

bool hasPendingPrompt(const MonitorState& state) {
  auto tables = GlobalData::instance().devices();
  for (const std::int32_t id : state.equipmentIds) {
    const auto code = state.padCodes.find(id);
    // A device without a recorded pad code cannot count as pending. With an empty padCodes the
    // monitor therefore stops at its first poll.
    if (code == state.padCodes.end()) continue;
    auto pad = tables->findPad(id);
    if (pad && pad->hasOperationPrompt(state.kind.promptKind, code->second)) return true;
  }
  return false;
}

// Codes not listed here count as not delivered, so a caller may treat the submit as never made.
bool requestMayHaveArrived(int transportCode) {
  switch (transportCode) {
    case 18:  // partial reply
    case 28:  // timed out
    case 52:  // nothing came back
    case 55:  // sending broke off
    case 56:  // receiving broke off
      return true;
    default:
      return false;
  }
}

std::shared_ptr<MonitorState> startMonitor(MonitorStart start) {
  auto state = std::make_shared<MonitorState>();
  state->kind = std::move(start.kind);
  state->http = start.http;
  state->apiBase = std::move(start.apiBase);
  state->equipmentIds = std::move(start.equipmentIds);
  state->padCodes = std::move(start.padCodes);
  state->configId = start.configId;
  state->baselineTaskId = start.baselineTaskId;
  state->taskId = start.taskId;
  state->unconfirmed = start.unconfirmed;
  state->onUnconfirmed = std::move(start.onUnconfirmed);
  // Taken before the first delay, so that second counts towards kPollingLimit.
  state->startedAt = nbase::GetClock().Now();
  if (state->kind.matchConfigId) {
    kavo::info("{} task monitor started equipmentCount={} taskIdKnown={} baselineTaskIdKnown={} configId={}",
               state->kind.operationName, state->equipmentIds.size(), state->taskId > 0, state->baselineTaskId > 0,
               state->configId);
  } else {
    kavo::info("{} task monitor started equipmentCount={} taskIdKnown={} baselineTaskIdKnown={}",
               state->kind.operationName, state->equipmentIds.size(), state->taskId > 0, state->baselineTaskId > 0);
  }
  // The scheduled task holds its own reference, so the caller may drop the returned pointer
  // without stopping the monitor.
  schedule(state, 1000);
  return state;
}

}  // namespace batch_tasks
