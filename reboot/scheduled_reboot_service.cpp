/*
 * Sends the timed-task requests and changes a task's device set by reading it, posting a whole new
 * set and reading it back. Adding and removing devices differ in the change function they hand to
 * writeScheduledRebootTargets and in how they translate its end into their own outcome. That
 * function chains the requests: the next one starts in the success callback of the one before, and
 * a cut, a failure or an unusable reply ends the chain. What the steps share travels in the
 * callbacks as copies or shared pointers.
 */
#include "reboot/scheduled_reboot_service.h"

#include <memory>

#include "core/app_environment.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/text_encoding.h"
#include "net/http_manager.h"

RebootContext RebootContext::process() {
  RebootContext context;
  context.http = &HttpManager::instance();
  context.apiBase = AppEnvironment::instance().apiBaseUrl();
  return context;
}

void postTimedTask(const RebootContext& context, const std::string& path, const Json::Value& body,
                   RebootRequestEnds ends) {
  context.http->http_post(context.url(path), jsonToString(body), std::move(ends.success), std::move(ends.failure),
                          false, std::move(ends.cut));
}

namespace {

Json::Value pageBody(int pageNo, int pageSize, const std::wstring& search) {
  Json::Value body(Json::objectValue);
  body["pageNo"] = pageNo;
  body["pageSize"] = pageSize;
  // The test is on the optional, not on the number: a search of "0" sends equipmentId 0, "12ab"
  // sends 12, and "ab" leaves the member out, which asks for the same page as an empty search.
  if (auto id = searchNumber(search)) body["equipmentId"] = *id;
  return body;
}

// Asks for the whole set as one page. The reader compares the records with the reply's total, so a
// set of 10001 devices of which 10000 arrive is an incomplete read and not a shortened set.
Json::Value fullReadBody(std::int32_t taskId) {
  Json::Value body(Json::objectValue);
  body["taskId"] = taskId;
  body["pageNo"] = 1;
  body["pageSize"] = reboot::kFullReadPageSize;
  return body;
}

}  // namespace

Json::Value taskListBody(int pageNo, const std::wstring& search) { return pageBody(pageNo, reboot::kPageSize, search); }

Json::Value targetPageBody(std::int32_t taskId, int pageNo, const std::wstring& search) {
  Json::Value body(Json::objectValue);
  body["taskId"] = taskId;
  Json::Value page = pageBody(pageNo, reboot::kPageSize, search);
  for (const auto& key : page.getMemberNames()) body[key] = page[key];
  return body;
}

void readScheduledRebootTargetSet(const RebootContext& context, std::int32_t taskId,
                                  std::function<void(TargetSetRead)> done) {
  auto finish = std::make_shared<std::function<void(TargetSetRead)>>(std::move(done));
  postTimedTask(context, "targets", fullReadBody(taskId),
                {[finish](const Json::Value& reply) {
                   TargetSetRead read;
                   read.kind = parseTargetIdsPage(reply, read.ids) ? TargetSetRead::kComplete : TargetSetRead::kIncomplete;
                   // Ids collected before the parser gave up are dropped, so that an incomplete
                   // read cannot be taken for a smaller set.
                   if (read.kind == TargetSetRead::kIncomplete) read.ids.clear();
                   (*finish)(std::move(read));
                 },
                 [finish](int code, const std::wstring& message) {
                   TargetSetRead read;
                   read.kind = TargetSetRead::kFailed;
                   read.code = code;
                   read.message = message;
                   (*finish)(std::move(read));
                 },
                 [finish](int) { (*finish)(TargetSetRead{}); }});
}

// Looks the task up in the whole list. After a reply, kind starts as kIncomplete and changes on a
// match alone, so a task that is gone from a completely read list ends the same way as a short
// list: the caller gets no task to write back.
void readScheduledRebootTask(const RebootContext& context, std::int32_t taskId, std::function<void(TaskRead)> done) {
  auto finish = std::make_shared<std::function<void(TaskRead)>>(std::move(done));
  Json::Value body(Json::objectValue);
  body["pageNo"] = 1;
  body["pageSize"] = reboot::kFullReadPageSize;
  postTimedTask(context, "list", body,
                {[finish, taskId](const Json::Value& reply) {
                   TaskRead read;
                   read.kind = TaskRead::kIncomplete;
                   // Only a read of every task can tell that the task is still there as it is.
                   const auto page = parseTaskPage(reply);
                   // The order matters: total is tested before it is dereferenced. A total of 3
                   // with 2 records fails here; a negative total becomes a huge unsigned number in
                   // the cast and fails as well.
                   if (isConfirmedCode(reply) && page.usable && page.total &&
                       static_cast<std::size_t>(*page.total) == page.records.size()) {
                     for (const auto& task : page.records) {
                       if (task.taskId != taskId) continue;
                       read.kind = TaskRead::kFound;
                       read.task = task;
                     }
                   }
                   (*finish)(std::move(read));
                 },
                 [finish](int code, const std::wstring& message) {
                   TaskRead read;
                   read.kind = TaskRead::kFailed;
                   read.code = code;
                   read.message = message;
                   (*finish)(std::move(read));
                 },
                 [finish](int) { (*finish)(TaskRead{}); }});
}

