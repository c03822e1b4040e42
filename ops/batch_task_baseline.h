#pragma once
// The baseline of a batch submit: the newest task of its kind that the server's batch task list
// already holds, so that the task the submit creates is told apart from the older ones. The list
// is read on the request's worker; the outcome reaches the UI thread.
#include <cstdint>
#include <functional>
#include <string>

class HttpManager;

namespace batch_tasks {

struct BaselineRequest {
  int batchOptionType = 0;      // the kind of batch operation: 1 region change, 2 exchange
  std::string logTag;           // names the operation in the log
  std::string requestId;
  std::int64_t startMs = 0;     // when the operation asked, for the elapsed time in the log
  std::wstring unconfirmed;     // the refusal when the list is not one to count on
  std::wstring unreachable;     // the refusal when the request got no answer
};

// Asks for the list; ready gets the largest task id above 0 (0 for an empty list), refuse the
// text of a refusal: a list that is no array or whose tasks all lack an id, the server's failure
// or no answer. Both run on the UI thread.
void reqTaskBaseline(HttpManager& http, const std::string& apiBase, const BaselineRequest& request,
                     std::function<void(std::int64_t)> ready, std::function<void(const std::wstring&)> refuse);

}  // namespace batch_tasks
