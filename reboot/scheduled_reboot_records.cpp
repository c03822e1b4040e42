/*
 * Translates between the server's JSON and the records of timed reboots: replies become pages of
 * tasks or devices, and a task becomes an update body again. Page parsing is lenient, dropping a
 * record without a usable id and giving missing numbers a default, while parseTargetIdsPage
 * refuses the whole page over one bad id. For an update, taskUpdateBody comes first and
 * setBodyTargets then adds the devices, since the body starts without targets.
 */
#include "reboot/scheduled_reboot_records.h"

#include <cerrno>
#include <climits>
#include <cwchar>
#include <cwctype>

#include <json/json.h>

#include "core/json_utils.h"
#include "core/log.h"
#include "core/text_encoding.h"

namespace {

// Holds only for JSON integers that fit an int, so asInt cannot fail afterwards. The type test is
// needed because isInt also accepts a real such as 3.0; 3000000000 is turned down by isInt itself.
bool isIntegerValue(const Json::Value& v) {
  return (v.type() == Json::intValue || v.type() == Json::uintValue) && v.isInt();
}

// A missing key, a wrong type and a number out of range look alike to the caller: no value.
std::optional<std::int32_t> integerMember(const Json::Value& object, const char* key) {
  if (!object.isObject() || !object.isMember(key)) return std::nullopt;
  const Json::Value& v = object[key];
  if (!isIntegerValue(v)) return std::nullopt;
  return v.asInt();
}

std::wstring wideString(const Json::Value& object, const char* key) { return utils::utf8ToWide(jsonString(object, key)); }


// A rule member that cannot stand for text or a number makes the whole rule unreadable.
struct RuleUnreadable {
  // Goes to the log only; the user sees the fixed texts of formatSchedule.
  std::string reason;
};

// A missing time gives dashes, text passes through unchanged, and a number or bool is turned into
// text. A member that is present but null, an array or an object throws.
std::wstring ruleTime(const Json::Value& rule) {
  if (!rule.isMember("time")) return L"--:--:--";
  const Json::Value& time = rule["time"];
  if (time.isString()) return utils::utf8ToWide(time.asString());
  if (time.isNumeric() || time.isBool()) return utils::utf8ToWide(time.asString());
  throw RuleUnreadable{"time is neither text nor a number"};
}

// One entry that is not a number makes the whole rule unreadable, while a number outside 1 to 7 is
// just skipped. The order of the reply is kept, so [3, 1, 9] gives the names of 3 and 1.
std::wstring weeklyText(const Json::Value& rule) {
  if (!rule.isMember("weekDays") || !rule["weekDays"].isArray()) return L"每周";
  const Json::Value& days = rule["weekDays"];
  std::vector<int> values;
  for (const auto& day : days) {
    if (!day.isNumeric()) throw RuleUnreadable{"a weekday is not a number"};
    values.push_back(day.asInt());
  }
  // Seven entries alone do not prove a full week: [1, 1, 2, 3, 4, 5, 6] lacks day 7, so the
  // distinct values are compared.
  if (values.size() == 7) {
    std::set<int> distinct(values.begin(), values.end());
    if (distinct == std::set<int>{1, 2, 3, 4, 5, 6, 7}) return L"每天";
  }
  std::wstring text;
  for (int value : values) {
    if (value < 1 || value > 7) continue;
    if (!text.empty()) text += L"、";
    text += reboot::kWeekdayNames[value - 1];
  }
  return text.empty() ? L"每周" : text;
}

// usable tells an empty page from a broken reply, as it is set only once records has proved to be
// an array. total may be filled in on a page that is not usable.
template <typename Record, typename Parse>
ScheduledRebootPage<Record> parsePage(const Json::Value& reply, const char* formatError, const char* notArray,
                                      Parse parse) {
  ScheduledRebootPage<Record> page;
  const Json::Value& data = jsonMember(reply, "data");
  if (!data.isObject() || !data.isMember("records")) {
    kavo::info("{}", formatError);
    return page;
  }
  if (data.isMember("total") && isIntegerValue(data["total"])) page.total = data["total"].asInt();
  if (!data["records"].isArray()) {
    kavo::info("{}", notArray);
    return page;
  }
  page.usable = true;
  for (const auto& element : data["records"]) {
    // A rejected record does not fail the page, so records can hold fewer entries than the server
    // sent.
    if (auto record = parse(element)) page.records.push_back(std::move(*record));
  }
  return page;
}

}  // namespace