namespace {

// The last step, run after a confirmed update. A cut leaves write at its default kind, kCut. A
// failed read becomes kReadFailed, the kind that a failed read before the update has too, so that
// kind alone does not tell whether the set was written.
void verifyTargets(const RebootContext& context, std::int32_t taskId, std::set<std::int32_t> expected,
                   std::function<void(TargetsWrite)> finish) {
  readScheduledRebootTargetSet(context, taskId, [finish, taskId, expected](TargetSetRead read) {
    TargetsWrite write;
    switch (read.kind) {
      case TargetSetRead::kCut:
        return finish(write);
      case TargetSetRead::kFailed:
        write.kind = TargetsWrite::kReadFailed;
        write.code = read.code;
        write.message = read.message;
        return finish(write);
      case TargetSetRead::kIncomplete:
      case TargetSetRead::kComplete:
        break;
    }
    // The sets must be equal, not merely contain the change: with {1, 2} written, a read of {1, 2,
    // 3} is kNotVerified. An incomplete read joins this case instead of kIncompleteRead, which
    // stands for a stop before the update.
    if (read.kind != TargetSetRead::kComplete || read.ids != expected) {
      kavo::error("Scheduled reboot targets verification failed taskId={}", taskId);
      write.kind = TargetsWrite::kNotVerified;
      return finish(write);
    }
    write.kind = TargetsWrite::kVerified;
    finish(write);
  });
}

}  // namespace

// done runs at whichever step the chain ends, and change runs at most once, both on a worker
// thread. Stops before the update is posted leave the server's set untouched. context is copied
// along with its raw http pointer, so the manager must outlive the chain.
void writeScheduledRebootTargets(const RebootContext& context, std::int32_t taskId, TargetsChange change,
                                 std::function<void(TargetsWrite)> done) {
  auto finish = std::make_shared<std::function<void(TargetsWrite)>>(std::move(done));
  auto stop = [finish](TargetsWrite::Kind kind, int code = 0, std::wstring message = {}) {
    TargetsWrite write;
    write.kind = kind;
    write.code = code;
    write.message = std::move(message);
    (*finish)(std::move(write));
  };
  readScheduledRebootTask(context, taskId, [context, taskId, change, finish, stop](TaskRead task) {
    if (task.kind == TaskRead::kCut) return stop(TargetsWrite::kCut, -1);
    if (task.kind == TaskRead::kFailed) return stop(TargetsWrite::kReadFailed, task.code, task.message);
    if (task.kind == TaskRead::kIncomplete) return stop(TargetsWrite::kIncompleteRead);
    auto body = taskUpdateBody(task.task);
    // Checked before the devices are read, so a rule that cannot be sent back ends the procedure
    // without a further request.
    if (!body) return stop(TargetsWrite::kInvalidRule);
    // The devices are read last, right before the update, so that the set written is as fresh
    // as a whole-set update allows.
    readScheduledRebootTargetSet(context, taskId,
                                 [context, taskId, change, finish, stop, body = *body](TargetSetRead read) mutable {
      if (read.kind == TargetSetRead::kCut) return stop(TargetsWrite::kCut, -1);
      if (read.kind == TargetSetRead::kFailed) return stop(TargetsWrite::kReadFailed, read.code, read.message);
      if (read.kind == TargetSetRead::kIncomplete) return stop(TargetsWrite::kIncompleteRead);
      std::optional<std::set<std::int32_t>> expected = change(read.ids);
      // No set and an empty set differ: removing device 7 from {7} gives an empty set, which is
      // still posted, while an empty optional ends here without an update.
      if (!expected) return stop(TargetsWrite::kNoChange);
      setBodyTargets(body, *expected);
      postTimedTask(context, "update", body,
                    {[context, taskId, expected = *expected, finish, stop](const Json::Value& reply) {
                       if (!isConfirmedCode(reply)) return stop(TargetsWrite::kUnconfirmed);
                       verifyTargets(context, taskId, expected, [finish](TargetsWrite write) { (*finish)(write); });
                     },
                     [stop](int code, const std::wstring& message) { stop(TargetsWrite::kUpdateFailed, code, message); },
                     [stop](int) { stop(TargetsWrite::kCut, -1); }});
    });
  });
}

