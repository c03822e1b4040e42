// The batch task list readers and the windowless monitor of batch region changes and exchanges,
// polling the local service's task list.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/global_data.h"
#include "ops/batch_task_list.h"
#include "ops/batch_task_monitor.h"
#include "ops_world.h"

namespace {

using namespace std::chrono_literals;
using ops_test::OpsWorld;

Json::Value parsedJson(const std::string& text) {
  Json::Value value;
  Json::Reader().parse(text, value);
  return value;
}

class TaskMonitor : public OpsWorld {
 protected:
  // Phones 301..304 of config 22 in the session and the service, each with a region prompt.
  void SetUp() override {
    OpsWorld::SetUp();
    for (int id = 301; id <= 304; ++id) {
      addServicePhone(id, "2", 22, "PC" + std::to_string(id));
      addPad(id, "2", 22)->setOperationPrompt(2, "PC" + std::to_string(id));
      // The prompts are tied to these pad codes, and start() hands the same map to the monitor, so
      // the two have to agree.
      padCodes_[id] = "PC" + std::to_string(id);
      ids_.push_back(id);
    }
  }
  // A task of the service over the phones, ending after durationMs on its clock.
  std::int64_t addTask(int type, std::vector<std::int32_t> ids, std::set<std::int32_t> failing, std::int64_t durationMs) {
    // The task list is shared with the service, hence the lock. Start and end are counted on the
    // service's clock, which tests move with tasks().advance and not with advance.
    auto& t = tasks();
    std::lock_guard<std::mutex> guard(t.lock);
    service::BatchTaskSwitches::Task task;
    task.id = t.nextId++;
    task.batchOptionType = type;
    task.configId = 22;
    task.equipmentIds = std::move(ids);
    task.failing = std::move(failing);
    task.createdMs = t.nowMs();
    task.endsMs = task.createdMs + durationMs;
    task.targetDc = "dc-east-1";
    t.tasks.push_back(task);
    return task.id;
  }
  // A taskId of 0 means unknown; the monitor then looks for a task with an id above the baseline
  // and the same devices. Callers may drop the returned state, and polling goes on without it.
  std::shared_ptr<batch_tasks::MonitorState> start(std::int64_t taskId, std::int64_t baseline = 41,
                                                   batch_tasks::MonitorKind kind = batch_tasks::regionChangeKind()) {
    batch_tasks::MonitorStart s;
    s.kind = kind;
    s.http = http_.get();
    s.apiBase = apiBase();
    s.equipmentIds = ids_;
    s.padCodes = padCodes_;
    s.configId = 22;
    s.baselineTaskId = baseline;
    s.taskId = taskId;
    return batch_tasks::startMonitor(std::move(s));
  }
  std::size_t polls() { return requests("/padmanage/padBatchOption/batchList").size(); }
  // The next poll is due: one more request goes out and its reply has been handled.
  void nextPoll(std::chrono::milliseconds delay = 1000ms) {
    // A handled poll ends in one of these three log lines, so a higher total means the reply was
    // processed, not just requested. The total is taken before the clock moves, and the delay has
    // to reach the next due time.
    const std::size_t before = logLines("next poll").size() + logLines("completed status").size() +
                               logLines("stopped reason").size();
    advance(delay);
    ASSERT_TRUE(runUntil([&] {
      return logLines("next poll").size() + logLines("completed status").size() + logLines("stopped reason").size() >
             before;
    }));
  }
  bool prompt(int id) {
    return GlobalData::instance().devices()->findPad(id)->hasOperationPrompt(2, "PC" + std::to_string(id));
  }
  std::vector<std::int32_t> ids_;
  std::map<std::int32_t, std::string> padCodes_;
};

TEST_F(TaskMonitor, NumbersAndTaskIdsReadOnlyWholeValues) {
  // Whole numbers pass as number or text, so 42.0 and " 42" give 42. The rest give 0, such as the
  // fraction 4.2, the trailing letter in "42a", and 18446744073709551615, which does not fit a
  // signed 64-bit value.
  const std::pair<const char*, std::int64_t> numbers[] = {
      {"42", 42}, {"42.0", 42}, {"\"42\"", 42}, {"\" 42\"", 42}, {"\"-3\"", -3}, {"\"42a\"", 0}, {"4.2", 0},
      {"\"\"", 0}, {"null", 0}, {"true", 0}, {"{}", 0}, {"[]", 0}, {"18446744073709551615", 0}};
  for (const auto& [text, expected] : numbers) {
    EXPECT_EQ(batch_tasks::jsonToInt64(parsedJson(std::string("[") + text + "]")[0]), expected) << text;
  }
  // A zero falls through to the next key, so taskId 0 with batchOptionId 77 gives 77, while id 5
  // wins over taskId 9. A bare number or numeric text is taken as the id itself.
  const std::pair<const char*, std::int64_t> taskIds[] = {
      {R"({"taskId":0,"batchOptionId":77})", 77}, {"null", 0}, {R"("77")", 77}, {R"("7a")", 0},
      {R"({"id":"5","taskId":9})", 5}, {R"({"id":-1})", 0}, {"12", 12}};
  for (const auto& [text, expected] : taskIds) {
    EXPECT_EQ(batch_tasks::readBatchTaskId(parsedJson(std::string("[") + text + "]")[0]), expected) << text;
  }
  for (const char* bad : {R"({"equipmentId":0})", R"({"equipmentId":2147483648})", R"({"equipmentId":"x1"})", "5"}) {
    // The odd start value shows that a failed read leaves the output alone. 2147483648 is one
    // above the largest signed 32-bit value.
    std::int32_t id = -7;
    EXPECT_FALSE(batch_tasks::readEquipmentId(parsedJson(std::string("[") + bad + "]")[0], id)) << bad;
    EXPECT_EQ(id, -7);
  }
}

TEST_F(TaskMonitor, ATaskMatchesByIdOrByItsExactDeviceSetAboveTheBaseline) {
  const std::vector<std::int32_t> ids = {1, 2, 3};
  // Tasks 50, 46 and 40 hold exactly the devices 1, 2 and 3, in whatever order and with ids as
  // text or number. 45 has one too many, 44 one too few, 43 repeats 1 in place of 3, and 42 has
  // the invalid id 0.
  const Json::Value list = parsedJson(R"([
    {"id":50,"configId":7,"optionRecords":[{"equipmentId":1},{"equipmentId":2},{"equipmentId":3}]},
    {"id":"46","configId":5,"optionRecords":[{"equipmentId":3},{"equipmentId":"2"},{"equipmentId":1}]},
    {"id":45,"configId":5,"optionRecords":[{"equipmentId":1},{"equipmentId":2},{"equipmentId":3},{"equipmentId":4}]},
    {"id":44,"configId":5,"optionRecords":[{"equipmentId":1},{"equipmentId":2}]},
    {"id":43,"configId":5,"optionRecords":[{"equipmentId":1},{"equipmentId":1},{"equipmentId":2}]},
    {"id":42,"configId":5,"optionRecords":[{"equipmentId":1},{"equipmentId":0},{"equipmentId":2}]},
    {"id":40,"configId":5,"optionRecords":[{"equipmentId":1},{"equipmentId":2},{"equipmentId":3}]}
  ])");
  struct Case {
    const char* name;
    std::int64_t taskId;
    std::int64_t baseline;
    bool matchConfig;
    std::int32_t configId;
    std::int64_t expected;  // 0: none
  };
  // Above baseline 41 both 50 and 46 fit and the smaller wins; asking for config 7 leaves only 50.
  // Baseline 50 leaves nothing, since the id must be greater, not equal.
  const Case cases[] = {
      {"known id whatever its config and devices", 44, 41, true, 99, 44},
      {"smallest exact set above the baseline", 0, 41, false, 0, 46},
      {"config must match for region changes", 0, 41, true, 7, 50},
      {"at or below the baseline never", 0, 50, false, 0, 0},
      {"nothing with that config", 0, 41, true, 8, 0},
  };
  for (const Case& c : cases) {
    batch_tasks::TaskQuery query{c.taskId, c.baseline, c.matchConfig, c.configId, &ids};
    const Json::Value* task = batch_tasks::findTask(list, query);
    EXPECT_EQ(task ? batch_tasks::jsonToInt64((*task)["id"]) : 0, c.expected) << c.name;
  }
  batch_tasks::TaskQuery query{0, 0, false, 0, &ids};
  EXPECT_EQ(batch_tasks::findTask(parsedJson(R"({"id":50})"), query), nullptr);
}

