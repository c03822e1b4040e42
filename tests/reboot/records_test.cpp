// Task and device records read from the controller's replies, and the texts derived from them.
#include <gtest/gtest.h>

#include <json/json.h>

#include "core/json_utils.h"
#include "reboot/scheduled_reboot_records.h"
#include "reboot/scheduled_reboot_service.h"
#include "reboot_fixture.h"

namespace {

// A text that does not parse fails the test but does not stop it.
Json::Value recordsJson(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(parseJsonString(text, value)) << text;
  return value;
}

// Type 2 is daily and type 3 goes by weekDays. Seven different days in any order become the daily
// text, but [1,1,2,3,4,5,6] has seven entries and only six days, so it is spelled out with Monday
// twice. The texts keep the rule's order, so [3,1] starts with Wednesday, and numbers outside 1 to
// 7 are dropped, so [0,8] leaves the bare weekly text. An unknown type still shows its time.
TEST(ScheduledRebootRecords, ScheduleTextsFromTypeAndRule) {
  const struct {
    int type;
    std::wstring rule;
    std::wstring time;
    std::wstring repeat;
  } cases[] = {
      {2, L"{}", L"--:--:--", L"每天"},
      {2, LR"({"time":"03:00:00"})", L"03:00:00", L"每天"},
      {3, LR"({"time":"07:05:00","weekDays":[7,3,1,2,6,5,4]})", L"07:05:00", L"每天"},
      {3, LR"({"time":"07:05:00","weekDays":[1,1,2,3,4,5,6]})", L"07:05:00",
       L"每周一、每周一、每周二、每周三、每周四、每周五、每周六"},
      {3, LR"({"time":"07:05:00","weekDays":[3,1]})", L"07:05:00", L"每周三、每周一"},
      {3, LR"({"time":"07:05:00","weekDays":[0,8]})", L"07:05:00", L"每周"},
      {3, LR"({"time":"07:05:00"})", L"07:05:00", L"每周"},
      {3, LR"({"time":"07:05:00","weekDays":[]})", L"07:05:00", L"每周"},
      {2, L"not json", L"--:--:--", L"未知"},
      {5, LR"({"time":"01:00:00"})", L"01:00:00", L"未知类型"},
  };
  for (const auto& c : cases) {
    const ScheduleTexts texts = formatSchedule(c.type, c.rule);
    EXPECT_EQ(texts.timeText, c.time) << ui::WideToUtf8(c.rule);
    EXPECT_EQ(texts.repeatText, c.repeat) << ui::WideToUtf8(c.rule);
  }
}

// These rules are valid JSON with members of the wrong kind, which is a different outcome from
// text that is not JSON at all.
TEST(ScheduledRebootRecords, UnreadableRuleMembersFailTheRuleWithTheirLogLine) {
  const struct {
    int type;
    std::wstring rule;
  } cases[] = {
      {2, LR"({"time":{"h":7}})"},
      {3, LR"({"time":"07:05:00","weekDays":["1"]})"},
      {2, LR"([1,2])"},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so a line logged by an earlier one cannot satisfy the check.
    reboot_test::LogCapture log;
    const ScheduleTexts texts = formatSchedule(c.type, c.rule);
    // One bad member fails the whole rule: the second case has a good time, yet shows the dashes.
    EXPECT_EQ(texts.timeText, L"--:--:--") << ui::WideToUtf8(c.rule);
    EXPECT_EQ(texts.repeatText, L"解析失败") << ui::WideToUtf8(c.rule);
    EXPECT_TRUE(log.has("解析scheduleRule失败: ")) << ui::WideToUtf8(c.rule);
  }
}

// A normal scheduleRule is JSON held in a string, hence the escaped quotes. The record with no
// taskId and the one with the text "8" are dropped, while wrong types in other members only fall
// back to defaults.
TEST(ScheduledRebootRecords, TaskPageSkipsRecordsWithoutAnIntegerTaskIdAndReadsWhatIsMistyped) {
  reboot_test::LogCapture log;
  const auto page = parseTaskPage(recordsJson(R"({"code":200,"data":{"total":4,"records":[
      {"taskId":7,"taskName":"夜间","actionType":101,"scheduleType":3,
       "scheduleRule":"{\"time\":\"07:05:00\",\"weekDays\":[1,3]}","nextFireTime":"2026-12-16 07:05:00",
       "enabled":1,"targetCount":3,"startTime":"2026-12-14 00:00:00","remark":"r"},
      {"taskName":"无编号"},
      {"taskId":"8"},
      {"taskId":9,"scheduleType":2,"enabled":true,"targetCount":"3","scheduleRule":{"time":"01:00:00"}}]}})"));
  ASSERT_TRUE(page.usable);
  // The total is the reply's own number, not the count of records kept, which is 2.
  EXPECT_EQ(page.total, 4);
  ASSERT_EQ(page.records.size(), 2u);
  const ScheduledRebootTask& first = page.records[0];
  EXPECT_EQ(first.taskId, 7);
  EXPECT_EQ(first.taskName, L"夜间");
  EXPECT_EQ(first.timeText, L"07:05:00");
  EXPECT_EQ(first.repeatText, L"每周一、每周三");
  EXPECT_TRUE(first.enabled);
  EXPECT_EQ(first.targetCount, 3);
  EXPECT_EQ(first.nextFireTime, L"2026-12-16 07:05:00");
  const ScheduledRebootTask& second = page.records[1];
  EXPECT_EQ(second.taskId, 9);
  EXPECT_FALSE(second.enabled);  // a JSON boolean is not 1
  EXPECT_EQ(second.targetCount, 0);
  EXPECT_EQ(second.scheduleRule, L"{}");  // a rule that is not text
  EXPECT_EQ(second.timeText, L"--:--:--");
  // The replaced rule is empty, but type 2 alone is enough for the daily text.
  EXPECT_EQ(second.repeatText, L"每天");
  EXPECT_TRUE(log.has("警告：任务记录缺少有效的 taskId"));
}

