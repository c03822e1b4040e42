#pragma once
// The requests of the timed-task controller and the two read-modify-write procedures that
// change a task's device set. Every request is asynchronous: its end (success, failure or a
// cut transfer) runs on an HTTP worker thread, and callers post what touches windows to the UI
// thread. The procedures work on data copied into their callbacks, never on window fields, and
// are never retried.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include "reboot/scheduled_reboot_records.h"

class HttpManager;

// Where the requests go: the API manager and the base address of its server.
struct RebootContext {
  HttpManager* http = nullptr;
  std::string apiBase;  // without a trailing slash
  // HttpManager::instance() and the environment's API base.
  static RebootContext process();
  std::string url(const std::string& path) const { return apiBase + "/timedtask/kcPadTimedTask/" + path; }
};

// The three ways a request ends; exactly one runs, on a worker thread. Code 2017 and an
// expired sign-in end in none (the program then restarts).
struct RebootRequestEnds {
  std::function<void(const Json::Value& reply)> success;
  std::function<void(int code, const std::wstring& message)> failure;
  std::function<void(int curlCode)> cut;
};

// POST of a compact JSON body to one of the controller's paths ("list", "targets", ...).
void postTimedTask(const RebootContext& context, const std::string& path, const Json::Value& body,
                   RebootRequestEnds ends);

// The body of a page request: pageNo, pageSize and equipmentId when the search starts with a number.
Json::Value taskListBody(int pageNo, const std::wstring& search);
Json::Value targetPageBody(std::int32_t taskId, int pageNo, const std::wstring& search);

// Adding devices to a task: the verified write below, merging them into the set it reads.
struct AppendOutcome {
  enum Kind {
    kAdded,
    kAlreadyIn,
    kReadFailed,
    kIncompleteRead,
    kInvalidRule,
    kUpdateFailed,
    kUnconfirmed,
    kNotVerified,
    kCut
  };
  Kind kind = kCut;
  int addedCount = 0;
  std::wstring message;  // the server's, for kReadFailed and kUpdateFailed
};
inline constexpr const wchar_t* kNotVerifiedText = L"更新已返回，但设备集合与预期不一致，请刷新后确认；不会自动重试";
void appendScheduledRebootTargets(const RebootContext& context, const ScheduledRebootTask& task,
                                  const std::vector<std::int32_t>& ids, std::function<void(AppendOutcome)> done);

// The full read of a task's device set.
struct TargetSetRead {
  enum Kind { kComplete, kIncomplete, kFailed, kCut };
  Kind kind = kCut;
  std::set<std::int32_t> ids;
  int code = 0;
  std::wstring message;
};
void readScheduledRebootTargetSet(const RebootContext& context, std::int32_t taskId,
                                  std::function<void(TargetSetRead)> done);

// The task as the server holds it now, looked up in one complete read of the task list.
struct TaskRead {
  enum Kind { kFound, kIncomplete, kFailed, kCut };
  Kind kind = kCut;
  ScheduledRebootTask task;
  int code = 0;
  std::wstring message;
};
void readScheduledRebootTask(const RebootContext& context, std::int32_t taskId, std::function<void(TaskRead)> done);

// Writes a new device set while undoing as little as it can of what another client changed
// meanwhile. The update takes the whole set, so the window cannot be closed: the task is read
// first (every member but targets comes from it), then the task's devices, as the last step
// before the update; `change` makes the set to write from that read (none: nothing to write).
// What another client writes between that read and the update is still lost, and the second
// full read after the update, which must find exactly the written set, reports it as
// kNotVerified instead of a success.
struct TargetsWrite {
  enum Kind {
    kVerified,
    kNoChange,
    kReadFailed,
    kIncompleteRead,
    kInvalidRule,
    kUpdateFailed,
    kUnconfirmed,
    kNotVerified,
    kCut
  };
  Kind kind = kCut;
  int code = 0;
  std::wstring message;  // the server's, for kReadFailed and kUpdateFailed
};
using TargetsChange = std::function<std::optional<std::set<std::int32_t>>(const std::set<std::int32_t>& current)>;
void writeScheduledRebootTargets(const RebootContext& context, std::int32_t taskId, TargetsChange change,
                                 std::function<void(TargetsWrite)> done);

// Removing a device once the read found it: the verified write of the task's set without it.
// text is the stop's message when not verified; gone when the device had left the task by the
// time of the write.
struct RemoveOutcome {
  bool verified = false;
  bool gone = false;
  int code = 0;
  std::wstring text;
};
inline constexpr const wchar_t* kRemoveCutText = L"网络异常，请刷新设备列表确认结果后重试";
void updateAndVerifyRemoval(const RebootContext& context, std::int32_t taskId, std::int32_t equipmentId,
                            std::function<void(RemoveOutcome)> done);
