#pragma once
// Scheduled-reboot tasks and task devices as the windows hold them, read from the replies of
// the timed-task controller, and the texts and request bodies derived from them. Pure data:
// any thread.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace reboot {

inline constexpr int kActionReboot = 101;
inline constexpr int kScheduleDaily = 2;
inline constexpr int kScheduleWeekly = 3;
inline constexpr int kPageSize = 20;
// The single read of a task's whole device set.
inline constexpr int kFullReadPageSize = 10000;
// The repeat texts of Monday to Sunday.
inline constexpr const wchar_t* kWeekdayNames[] = {L"每周一", L"每周二", L"每周三", L"每周四", L"每周五", L"每周六", L"每周日"};

}  // namespace reboot

struct ScheduledRebootTask {
  std::int32_t taskId = 0;
  std::wstring taskName;
  std::int32_t actionType = 0;
  std::int32_t scheduleType = 0;
  std::wstring scheduleRule = L"{}";  // the rule's JSON text as received
  std::wstring nextFireTime;
  bool enabled = false;
  std::int32_t targetCount = 0;
  std::wstring startTime;
  std::wstring remark;
  std::wstring timeText;
  std::wstring repeatText;
};

struct ScheduledRebootTarget {
  std::int32_t equipmentId = 0;
  std::wstring padCode;
  std::int32_t supplierType = 0;
  std::int32_t status = 0;
  std::wstring displayName;
};

// The display texts of a rule: time of day and repeat.
struct ScheduleTexts {
  std::wstring timeText;
  std::wstring repeatText;
};
ScheduleTexts formatSchedule(int scheduleType, const std::wstring& scheduleRule);

// A task or a device of a reply; nothing when the record has no integer id (logged).
std::optional<ScheduledRebootTask> parseScheduledRebootTask(const Json::Value& record);
std::optional<ScheduledRebootTarget> parseScheduledRebootTarget(const Json::Value& record);

// One page of a list reply. usable is false when the reply had no data.records array (the
// page then only ends the loading); total is data.total when it was an integer.
template <typename Record>
struct ScheduledRebootPage {
  bool usable = false;
  std::optional<int> total;
  std::vector<Record> records;
};
ScheduledRebootPage<ScheduledRebootTask> parseTaskPage(const Json::Value& reply);
ScheduledRebootPage<ScheduledRebootTarget> parseTargetPage(const Json::Value& reply);

// The equipment-id filter of a search text, read as wcstol reads it (leading blanks and a sign,
// digits up to the first other character); nothing when the text does not start with a number
// or the number is outside int32.
std::optional<std::int32_t> searchNumber(const std::wstring& text);

// The strict read of a task's whole device set: true only for a reply with code 0 or 200 whose
// records are all of its total, each with an integer equipmentId of at least 1.
bool parseTargetIdsPage(const Json::Value& reply, std::set<std::int32_t>& outIds);

// A reply code that confirms a change: an integer 0 or 200 (the HTTP layer also passes 1026).
bool isConfirmedCode(const Json::Value& reply);

// The task's update body without targets; nothing when its rule is not a non-empty object.
std::optional<Json::Value> taskUpdateBody(const ScheduledRebootTask& task);
// The devices window's copy of the body: also nothing unless both types are at least 1.
std::string deviceFormUpdateBody(const ScheduledRebootTask& task);
// Sets the body's targets to one {equipmentId} per id, ascending.
void setBodyTargets(Json::Value& body, const std::set<std::int32_t>& ids);
