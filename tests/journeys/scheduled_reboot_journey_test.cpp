// A scheduled reboot made from the batch menu: two cards ticked, the task list opened from the
// batch menu's reboot entry, a task created in the editor with its time picked on the two
// pickers and its days in the repeat popup, and after a refresh both cards wear the reboot badge.
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "journey.h"

namespace journey {
namespace {
// Named, because the journeys build as one unity source and share the anonymous namespace.
namespace scheduled_reboot {

using namespace std::chrono_literals;

constexpr const char* kEditor = "ScheduledRebootForm";
constexpr const char* kTaskList = "ScheduledRebootDetailForm";

// Devices of the demo account that are in no task yet (246 is; 261 and the other account's
// devices lie outside the range).
std::vector<std::string> ownedDevicesWithoutTask() {
  std::vector<std::string> ids;
  for (int id = 201; id <= 260; ++id) {
    if (id != 246) ids.push_back(std::to_string(id));
  }
  return ids;
}

std::string localDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

Json::Value parsed(const std::string& text) {
  Json::Value value;
  Json::Reader().parse(text, value);
  return value;
}

class ScheduledRebootJourney : public Journey {
 protected:
  // The first two cards of the candidates that show with a tick box taking a click.
  std::vector<std::string> twoTickableCards() {
    std::vector<std::string> picked;
    waitFor([&] {
      picked.clear();
      for (const auto& id : ownedDevicesWithoutTask()) {
        const auto cards = controls("MainForm", id);
        const auto ticks = controls("MainForm", "chk_select", id);
        const auto clickable = [](const ControlInfo& c) { return c.takesClick; };
        if (std::any_of(cards.begin(), cards.end(), clickable) && std::any_of(ticks.begin(), ticks.end(), clickable)) {
          picked.push_back(id);
        }
        if (picked.size() == 2) return true;
      }
      return false;
    }, 30s);
    return picked;
  }

  std::optional<ControlInfo> badgeShown(const std::string& equipmentId) const {
    for (const auto& badge : controls("MainForm", "image_scheduled_reboot", equipmentId)) {
      if (badge.shown) return badge;
    }
    return std::nullopt;
  }

  std::string textOf(const std::string& window, const std::string& name, const std::string& within = {}) const {
    const auto found = controls(window, name, within);
    return found.empty() ? std::string() : found.front().text;
  }

  bool waitText(const std::string& window, const std::string& name, const std::string& wanted,
                const std::string& within = {}) const {
    return waitFor([&] { return textOf(window, name, within) == wanted; }, 10s);
  }

  // The picker row that shows `value`, once it shows.
  std::optional<ControlInfo> pickerRow(const std::string& list, const std::string& value) const {
    std::optional<ControlInfo> row;
    waitFor([&] {
      for (const auto& label : controls(kEditor, "label_time", list)) {
        if (label.shown && label.text == value) {
          row = label;
          return true;
        }
      }
      return false;
    }, 10s);
    return row;
  }

