#pragma once
// The batch tasks of the zone-change and exchange routes and what tests switch on them beyond
// the route switches (a refused submit, a cut reply, a malformed body): a task listed late, its
// failure records late, ids as text or invalid, a device listed twice; which devices fail; the
// service clock the tasks end on. A ServiceContext store; thread-safe.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace service {

class BatchTaskSwitches {
 public:
  struct Task {
    std::int64_t id = 0;
    int batchOptionType = 0;  // 1 region change, 2 exchange
    std::int32_t configId = 0;
    std::vector<std::int32_t> equipmentIds;
    std::set<std::int32_t> failing;
    std::int64_t createdMs = 0;
    std::int64_t endsMs = 0;
    bool settled = false;  // the phones have their new pad codes
    std::string targetDc;  // region change only
  };

  // Switches, read by the routes under the lock.
  std::int64_t taskDurationMs = 2000;   // from the submit to its end on the service clock
  std::int64_t listedAfterMs = 0;       // a task shows in the list only this long after its submit
  std::int64_t failureRecordsAfterMs = 0;  // an ended task marks its failures only this late
  bool idsAsText = false;
  bool allIdsInvalid = false;
  bool duplicateDevice = false;  // records repeat the first device in place of the last
  std::set<std::int32_t> failingIds;   // fail in the task
  std::set<std::int32_t> rejectedIds;  // refused at once (failedPads of the submit)
  // How the submit names its task: "id", "taskId", "batchOptionId", "plain" (data is the id),
  // "" (not at all).
  std::string taskIdKey = "id";
  bool taskIdAsText = false;

  std::mutex lock;
  std::vector<Task> tasks;  // old tasks first
  std::int64_t nextId = 42;

  BatchTaskSwitches() {
    // Tasks of other devices that ended before any test began.
    tasks.push_back(Task{40, 1, 21, {999}, {}, 0, 0, true, ""});
    tasks.push_back(Task{41, 2, 0, {999}, {}, 0, 0, true, ""});
  }

  std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
               .count() +
           offsetMs_;
  }
  // Moves the service clock on.
  void advance(std::chrono::milliseconds delta) {
    std::lock_guard<std::mutex> guard(lock);
    offsetMs_ += delta.count();
  }

 private:
  std::int64_t offsetMs_ = 0;
};

}  // namespace service