// Text that is not JSON gives 未知; JSON that is no object, or has an unreadable member, gives 解析失败;
// an unknown type keeps its time and gives 未知类型. RuleUnreadable is caught here, and half-built
// texts are dropped with it.
ScheduleTexts formatSchedule(int scheduleType, const std::wstring& scheduleRule) {
  Json::Value rule;
  if (!parseJsonString(utils::wideToUtf8(scheduleRule), rule)) return {L"--:--:--", L"未知"};
  try {
    if (!rule.isObject()) throw RuleUnreadable{"the rule is not an object"};
    ScheduleTexts texts;
    texts.timeText = ruleTime(rule);
    if (scheduleType == reboot::kScheduleDaily) texts.repeatText = L"每天";
    else if (scheduleType == reboot::kScheduleWeekly) texts.repeatText = weeklyText(rule);
    else texts.repeatText = L"未知类型";
    return texts;
  } catch (const RuleUnreadable& e) {
    kavo::error("解析scheduleRule失败: {}", e.reason);
    return {L"--:--:--", L"解析失败"};
  }
}

// Only taskId is required. Other missing integers become 0, and the task counts as enabled only
// for the integer 1, so a JSON true reads as disabled.
std::optional<ScheduledRebootTask> parseScheduledRebootTask(const Json::Value& record) {
  auto taskId = integerMember(record, "taskId");
  if (!taskId) {
    kavo::info("警告：任务记录缺少有效的 taskId");
    return std::nullopt;
  }
  ScheduledRebootTask task;
  task.taskId = *taskId;
  task.taskName = wideString(record, "taskName");
  task.actionType = integerMember(record, "actionType").value_or(0);
  task.scheduleType = integerMember(record, "scheduleType").value_or(0);
  // Only a rule sent as text is kept; formatSchedule and taskUpdateBody parse that text again.
  if (jsonMember(record, "scheduleRule").isString()) task.scheduleRule = wideString(record, "scheduleRule");
  task.nextFireTime = wideString(record, "nextFireTime");
  task.enabled = integerMember(record, "enabled").value_or(0) == 1;
  task.targetCount = integerMember(record, "targetCount").value_or(0);
  task.startTime = wideString(record, "startTime");
  task.remark = wideString(record, "remark");
  ScheduleTexts texts = formatSchedule(task.scheduleType, task.scheduleRule);
  task.timeText = std::move(texts.timeText);
  task.repeatText = std::move(texts.repeatText);
  return task;
}

// Only equipmentId is required. The shown name falls back from padName to padCode to the id, so id
// 42 with neither is shown as 设备42.
std::optional<ScheduledRebootTarget> parseScheduledRebootTarget(const Json::Value& record) {
  auto equipmentId = integerMember(record, "equipmentId");
  if (!equipmentId) {
    kavo::info("警告：设备记录缺少有效的 equipmentId");
    return std::nullopt;
  }
  ScheduledRebootTarget target;
  target.equipmentId = *equipmentId;
  target.padCode = wideString(record, "padCode");
  target.supplierType = integerMember(record, "supplierType").value_or(0);
  target.status = integerMember(record, "status").value_or(0);
  const std::wstring padName = wideString(record, "padName");
  if (!padName.empty()) target.displayName = padName;
  else if (!target.padCode.empty()) target.displayName = target.padCode;
  else target.displayName = L"设备" + std::to_wstring(target.equipmentId);
  return target;
}

ScheduledRebootPage<ScheduledRebootTask> parseTaskPage(const Json::Value& reply) {
  return parsePage<ScheduledRebootTask>(reply, "获取定时任务列表失败：响应数据格式错误", "获取定时任务列表失败：records不是数组",
                                        parseScheduledRebootTask);
}