// Of the passed task only the id is used. The rule and the other members sent come from the fresh
// read inside the write, so an old copy held by a window cannot overwrite newer settings.
void appendScheduledRebootTargets(const RebootContext& context, const ScheduledRebootTask& task,
                                  const std::vector<std::int32_t>& ids, std::function<void(AppendOutcome)> done) {
  const std::int32_t taskId = task.taskId;
  kavo::info("Scheduled reboot append targets begin taskId={} selectedCount={}", taskId, ids.size());
  auto finish = std::make_shared<std::function<void(AppendOutcome)>>(std::move(done));
  auto fail = [finish](AppendOutcome::Kind kind, std::wstring message = {}) {
    AppendOutcome outcome;
    outcome.kind = kind;
    outcome.message = std::move(message);
    (*finish)(std::move(outcome));
  };
  // Set by the merge, which runs once, before the update; read when the write ends.
  auto added = std::make_shared<int>(0);
  // Works on the set just read, not on the one a window shows. With current {1, 2} and ids {2, 3,
  // 3}, the merged set is {1, 2, 3} and added is 1, since insert reports success for 3 once.
  auto merge = [ids, added, taskId](const std::set<std::int32_t>& current) -> std::optional<std::set<std::int32_t>> {
    std::set<std::int32_t> merged = current;
    *added = 0;
    for (std::int32_t id : ids) {
      if (merged.insert(id).second) ++*added;
    }
    if (*added == 0) return std::nullopt;
    kavo::info("Scheduled reboot append targets update requested taskId={} existingCount={} addedCount={} mergedCount={}",
               taskId, current.size(), *added, merged.size());
    return merged;
  };
  writeScheduledRebootTargets(context, taskId, merge, [finish, fail, added, taskId](TargetsWrite write) {
    switch (write.kind) {
      case TargetsWrite::kVerified: {
        kavo::info("Scheduled reboot append targets succeeded taskId={} addedCount={}", taskId, *added);
        AppendOutcome outcome;
        outcome.kind = AppendOutcome::kAdded;
        outcome.addedCount = *added;
        return (*finish)(std::move(outcome));
      }
      case TargetsWrite::kNoChange:
        kavo::info("Scheduled reboot append targets no-op taskId={}", taskId);
        return fail(AppendOutcome::kAlreadyIn);
      case TargetsWrite::kReadFailed:
        kavo::error("Scheduled reboot append targets load failed taskId={} code={} error={}", taskId, write.code,
                    utils::wideToUtf8(write.message));
        return fail(AppendOutcome::kReadFailed, write.message);
      case TargetsWrite::kIncompleteRead:
        return fail(AppendOutcome::kIncompleteRead);
      case TargetsWrite::kInvalidRule:
        kavo::error("Scheduled reboot append targets invalid schedule rule taskId={}", taskId);
        return fail(AppendOutcome::kInvalidRule);
      case TargetsWrite::kUpdateFailed:
        kavo::error("Scheduled reboot append targets update failed taskId={} code={} error={}", taskId, write.code,
                    utils::wideToUtf8(write.message));
        return fail(AppendOutcome::kUpdateFailed, write.message);
      case TargetsWrite::kUnconfirmed:
        return fail(AppendOutcome::kUnconfirmed);
      case TargetsWrite::kNotVerified:
        return fail(AppendOutcome::kNotVerified);
      case TargetsWrite::kCut:
        return fail(AppendOutcome::kCut);
    }
  });
}

// For equipmentId 7, current {4, 7, 9} becomes {4, 9}. A device already absent from the fresh read
// ends as gone, without an update, so a removal done elsewhere in the meantime is not treated as
// an error.
void updateAndVerifyRemoval(const RebootContext& context, std::int32_t taskId, std::int32_t equipmentId,
                            std::function<void(RemoveOutcome)> done) {
  auto without = [taskId, equipmentId](const std::set<std::int32_t>& current) -> std::optional<std::set<std::int32_t>> {
    if (!current.count(equipmentId)) return std::nullopt;
    std::set<std::int32_t> remaining = current;
    remaining.erase(equipmentId);
    kavo::info("Scheduled reboot remove target update requested taskId={} remainingCount={}", taskId, remaining.size());
    return remaining;
  };
  writeScheduledRebootTargets(context, taskId, without, [done = std::move(done), taskId](TargetsWrite write) {
    RemoveOutcome outcome;
    outcome.code = write.code;
    // Verified and gone return from inside the switch; the other kinds set a text and break, to
    // share the error log and the call of done below.
    switch (write.kind) {
      case TargetsWrite::kVerified:
        outcome.verified = true;
        return done(outcome);
      case TargetsWrite::kNoChange:
        outcome.gone = true;
        return done(outcome);
      case TargetsWrite::kReadFailed:
      case TargetsWrite::kUpdateFailed:
        outcome.text = write.message;
        break;
      case TargetsWrite::kIncompleteRead:
        outcome.text = L"未能完整读取任务，已取消删除，以免影响其他设备";
        break;
      case TargetsWrite::kInvalidRule:
        outcome.text = L"任务时间规则无效，请重新打开任务管理窗口后重试";
        break;
      case TargetsWrite::kUnconfirmed:
        outcome.text = L"后台未确认更新成功，请刷新设备列表后查看";
        break;
      case TargetsWrite::kNotVerified:
        outcome.text = kNotVerifiedText;
        break;
      // A cut can fall before or after the server took the update, so the text asks to check the
      // device list before trying again.
      case TargetsWrite::kCut:
        outcome.text = kRemoveCutText;
        break;
    }
    kavo::error("Scheduled reboot remove target failed taskId={} code={}", taskId, outcome.code);
    done(outcome);
  });
}