TEST_F(TaskMonitor, CompletionClearsOnlyTheFailedDevicesOnceTheirRecordsAreIn) {
  // The service's clock also runs in real time: spans of ten minutes keep each poll's view of the
  // task the same however slowly the test runs.
  constexpr auto kSpan = 600'000ms;
  // Failure records appear one span after the end, which gives three views: running, ended without
  // records, ended with them. Clearing waits for the third, because before that one device is
  // known to have failed but not which.
  tasks().failureRecordsAfterMs = kSpan.count();
  addTask(1, ids_, {302}, kSpan.count());
  start(0);
  advance(999ms);
  EXPECT_EQ(polls(), 0u);
  nextPoll(1ms);
  EXPECT_TRUE(hasLog("RegionChange task monitor matched pollCount=1 idAfterBaseline=true configMatches=true equipmentSetMatches=true"));
  tasks().advance(kSpan);
  nextPoll();
  EXPECT_EQ(logLines("RegionChange task monitor waiting reason=failure-records-incomplete pollCount=2 failedCount=1 resolvedFailedCount=0").size(), 1u);
  tasks().advance(kSpan);
  nextPoll();
  EXPECT_TRUE(hasLog("RegionChange task monitor completed status=3 equipmentCount=4 failedCount=1 clearedPromptCount=1"));
  EXPECT_FALSE(prompt(302));
  EXPECT_TRUE(prompt(301) && prompt(303) && prompt(304));
  EXPECT_EQ(promptEvents(), (std::vector<std::vector<int>>{{302}}));
  advance(5000ms);
  EXPECT_EQ(polls(), 3u);
}