  // The row sits in the middle of its picker and wears the selection's shade, which the row
  // above it does not: what a person reads as the picked value.
  bool pickedOnScreen(const std::string& list, const std::string& value) const {
    const auto picker = controls(kEditor, list);
    if (picker.empty()) return false;
    for (const auto& row : controls(kEditor, "label_time", list)) {
      if (!row.shown || row.text != value) continue;
      if (std::abs(row.rect.centre().y - picker.front().rect.centre().y) > row.rect.h / 4) return false;
      const Point inRow{row.rect.x + 4, row.rect.centre().y};
      const Point above{inRow.x, inRow.y - row.rect.h};
      const auto shade = screen_.pixels({inRow.x, inRow.y, 1, 1});
      const auto plain = screen_.pixels({above.x, above.y, 1, 1});
      return shade.size() == 1 && plain.size() == 1 && shade.front() != plain.front();
    }
    return false;
  }
};

TEST_F(ScheduledRebootJourney, BatchMenuCreatesARebootTaskForTwoTickedCardsThatThenWearTheBadge) {
  openMainWindow();
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<std::string> devices = twoTickableCards();
  ASSERT_EQ(devices.size(), 2u) << "fewer than two cards of devices without a task in view";
  for (const auto& id : devices) EXPECT_FALSE(badgeShown(id)) << "card " << id << " wears the badge before any task";

  // The program's device selection: the tick box of each card.
  for (const auto& id : devices) {
    clickControl("MainForm", "chk_select", id);
    EXPECT_TRUE(waitFor([&] {
      const auto tick = controls("MainForm", "chk_select", id);
      return !tick.empty() && tick.front().selected;
    }, 5s)) << "card " << id << " did not take the tick";
  }

  // Batch menu, its reboot entry opens the sub-menu on hover, scheduled reboot opens the task list.
  clickControl("MainForm", "btn_batch");
  ASSERT_TRUE(waitWindow("BatchMenuWnd", 10s)) << "no batch menu";
  const auto rebootEntry = waitControl("BatchMenuWnd", "menu_batch_reboot");
  ASSERT_TRUE(rebootEntry);
  screen_.moveTo(rebootEntry->shownRect.centre());
  ASSERT_TRUE(waitWindow("MenuBatchRebootSubWnd", 10s)) << "hovering the reboot entry opened no sub-menu";
  clickControl("MenuBatchRebootSubWnd", "menu_reboot_scheduled");
  ASSERT_TRUE(waitWindow(kTaskList, 15s)) << "no scheduled-reboot task list";
  EXPECT_TRUE(waitText(kTaskList, "label_selected_count", "2 台")) << textOf(kTaskList, "label_selected_count");

  clickControl(kTaskList, "btn_scheduled_reboot");
  ASSERT_TRUE(waitWindow(kEditor, 15s)) << "the create button opened no editor";
  EXPECT_TRUE(waitText(kEditor, "label_selected_devices", "已选择 2 台设备")) << textOf(kEditor, "label_selected_devices");

  // Repeat on Monday and Wednesday, in the popup under the repeat field.
  clickControl(kEditor, "repeat_selector_box");
  ASSERT_TRUE(waitWindow("RepeatSelectorPopup", 10s)) << "the repeat field opened no popup";
  for (const char* day : {"checkbox_monday", "checkbox_wednesday"}) {
    clickControl("RepeatSelectorPopup", day);
    EXPECT_TRUE(waitFor([&] {
      const auto box = controls("RepeatSelectorPopup", day);
      return !box.empty() && box.front().selected;
    }, 5s)) << day;
  }
  EXPECT_TRUE(waitText(kEditor, "label_repeat_value", "每周一、每周三")) << textOf(kEditor, "label_repeat_value");
  // A click elsewhere in the editor puts the popup away.
  const auto caption = controls(kEditor, "label_selected_devices");
  ASSERT_FALSE(caption.empty());
  screen_.click(caption.front().shownRect.centre());
  EXPECT_TRUE(waitWindowGone("RepeatSelectorPopup", 10s)) << "the repeat popup stayed after a click beside it";

  // 02:03: the hour by a click on its row, the minute by three notches of the wheel, after which
  // the picker snaps to the row in its middle.
  const auto hour = pickerRow("listbox_hour", "02");
  ASSERT_TRUE(hour) << "the hour picker shows no 02";
  screen_.click(hour->shownRect.centre());
  EXPECT_TRUE(waitFor([&] { return pickedOnScreen("listbox_hour", "02"); }, 10s)) << "02 was not picked";
  const auto minutes = waitControl(kEditor, "listbox_minute");
  ASSERT_TRUE(minutes);
  for (int notch = 0; notch < 3; ++notch) screen_.click(minutes->shownRect.centre(), 5);
  EXPECT_TRUE(waitFor([&] { return pickedOnScreen("listbox_minute", "03"); }, 10s))
      << "three wheel notches did not pick 03";

  // The start day is the local date of the click, which may lie on either side of a midnight.
  const std::string dayBefore = localDate();
  clickControl(kEditor, "btn_ok");
  ASSERT_TRUE(waitFor([&] { return !service_.requestsTo("/quenvar/api/timedtask/kcPadTimedTask/create").empty(); },
                      15s))
      << "no create request";
  const std::string dayAfter = localDate();
  const auto creates = service_.requestsTo("/quenvar/api/timedtask/kcPadTimedTask/create");
  ASSERT_EQ(creates.size(), 1u);
  const Json::Value body = parsed(creates.front().body);
  std::set<int> targets;
  for (const auto& target : body["targets"]) targets.insert(target["equipmentId"].asInt());
  EXPECT_EQ(targets, (std::set<int>{std::stoi(devices[0]), std::stoi(devices[1])})) << creates.front().body;
  EXPECT_EQ(body["targets"].size(), 2u);
  EXPECT_EQ(body["actionType"].asInt(), 101);
  EXPECT_EQ(body["scheduleType"].asInt(), 3);
  EXPECT_EQ(body["scheduleRule"]["time"].asString(), "02:03:00");
  Json::Value mondayAndWednesday(Json::arrayValue);
  mondayAndWednesday.append(1);
  mondayAndWednesday.append(3);
  EXPECT_EQ(body["scheduleRule"]["weekDays"], mondayAndWednesday);
  EXPECT_EQ(body["enabled"].asInt(), 1);
  EXPECT_TRUE(body["startTime"].asString() == dayBefore + " 00:00:00" ||
              body["startTime"].asString() == dayAfter + " 00:00:00")
      << body["startTime"].asString();

  ASSERT_TRUE(waitWindow("成功", 15s)) << "no success box";
  EXPECT_EQ(textOf("成功", "content").rfind("定时重启任务创建成功！", 0), 0u) << textOf("成功", "content");
  clickControl("成功", "btn_yes");
  EXPECT_TRUE(waitWindowGone(kEditor, 10s)) << "the editor stayed after the success box";

  // The task list shows the new task.
  EXPECT_TRUE(waitText(kTaskList, "label_reboot_time", "02:03:00")) << textOf(kTaskList, "label_reboot_time");
  EXPECT_EQ(textOf(kTaskList, "label_repeat_type"), "每周一、每周三");
  EXPECT_EQ(textOf(kTaskList, "label_device_count"), "2 台");
  clickControl(kTaskList, "closebtn");
  ASSERT_TRUE(waitWindowGone(kTaskList, 10s));

  const std::size_t listsBefore = service_.requestsTo("/quenvar/api/userEquipment/list").size();
  clickControl("MainForm", "btn_refresh");
  EXPECT_TRUE(waitFor([&] { return service_.requestsTo("/quenvar/api/userEquipment/list").size() > listsBefore; }, 15s))
      << "the refresh button asked for no device list";
  // The badge is a green clock face: it shows on screen, not only in the control tree.
  for (const auto& id : devices) {
    std::optional<ControlInfo> badge;
    EXPECT_TRUE(waitFor([&] {
      badge = badgeShown(id);
      return badge && strongColourShare(badge->shownRect) > 0.3;
    }, 15s)) << "card " << id << " shows no badge; in the tree: " << badge.has_value();
  }
  for (const auto& id : ownedDevicesWithoutTask()) {
    if (id == devices[0] || id == devices[1]) continue;
    EXPECT_FALSE(badgeShown(id)) << "card " << id << " wears a badge without a task";
  }
}

}  // namespace scheduled_reboot
}  // namespace
}  // namespace journey