ScheduledRebootPage<ScheduledRebootTarget> parseTargetPage(const Json::Value& reply) {
  return parsePage<ScheduledRebootTarget>(reply, "获取设备列表失败：响应数据格式错误", "获取设备列表失败：records不是数组",
                                          parseScheduledRebootTarget);
}

// Reads a leading number and ignores what follows it: " 42abc" gives 42. The check for a digit
// comes first because wcstoll returns 0 for text without a number, which would look like a search
// for 0.
std::optional<std::int32_t> searchNumber(const std::wstring& text) {
  std::size_t i = 0;
  while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
  std::size_t digits = i;
  if (digits < text.size() && (text[digits] == L'+' || text[digits] == L'-')) ++digits;
  if (digits >= text.size() || !std::iswdigit(static_cast<wint_t>(text[digits]))) return std::nullopt;
  // wcstoll sets errno on overflow but does not clear it, so an old ERANGE would reject a good
  // number.
  errno = 0;
  wchar_t* end = nullptr;
  const long long value = std::wcstoll(text.c_str() + i, &end, 10);
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// The code must be an integer; a reply with "200" as text is not confirmed.
bool isConfirmedCode(const Json::Value& reply) {
  if (!reply.isObject() || !reply.isMember("code") || !isIntegerValue(reply["code"])) return false;
  const int code = reply["code"].asInt();
  return code == 0 || code == 200;
}

// Accepts only a page that holds the complete set: total 3 with 2 records fails, total 0 with none
// succeeds. outIds may be partly filled when a bad id is met, so it counts only if the result is
// true.
bool parseTargetIdsPage(const Json::Value& reply, std::set<std::int32_t>& outIds) {
  if (!isConfirmedCode(reply) || !reply["data"].isObject()) return false;
  const Json::Value& data = reply["data"];
  if (!data["records"].isArray() || !data.isMember("total") || !isIntegerValue(data["total"])) return false;
  const int total = data["total"].asInt();
  // The negative case is tested first, since the cast would turn it into a huge unsigned number.
  if (total < 0 || static_cast<Json::ArrayIndex>(total) != data["records"].size()) return false;
  outIds.clear();
  for (const auto& element : data["records"]) {
    auto id = integerMember(element, "equipmentId");
    if (!id || *id < 1) return false;
    outIds.insert(*id);
  }
  return true;
}

// Gives no body unless the rule is a JSON object with at least one member. The rule goes out as a
// nested object, although the task keeps it as text.
std::optional<Json::Value> taskUpdateBody(const ScheduledRebootTask& task) {
  Json::Value rule;
  if (!parseJsonString(utils::wideToUtf8(task.scheduleRule), rule) || !rule.isObject() || rule.empty()) return std::nullopt;
  Json::Value body(Json::objectValue);
  body["taskId"] = task.taskId;
  body["taskName"] = utils::wideToUtf8(task.taskName);
  body["actionType"] = task.actionType;
  body["scheduleType"] = task.scheduleType;
  body["scheduleRule"] = rule;
  body["startTime"] = utils::wideToUtf8(task.startTime);
  body["remark"] = utils::wideToUtf8(task.remark);
  body["enabled"] = task.enabled ? 1 : 0;
  return body;
}

// A type missing from the reply was stored as 0, so this test keeps it from being sent back as a
// real value; the result is then empty.
std::string deviceFormUpdateBody(const ScheduledRebootTask& task) {
  if (task.actionType < 1 || task.scheduleType < 1) return {};
  auto body = taskUpdateBody(task);
  return body ? jsonToString(*body) : std::string();
}

// Replaces the whole target list. Ids {5, 9} become two objects in ascending order, and an empty
// set gives an empty array, not null.
void setBodyTargets(Json::Value& body, const std::set<std::int32_t>& ids) {
  Json::Value targets(Json::arrayValue);
  for (std::int32_t id : ids) {
    Json::Value target(Json::objectValue);
    target["equipmentId"] = id;
    targets.append(target);
  }
  body["targets"] = targets;
}