// The log line depends on how far the reply can be read: a missing or mistyped data, or no records
// in it, is a format error, while records that exist but are an object get their own line.
TEST(ScheduledRebootRecords, PagesWithoutARecordsArrayAreNotUsable) {
  const struct {
    const char* reply;
    const char* line;
  } cases[] = {
      {R"({"code":200})", "获取定时任务列表失败：响应数据格式错误"},
      {R"({"code":200,"data":"x"})", "获取定时任务列表失败：响应数据格式错误"},
      {R"({"code":200,"data":{"total":3}})", "获取定时任务列表失败：响应数据格式错误"},
      {R"({"code":200,"data":{"records":{},"total":3}})", "获取定时任务列表失败：records不是数组"},
  };
  for (const auto& c : cases) {
    reboot_test::LogCapture log;
    EXPECT_FALSE(parseTaskPage(recordsJson(c.reply)).usable) << c.reply;
    EXPECT_TRUE(log.has(c.line)) << c.reply;
  }
}

// An empty padName counts as missing, so device 11 shows its code; device 12 has neither and is
// named from its id. The text id "13" drops its record, which leaves three of four.
TEST(ScheduledRebootRecords, DeviceNamesFallBackToPadCodeThenTheId) {
  reboot_test::LogCapture log;
  const auto page = parseTargetPage(recordsJson(R"({"code":200,"data":{"total":4,"records":[
      {"equipmentId":10,"padName":"直播间","padCode":"VE10","supplierType":2,"status":1},
      {"equipmentId":11,"padName":"","padCode":"VE11"},
      {"equipmentId":12},
      {"equipmentId":"13","padName":"文本编号"}]}})"));
  ASSERT_EQ(page.records.size(), 3u);
  EXPECT_EQ(page.records[0].displayName, L"直播间");
  EXPECT_EQ(page.records[0].supplierType, 2);
  EXPECT_EQ(page.records[1].displayName, L"VE11");
  EXPECT_EQ(page.records[2].displayName, L"设备12");
  EXPECT_TRUE(log.has("警告：设备记录缺少有效的 equipmentId"));
}

