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
  if (auto id = searchNumber(search)) body["equipmentId"] = *id;
  return body;
}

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
  readScheduledRebootTargetSet(context, taskId, [context, task, ids, finish, fail, taskId](TargetSetRead read) {
    if (read.kind == TargetSetRead::kCut) return fail(AppendOutcome::kCut);
    if (read.kind == TargetSetRead::kFailed) {
      kavo::error("Scheduled reboot append targets load failed taskId={} code={} error={}", taskId, read.code,
                  utils::wideToUtf8(read.message));
      return fail(AppendOutcome::kReadFailed, read.message);
    }
    if (read.kind == TargetSetRead::kIncomplete) return fail(AppendOutcome::kIncompleteRead);
    const std::size_t existing = read.ids.size();
    std::set<std::int32_t> merged = read.ids;
    int added = 0;
    for (std::int32_t id : ids) {
      if (merged.insert(id).second) ++added;
    }
    if (added == 0) {
      kavo::info("Scheduled reboot append targets no-op taskId={}", taskId);
      return fail(AppendOutcome::kAlreadyIn);
    }
    auto body = taskUpdateBody(task);
    if (!body) {
      kavo::error("Scheduled reboot append targets invalid schedule rule taskId={}", taskId);
      return fail(AppendOutcome::kInvalidRule);
    }
    setBodyTargets(*body, merged);
    kavo::info("Scheduled reboot append targets update requested taskId={} existingCount={} addedCount={} mergedCount={}",
               taskId, existing, added, merged.size());
    postTimedTask(context, "update", *body,
                  {[finish, fail, added, taskId](const Json::Value& reply) {
                     if (!isConfirmedCode(reply)) return fail(AppendOutcome::kUnconfirmed);
                     kavo::info("Scheduled reboot append targets succeeded taskId={} addedCount={}", taskId, added);
                     AppendOutcome outcome;
                     outcome.kind = AppendOutcome::kAdded;
                     outcome.addedCount = added;
                     (*finish)(std::move(outcome));
                   },
                   [fail, taskId](int code, const std::wstring& message) {
                     kavo::error("Scheduled reboot append targets update failed taskId={} code={} error={}", taskId, code,
                                 utils::wideToUtf8(message));
                     fail(AppendOutcome::kUpdateFailed, message);
                   },
                   [fail](int) { fail(AppendOutcome::kCut); }});
  });
}

void updateAndVerifyRemoval(const RebootContext& context, std::int32_t taskId, Json::Value body,
                            std::set<std::int32_t> expected, std::function<void(RemoveOutcome)> done) {
  auto finish = std::make_shared<std::function<void(RemoveOutcome)>>(std::move(done));
  auto stop = [finish, taskId](int code, std::wstring text) {
    kavo::error("Scheduled reboot remove target failed taskId={} code={}", taskId, code);
    RemoveOutcome outcome;
    outcome.code = code;
    outcome.text = std::move(text);
    (*finish)(std::move(outcome));
  };
  setBodyTargets(body, expected);
  kavo::info("Scheduled reboot remove target update requested taskId={} remainingCount={}", taskId, expected.size());
  postTimedTask(
      context, "update", body,
      {[context, finish, stop, taskId, expected](const Json::Value& reply) {
         if (!isConfirmedCode(reply)) return stop(0, L"后台未确认更新成功，请刷新设备列表后查看");
         readScheduledRebootTargetSet(context, taskId, [finish, stop, taskId, expected](TargetSetRead read) {
           if (read.kind == TargetSetRead::kCut) return stop(-1, kRemoveCutText);
           if (read.kind == TargetSetRead::kFailed) return stop(read.code, read.message);
           if (read.kind != TargetSetRead::kComplete || read.ids != expected) {
             kavo::error("Scheduled reboot remove target verification failed taskId={}", taskId);
             return stop(0, L"更新已返回，但设备集合与预期不一致，请刷新后确认；不会自动重试");
           }
           RemoveOutcome outcome;
           outcome.verified = true;
           (*finish)(std::move(outcome));
         });
       },
       [stop](int code, const std::wstring& message) { stop(code, message); },
       [stop](int) { stop(-1, kRemoveCutText); }});
}
