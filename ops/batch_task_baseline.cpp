/*
 * Asks the server for its batch task list and turns the answer into one number or one refusal
 * text. The success callback checks the shape of the reply and scans its ids for the largest; the
 * other two callbacks go straight to a refusal. Every path ends in a task posted to thread 0. The
 * callbacks hold copies of the request and of both functions, so they do not depend on the
 * caller's references.
 */
#include "ops/batch_task_baseline.h"

#include <algorithm>

#include "core/json_utils.h"
#include "core/log.h"
#include "core/time_utils.h"
#include "net/http_manager.h"
#include "ops/batch_task_list.h"
#include "platform/base/thread_registry.h"

namespace batch_tasks {
namespace {

std::int64_t elapsedSince(std::int64_t startMs) { return utils::getTimeInMilliseconds() - startMs; }

}  // namespace

void reqTaskBaseline(HttpManager& http, const std::string& apiBase, const BaselineRequest& request,
                     std::function<void(std::int64_t)> ready, std::function<void(const std::wstring&)> refuse) {
  Json::Value body(Json::objectValue);
  body["batchOptionType"] = request.batchOptionType;
  // A default Json::Value is null, so the member is sent as null instead of being left out.
  body["minId"] = Json::Value();
  http.http_post(
      apiBase + "/padmanage/padBatchOption/batchList", jsonToString(body),
      [request, ready, refuse](const Json::Value& reply) {
        const Json::Value& data = jsonMember(reply, "data");
        if (!data.isArray()) {
          kavo::error("{} task baseline response requestId={} result=invalid-data elapsedMs={}", request.logTag,
                      request.requestId, elapsedSince(request.startMs));
          nbase::PostTask(0, [refuse, text = request.unconfirmed] { refuse(text); });
          return;
        }
        // Starts at 0, so ids 7, 0 and 12 give two valid tasks and a baseline of 12.
        std::int64_t baseline = 0;
        int valid = 0;
        for (const Json::Value& task : data) {
          const std::int64_t id = jsonToInt64(jsonMember(task, "id"));
          if (id > 0) {
            ++valid;
            baseline = std::max(baseline, id);
          }
        }
        // An empty list is a good answer and yields 0. A list with entries but no usable id is
        // refused, because a baseline of 0 would let an old task pass for the new one.
        if (!data.empty() && valid == 0) {
          kavo::error("{} task baseline response requestId={} result=no-valid-task-id taskListCount={} elapsedMs={}",
                      request.logTag, request.requestId, data.size(), elapsedSince(request.startMs));
          nbase::PostTask(0, [refuse, text = request.unconfirmed] { refuse(text); });
          return;
        }
        kavo::info("{} task baseline response requestId={} result=ready taskListCount={} validTaskIdCount={} "
                   "baselineTaskIdKnown={} elapsedMs={}",
                   request.logTag, request.requestId, data.size(), valid, baseline > 0, elapsedSince(request.startMs));
        nbase::PostTask(0, [ready, baseline] { ready(baseline); });
      },
      [request, refuse](int code, const std::wstring& message) {
        kavo::error("{} task baseline response requestId={} result=request-failed code={} messageLength={} elapsedMs={}",
                    request.logTag, request.requestId, code, message.size(), elapsedSince(request.startMs));
        // Here the server's own message is passed on, not one of the request's prepared texts.
        nbase::PostTask(0, [refuse, message] { refuse(message); });
      },
      false,
      [request, refuse](int code) {
        kavo::error("{} task baseline response requestId={} result=transport-failed code={} elapsedMs={}",
                    request.logTag, request.requestId, code, elapsedSince(request.startMs));
        nbase::PostTask(0, [refuse, text = request.unreachable] { refuse(text); });
      });
}

}  // namespace batch_tasks