// Leading spaces and a sign are accepted, and reading stops at the first character that is not a
// digit, so "12ab" gives 12 and "a12" nothing. 2147483647 is the largest value an int32 holds; a
// longer number gives no result instead of a clipped one.
TEST(ScheduledRebootRecords, SearchNumberReadsTheLeadingDecimalNumber) {
  const struct {
    std::wstring text;
    std::optional<std::int32_t> number;
  } cases[] = {
      {L"12ab", 12}, {L"  201", 201}, {L"+7", 7}, {L"-3", -3},          {L"a12", std::nullopt},
      {L"", std::nullopt}, {L"99999999999", std::nullopt}, {L"2147483647", 2147483647}, {L"-", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(searchNumber(c.text), c.number) << ui::WideToUtf8(c.text);
  EXPECT_EQ(taskListBody(2, L"12ab")["equipmentId"].asInt(), 12);
  // Text without a usable number leaves the filter out of the request altogether, rather than
  // sending 0.
  EXPECT_FALSE(taskListBody(1, L"a12").isMember("equipmentId"));
  EXPECT_FALSE(targetPageBody(5, 1, L"99999999999").isMember("equipmentId"));
  // jsoncpp keeps object members sorted by name, so comparing styled strings does not depend on
  // the order they were written in.
  EXPECT_EQ(targetPageBody(5, 3, L"").toStyledString(), recordsJson(R"({"taskId":5,"pageNo":3,"pageSize":20})").toStyledString());
}

TEST(ScheduledRebootRecords, UpdateBodyNeedsANonEmptyRuleObject) {
  ScheduledRebootTask task;
  task.taskId = 4;
  task.taskName = L"定时重启任务";
  task.actionType = 101;
  task.scheduleType = 3;
  task.scheduleRule = LR"({"time":"07:05:00","weekDays":[1,3]})";
  task.startTime = L"2026-12-14 00:00:00";
  task.remark = L"客户端创建的定时重启任务";
  task.enabled = true;
  // Set here to show that nextFireTime and targetCount stay out of the update body; enabled goes
  // out as the number 1.
  task.nextFireTime = L"2026-12-16 07:05:00";
  task.targetCount = 2;
  auto body = taskUpdateBody(task);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->toStyledString(), recordsJson(R"({"taskId":4,"taskName":"定时重启任务","actionType":101,
      "scheduleType":3,"scheduleRule":{"time":"07:05:00","weekDays":[1,3]},"startTime":"2026-12-14 00:00:00",
      "remark":"客户端创建的定时重启任务","enabled":1})").toStyledString());
  // The devices come out in ascending id order, so {9, 3} is written as 3, then 9.
  setBodyTargets(*body, {9, 3});
  EXPECT_EQ(jsonToString((*body)["targets"]), "[{\"equipmentId\":3},{\"equipmentId\":9}]\n");
  EXPECT_FALSE(deviceFormUpdateBody(task).empty());

  // An empty object, text that is not JSON and an array are each refused: taskUpdateBody gives an
  // empty optional, deviceFormUpdateBody an empty value.
  for (const wchar_t* rule : {L"{}", L"not json", L"[1]"}) {
    task.scheduleRule = rule;
    EXPECT_FALSE(taskUpdateBody(task)) << ui::WideToUtf8(rule);
    EXPECT_TRUE(deviceFormUpdateBody(task).empty());
  }
  // A weekly rule without weekDays still counts as non-empty. With actionType 0 the two builders
  // part: the plain update is built, the device form's is not.
  task.scheduleRule = LR"({"time":"07:05:00"})";
  task.actionType = 0;
  EXPECT_TRUE(taskUpdateBody(task));
  EXPECT_TRUE(deviceFormUpdateBody(task).empty());
}

}  // namespace
