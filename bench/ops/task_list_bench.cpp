// One poll of a batch task monitor: a task list of 200 tasks of 450 device records each,
// parsed and searched for the task whose devices equal a monitored set of 450, against parsing
// the same bytes with bare jsoncpp.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/json_utils.h"
#include "ops/batch_task_list.h"

namespace {

constexpr int kTasks = 200;
constexpr int kRecords = 450;

// Every task has 450 devices; only the last has exactly the monitored ones, the others are
// shifted by their index so each is a near miss of the same size.
std::string taskListReply() {
  Json::Value data(Json::arrayValue);
  for (int t = 0; t < kTasks; ++t) {
    Json::Value task(Json::objectValue);
    task["id"] = 1000 + t;
    task["configId"] = 22;
    task["batchOptionStatus"] = 2;
    task["failedCount"] = 1;
    Json::Value records(Json::arrayValue);
    const int shift = t == kTasks - 1 ? 0 : t + 1;
    for (int r = 0; r < kRecords; ++r) {
      Json::Value record(Json::objectValue);
      record["equipmentId"] = 100000 + r + shift;
      record["optionResult"] = r == 7 ? 2 : 1;
      records.append(record);
    }
    task["optionRecords"] = records;
    data.append(task);
  }
  Json::Value reply(Json::objectValue);
  reply["code"] = 200;
  reply["msg"] = "success";
  reply["data"] = data;
  return jsonToString(reply);
}

const std::string& replyBytes() {
  static const std::string bytes = taskListReply();
  return bytes;
}

void BM_TaskListBareParse(benchmark::State& state) {
  for (auto _ : state) {
    Json::Value reply;
    benchmark::DoNotOptimize(parseJsonString(replyBytes(), reply));
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * replyBytes().size());
}
BENCHMARK(BM_TaskListBareParse)->Unit(benchmark::kMillisecond);

void BM_TaskListParseAndMatch(benchmark::State& state) {
  std::vector<std::int32_t> monitored;
  for (int r = 0; r < kRecords; ++r) monitored.push_back(100000 + r);
  for (auto _ : state) {
    Json::Value reply;
    parseJsonString(replyBytes(), reply);
    batch_tasks::TaskQuery query{0, 999, true, 22, &monitored};
    const Json::Value* task = batch_tasks::findTask(jsonMember(reply, "data"), query);
    if (!task) state.SkipWithError("no task matched");
    benchmark::DoNotOptimize(batch_tasks::failedEquipmentIds(*task));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * replyBytes().size());
}
BENCHMARK(BM_TaskListParseAndMatch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
