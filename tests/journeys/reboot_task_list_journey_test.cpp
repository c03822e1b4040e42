// The scheduled-reboot task list under load a person can put on it: failure boxes and the
// devices window stacked over the list keep it from every click until the last of them is
// closed; and a second client of the same account that changes a task while the list is open
// loses nothing of its change when devices are added here, and the list shows what the task
// now is.
#include <httplib.h>
#include <json/json.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "journey.h"

namespace journey {
namespace {
// Named, because the journeys build as one unity source and share the anonymous namespace.
namespace reboot_task_list {

using namespace std::chrono_literals;

constexpr const char* kTaskList = "ScheduledRebootDetailForm";
constexpr const char* kDevices = "ScheduledRebootDeviceForm";
const std::string kTimedTask = "/quenvar/api/timedtask/kcPadTimedTask/";
// The demo account's own credentials, as a second client of the account holds them.
constexpr const char* kUserId = "10001";
constexpr const char* kToken = "tok-10001-a1b2c3";

Json::Value parsed(const std::string& text) {
  Json::Value value;
  Json::Reader().parse(text, value);
  return value;
}

bool inside(Point p, Rect r) { return p.x >= r.x && p.y >= r.y && p.x < r.x + r.w && p.y < r.y + r.h; }

struct TaskFields {
  std::vector<int> targets;
  std::string time;
  int enabled = 1;
  std::string remark;
};

class RebootTaskListJourney : public Journey {
 protected:
  // A request of the service's API as another client of the demo account sends it.
  Json::Value api(const std::string& path, const Json::Value& body) const {
    const std::string https = service_.clientOrigin().substr(0, service_.clientOrigin().find(','));
    const auto colon = https.rfind(':');
    httplib::SSLClient client(https.substr(8, colon - 8), std::atoi(https.c_str() + colon + 1));
    client.set_ca_cert_path(KAVO_CERT_DIR "/ca.pem");
    client.enable_server_certificate_verification(true);
    client.set_read_timeout(stretched(10s));
    const httplib::Headers headers = {{"userId", kUserId}, {"token", kToken}};
    auto reply = client.Post(path, headers, Json::writeString(Json::StreamWriterBuilder(), body), "application/json");
    return reply ? parsed(reply->body) : Json::Value();
  }
  static Json::Value taskBody(const TaskFields& task) {
    Json::Value body(Json::objectValue);
    body["taskName"] = "定时重启任务";
    body["actionType"] = 101;
    body["scheduleType"] = 2;
    body["scheduleRule"]["time"] = task.time;
    body["startTime"] = "2026-01-01 00:00:00";
    body["remark"] = task.remark;
    body["enabled"] = task.enabled;
    body["targets"] = Json::Value(Json::arrayValue);
    for (int id : task.targets) {
      Json::Value target(Json::objectValue);
      target["equipmentId"] = id;
      body["targets"].append(target);
    }
    return body;
  }
  int createTask(const TaskFields& task) {
    const Json::Value reply = api(kTimedTask + "create", taskBody(task));
    EXPECT_EQ(reply["code"].asInt(), 200) << reply.toStyledString();
    return reply["data"]["taskId"].asInt();
  }
  // The task as the service keeps it, and its devices.
  Json::Value storedTask(int taskId) const {
    Json::Value list(Json::objectValue);
    list["pageNo"] = 1;
    list["pageSize"] = 100;
    const Json::Value reply = api(kTimedTask + "list", list);
    for (const auto& record : reply["data"]["records"]) {
      if (record["taskId"].asInt() == taskId) return record;
    }
    return Json::Value();
  }
  std::vector<int> storedTargets(int taskId) const {
    Json::Value body(Json::objectValue);
    body["taskId"] = taskId;
    body["pageNo"] = 1;
    body["pageSize"] = 100;
    std::vector<int> ids;
    const Json::Value reply = api(kTimedTask + "targets", body);
    for (const auto& record : reply["data"]["records"]) {
      ids.push_back(record["equipmentId"].asInt());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Ticks the first card of these devices that takes a click; its id, or empty.
  std::string tickOneCard(const std::vector<int>& candidates) {
    std::string picked;
    waitFor([&] {
      for (int id : candidates) {
        const std::string name = std::to_string(id);
        const auto ticks = controls("MainForm", "chk_select", name);
        if (!ticks.empty() && ticks.front().takesClick) {
          picked = name;
          return true;
        }
      }
      return false;
    }, 30s);
    if (picked.empty()) return picked;
    clickControl("MainForm", "chk_select", picked);
    EXPECT_TRUE(waitFor([&] {
      const auto tick = controls("MainForm", "chk_select", picked);
      return !tick.empty() && tick.front().selected;
    }, 5s)) << "card " << picked << " did not take the tick";
    return picked;
  }

  // The task list from the batch menu, showing `rows` tasks.
  void openTaskList(size_t rows) {
    clickControl("MainForm", "btn_batch");
    ASSERT_TRUE(waitWindow("BatchMenuWnd", 10s)) << "no batch menu";
    const auto rebootEntry = waitControl("BatchMenuWnd", "menu_batch_reboot");
    ASSERT_TRUE(rebootEntry);
    screen_.moveTo(rebootEntry->shownRect.centre());
    ASSERT_TRUE(waitWindow("MenuBatchRebootSubWnd", 10s)) << "hovering the reboot entry opened no sub-menu";
    clickControl("MenuBatchRebootSubWnd", "menu_reboot_scheduled");
    ASSERT_TRUE(waitWindow(kTaskList, 15s)) << "no scheduled-reboot task list";
    ASSERT_TRUE(waitFor([&] {
      const auto switches = controls(kTaskList, "chk_status");
      return switches.size() == rows &&
             std::all_of(switches.begin(), switches.end(), [](const ControlInfo& c) { return c.takesClick; });
    }, 15s)) << "the list never showed its " << rows << " tasks";
  }

  // The control of the task list's row `row`, by its place in the list.
  std::optional<ControlInfo> rowControl(size_t row, const std::string& name) const {
    const auto found = controls(kTaskList, name);
    if (row >= found.size()) return std::nullopt;
    return found[row];
  }
  std::vector<std::string> boxTexts(const std::string& startingWith) const {
    std::vector<std::string> texts;
    for (const auto& content : controls("MsgBox", "content")) {
      if (content.text.rfind(startingWith, 0) == 0) texts.push_back(content.text);
    }
    return texts;
  }

  // The list's close button, where no window above the list covers it.
  Point uncoveredCloseButton() const {
    const auto close = controls(kTaskList, "closebtn");
    EXPECT_FALSE(close.empty());
    if (close.empty()) return {};
    const Point at = close.front().rect.centre();
    for (const auto& w : windows()) {
      if (w.cls == kTaskList) break;
      EXPECT_FALSE(w.visible && inside(at, w.rect)) << w.cls << " covers the list's close button";
    }
    return at;
  }
  bool listTakesInput() const {
    const auto list = window(kTaskList);
    return list && list->enabled;
  }
};

TEST_F(RebootTaskListJourney, StackedBoxesAndTheDevicesWindowKeepTheListFromClicksUntilTheLastCloses) {
  createTask({{201}, "07:05:00", 1, ""});
  createTask({{202}, "06:00:00", 1, ""});
  openMainWindow();
  ASSERT_FALSE(HasFatalFailure());
  openTaskList(2);
  ASSERT_FALSE(HasFatalFailure());

  // Both switches fail, late enough for the devices window to open first.
  Json::Value refusal(Json::objectValue);
  refusal["path"] = kTimedTask + "toggle";
  refusal["delayMs"] = static_cast<int>(stretched(8s).count());
  refusal["body"] = R"({"code":500,"msg":"测试失败","data":null})";
  ASSERT_EQ(service_.send("PUT", "/_test/switch", refusal)["code"].asInt(), 200);
  for (size_t row : {0u, 1u}) {
    const auto toggle = rowControl(row, "chk_status");
    ASSERT_TRUE(toggle);
    screen_.click(toggle->shownRect.centre());
  }
  ASSERT_TRUE(waitFor([&] { return service_.requestsTo(kTimedTask + "toggle").size() == 2; }, 5s))
      << "the two switches did not both send";
  const auto view = rowControl(0, "btn_view");
  ASSERT_TRUE(view);
  screen_.click(view->shownRect.centre());
  ASSERT_TRUE(waitWindow(kDevices, 10s)) << "no devices window";
  ASSERT_TRUE(waitFor([&] { return boxTexts("状态切换失败").size() == 2; }, 30s)) << "the two failure boxes never showed";
  EXPECT_FALSE(listTakesInput());

  // Each window closed in turn; the list's own close button is clicked after each and must do
  // nothing while anything stays over the list.
  const Point closeList = uncoveredCloseButton();
  clickControl("MsgBox", "btn_yes");
  ASSERT_TRUE(waitFor([&] { return boxTexts("状态切换失败").size() == 1; }, 10s));
  EXPECT_FALSE(listTakesInput()) << "one box and the devices window are still over the list";
  screen_.click(closeList);
  clickControl("MsgBox", "btn_yes");
  ASSERT_TRUE(waitFor([&] { return boxTexts("状态切换失败").empty(); }, 10s));
  EXPECT_FALSE(listTakesInput()) << "the devices window is still over the list";
  screen_.click(closeList);
  ASSERT_TRUE(window(kDevices)) << "closing the boxes closed the devices window";
  clickControl(kDevices, "closebtn");
  ASSERT_TRUE(waitWindowGone(kDevices, 10s));

  // Only now the list takes clicks, and none of those before reached it.
  EXPECT_TRUE(waitFor([&] { return listTakesInput(); }, 10s)) << "the list stayed disabled after the last window";
  ASSERT_TRUE(window(kTaskList)) << "a click on the list's close button reached it while windows stood over it";
  const auto viewAgain = rowControl(1, "btn_view");
  ASSERT_TRUE(viewAgain);
  screen_.click(viewAgain->shownRect.centre());
  EXPECT_TRUE(waitWindow(kDevices, 10s)) << "the list took no click after its last window closed";
  EXPECT_EQ(service_.requestsTo(kTimedTask + "toggle").size(), 2u);
}

TEST_F(RebootTaskListJourney, AnotherClientsChangeMadeWhileTheListIsOpenSurvivesAnAddHere) {
  const int taskId = createTask({{201}, "07:05:00", 1, "原备注"});
  openMainWindow();
  ASSERT_FALSE(HasFatalFailure());
  std::vector<int> withoutTask;
  for (int id = 204; id <= 260; ++id) {
    if (id != 246) withoutTask.push_back(id);
  }
  const std::string ticked = tickOneCard(withoutTask);
  ASSERT_FALSE(ticked.empty()) << "no card of a device without a task takes a tick";
  openTaskList(1);
  ASSERT_FALSE(HasFatalFailure());
  const auto readTime = rowControl(0, "label_reboot_time");
  ASSERT_TRUE(readTime && readTime->text == "07:05:00");

  // The other client adds device 203, moves the time, switches the task off and rewrites the
  // remark after this list has read the task.
  const Json::Value other = [&] {
    Json::Value body = taskBody({{201, 203}, "08:00:00", 0, "另一客户端"});
    body["taskId"] = taskId;
    return body;
  }();
  ASSERT_EQ(api(kTimedTask + "update", other)["code"].asInt(), 200);

  clickControl(kTaskList, "btn_add_selected");
  ASSERT_TRUE(waitWindow("添加所选设备", 15s)) << "no question before the add";
  clickControl("添加所选设备", "btn_yes");
  // The other client's update is the first the service logged.
  ASSERT_TRUE(waitFor([&] { return service_.requestsTo(kTimedTask + "update").size() >= 2; }, 20s))
      << "the add sent no update";

  // Nothing of the other client's change is lost, and the device ticked here is in.
  std::vector<int> expected = {201, 203, std::stoi(ticked)};
  std::sort(expected.begin(), expected.end());
  EXPECT_TRUE(waitFor([&] { return storedTargets(taskId) == expected; }, 10s));
  const Json::Value stored = storedTask(taskId);
  // The service keeps the rule as JSON text, as the API carries it.
  EXPECT_EQ(parsed(stored["scheduleRule"].asString())["time"].asString(), "08:00:00") << stored.toStyledString();
  EXPECT_EQ(stored["enabled"].asInt(), 0);
  EXPECT_EQ(stored["remark"].asString(), "另一客户端");

  // The list tells the user what the task now is: the other client's time, off, three devices.
  EXPECT_TRUE(waitFor([&] {
    const auto time = rowControl(0, "label_reboot_time");
    const auto count = rowControl(0, "label_device_count");
    const auto toggle = rowControl(0, "chk_status");
    return time && count && toggle && time->text == "08:00:00" && count->text == "3 台" && !toggle->selected;
  }, 15s)) << "the list does not show the task as it now is";
  EXPECT_TRUE(boxTexts("").empty()) << "a box reports a failure: " << boxTexts("").front();
}

}  // namespace reboot_task_list
}  // namespace
}  // namespace journey