TEST_F(TaskMonitor, PollsSlowDownAfterTheThirtiethAndLogEveryTenth) {
  tasks().listedAfterMs = 1'000'000'000;
  start(0);
  // The delay is chosen after a poll is counted: poll 29 still gives 1000 ms and poll 30 gives
  // 5000 ms, so the thirty-first is the first to come late.
  for (int poll = 1; poll <= 31; ++poll) nextPoll(poll <= 30 ? 1000ms : 5000ms);
  EXPECT_TRUE(hasLog("task monitor next poll pollCount=29 delayMs=1000"));
  EXPECT_TRUE(hasLog("task monitor next poll pollCount=30 delayMs=5000"));
  std::vector<std::string> waiting;
  for (const auto& line : logLines("RegionChange task monitor waiting reason=task-not-found")) waiting.push_back(line);
  // The line is written at polls 1, 10, 20 and 30, hence four lines for 31 polls.
  ASSERT_EQ(waiting.size(), 4u);
  EXPECT_EQ(waiting[0], "RegionChange task monitor waiting reason=task-not-found pollCount=1 taskIdKnown=false taskListCount=1");
  EXPECT_NE(waiting[3].find("pollCount=30 "), std::string::npos);
  advance(4999ms);
  EXPECT_EQ(polls(), 31u);
}

TEST_F(TaskMonitor, AKnownTaskIsFollowedAndARefreshThatTookEveryPromptStopsIt) {
  // The device set differs from the monitor's, so the task is followed by its known id and no
  // match is logged.
  const std::int64_t id = addTask(1, {301, 399}, {}, 100'000);
  start(id);
  nextPoll();
  EXPECT_FALSE(hasLog("matched"));
  for (int pad = 301; pad <= 304; ++pad) {
    // A pad code other than the one stored with the prompt takes the prompt away. With none left
    // the monitor stops before asking again, so the count stays at one poll.
    GlobalData::instance().devices()->findPad(pad)->takeOperationPrompt("NEW" + std::to_string(pad));
  }
  advance(1000ms);
  EXPECT_TRUE(runUntil([&] { return hasLog("RegionChange task monitor stopped reason=no-pending-prompt pollCount=1 taskIdKnown=true"); }));
  EXPECT_EQ(polls(), 1u);
}

TEST_F(TaskMonitor, ALostSubmitIsGivenUpWhenNoTaskIsListedWithinThirtyPolls) {
  // Batch exchanges use prompt 1, so the region prompts set up for each phone are cleared and
  // replaced before the monitor starts.
  for (int id = 301; id <= 304; ++id) GlobalData::instance().devices()->findPad(id)->clearOperationPrompt(2, padCodes_[id]);
  for (int id = 301; id <= 304; ++id) GlobalData::instance().devices()->findPad(id)->setOperationPrompt(1, padCodes_[id]);
  int given = 0;
  batch_tasks::MonitorStart s;
  s.kind = batch_tasks::batchExchangeKind();
  s.http = http_.get();
  s.apiBase = apiBase();
  s.equipmentIds = ids_;
  s.padCodes = padCodes_;
  s.baselineTaskId = 41;
  // No task is added here, so none can be matched. After thirty polls the monitor clears the
  // prompts and runs the callback once.
  s.unconfirmed = true;
  s.onUnconfirmed = [&] { ++given; };
  batch_tasks::startMonitor(std::move(s));
  for (int poll = 1; poll <= 30; ++poll) nextPoll();
  EXPECT_TRUE(runUntil([&] { return given == 1; }));
  EXPECT_TRUE(hasLog("BatchExchange task monitor stopped reason=task-not-confirmed pollCount=30 clearedPromptCount=4"));
  EXPECT_EQ(GlobalData::instance().devices()->findPad(301)->operationPrompt(), 0);
  EXPECT_EQ(promptEvents().size(), 1u);
  advance(5000ms);
  EXPECT_EQ(polls(), 30u);
}

TEST_F(TaskMonitor, PollingEndsAfterTwoHoursWithOnePromptEvent) {
  tasks().listedAfterMs = 1'000'000'000;
  start(0);
  nextPoll();
  // The next poll is scheduled after the last reply is handled, so a jump of two hours brings one
  // more poll rather than thousands, and that one meets the limit.
  advance(std::chrono::hours(2));
  ASSERT_TRUE(runUntil([&] { return hasLog("RegionChange task monitor stopped reason=poll-limit pollCount=2"); }));
  EXPECT_TRUE(runUntil([&] { return !promptEvents().empty(); }));
  EXPECT_EQ(promptEvents(), (std::vector<std::vector<int>>{{301, 302, 303, 304}}));
  EXPECT_FALSE(prompt(301));
  advance(10000ms);
  EXPECT_EQ(polls(), 2u);
}

}  // namespace
