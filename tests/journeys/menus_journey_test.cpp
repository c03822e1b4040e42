// The menus of the main window used as a person uses them: the device menu of a card opens and
// stays open card after card, however the menu before it went, and is as tall as what it
// shows; the batch menu's "移动分组" lists the account's groups and moves the ticked devices; the
// card and group menus open the operations' windows.
#include <json/json.h>

#include <algorithm>
#include <memory>
#include <set>

#include "journey.h"

// Last: the X headers define names (None, Status) that other headers use.
#include <X11/Xlib.h>

namespace journey {
namespace {

using namespace std::chrono_literals;

// Running devices of the demo account whose card menu offers "重启" (reboot), with the pad code
// the service records and where: Baidu and Qiracore phones reboot through padReboot, type "4"
// Volcano phones through padLocalReboot.
struct Rebootable {
  std::string equipmentId;
  std::string padCode;
  std::string path;
};
const std::string kReboot = "/quenvar/api/padManage/padReboot";
const std::string kLocalReboot = "/quenvar/api/padManage/padLocalReboot";
const std::vector<Rebootable> kRebootable = {
    {"233", "BD0000233", kReboot}, {"203", "VF0000203", kLocalReboot}, {"231", "VF0000231", kLocalReboot},
    {"201", "BD0000201", kReboot}, {"101", "BD0000101", kReboot},      {"217", "BD0000217", kReboot},
    {"221", "BD0000221", kReboot}, {"211", "VF0000211", kLocalReboot}, {"216", "QR0000216", kReboot}};

// Every item of the card menu's skin.
const char* const kCardMenuItems[] = {
    "menu_copy",          "menu_rename",        "menu_move",          "menu_reboot", "menu_reboot1",
    "menu_reboot2",       "menu_reset",         "menu_stop",          "menu_open",   "menu_change_machine",
    "menu_change_region", "menu_change_device", "menu_change_config", "menu_renew",  "menu_transfer",
    "menu_authorize",     "menu_cancel_auth",   "menu_delete"};

Json::Value parsed(const std::string& text) {
  Json::Value value;
  Json::Reader().parse(text, value);
  return value;
}

class MenusJourney : public Journey {
 protected:
  // The window is on the screen, topmost where it is: the client's request to show it has
  // reached the X server, so the pointer moved there now moves in it, not under it.
  bool onScreen(const WindowInfo& window) const {
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) return false;
    const Point centre = window.rect.centre();
    int x = 0, y = 0;
    ::Window child = 0;
    const ::Window root = DefaultRootWindow(display.get());
    if (!XTranslateCoordinates(display.get(), root, root, centre.x, centre.y, &x, &y, &child) || !child) return false;
    ::Window unusedRoot = 0;
    int left = 0, top = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(display.get(), child, &unusedRoot, &left, &top, &width, &height, &border, &depth)) return false;
    return left == window.rect.x && top == window.rect.y && static_cast<int>(width) == window.rect.w &&
           static_cast<int>(height) == window.rect.h;
  }
  std::optional<WindowInfo> waitOnScreen(const std::string& titleOrClass) {
    std::optional<WindowInfo> found;
    const bool shown = waitFor([&] {
      found = window(titleOrClass);
      return found && onScreen(*found);
    }, 15s);
    return shown ? found : std::nullopt;
  }

  // Cards of these devices that show whole and take a click, in the order of `ids`.
  // Cards of these devices in full view; with lastWithMore, the last is one whose "more" button
  // shows (only the Volcano cards' skin has one), whichever order the grid is still settling in.
  std::vector<ControlInfo> shownCards(const std::vector<std::string>& ids, size_t count, bool lastWithMore = false) {
    std::vector<ControlInfo> found;
    waitFor([&] {
      found.clear();
      std::optional<ControlInfo> withMore;
      for (const auto& id : ids) {
        for (const auto& card : controls("MainForm", id)) {
          if (!card.takesClick || card.shownRect.h != card.rect.h) continue;
          const auto more = controls("MainForm", "btn_card_more", id);
          if (lastWithMore && !withMore && !more.empty() && more.front().shown) {
            withMore = card;
          } else if (found.size() + (lastWithMore ? 1 : 0) < count) {
            found.push_back(card);
          }
        }
      }
      if (withMore) found.push_back(*withMore);
      return found.size() == count && (!lastWithMore || withMore);
    }, 30s);
    return found;
  }

  // The card menu, once it shows.
  std::optional<WindowInfo> waitCardMenu() { return waitOnScreen("MenuWnd"); }

  // The menu window ends just below its last shown item: no room is kept for hidden ones.
  void expectSizedToShownItems(const WindowInfo& menu) {
    int lastBottom = 0;
    for (const char* name : kCardMenuItems) {
      for (const auto& item : controls("MenuWnd", name)) {
        if (item.shown) lastBottom = std::max(lastBottom, item.rect.y + item.rect.h);
      }
    }
    ASSERT_GT(lastBottom, 0) << "no item of the card menu shows";
    const int below = menu.rect.y + menu.rect.h - lastBottom;
    EXPECT_GE(below, 0);
    EXPECT_LE(below, 8) << "the menu keeps " << below << " px below its last shown item";
  }

  // Chooses "重启" in the open card menu and waits for the service to record the device's reboot.
  void chooseRebootOf(const Rebootable& device) {
    const auto menu = waitCardMenu();
    ASSERT_TRUE(menu) << "no card menu";
    expectSizedToShownItems(*menu);
    const auto reboot = waitControl("MenuWnd", "menu_reboot", {}, 10s);
    ASSERT_TRUE(reboot) << "the card menu did not stay open";
    screen_.click(reboot->shownRect.centre());
    EXPECT_TRUE(waitFor([&] {
      for (const auto& request : service_.requestsTo(device.path)) {
        const Json::Value body = parsed(request.body);
        if (body["padCodes"].isArray() && body["padCodes"].size() == 1 &&
            body["padCodes"][0].asString() == device.padCode) {
          return true;
        }
      }
      return false;
    }, 15s)) << "the service recorded no reboot of " << device.padCode;
    EXPECT_TRUE(waitWindowGone("MenuWnd", 10s)) << "the menu stayed after its choice";
  }

  static const Rebootable& rebootableOf(const std::string& id) {
    return *std::find_if(kRebootable.begin(), kRebootable.end(), [&](const auto& d) { return d.equipmentId == id; });
  }
};

TEST_F(MenusJourney, CardMenusStayOpenCardAfterCardAndTheirChoicesReachTheService) {
  openMainWindow();
  std::vector<std::string> ids;
  for (const auto& device : kRebootable) ids.push_back(device.equipmentId);
  const auto cards = shownCards(ids, 3, true);
  ASSERT_EQ(cards.size(), 3u) << "fewer than three running cards with a reboot item in view, one with a \"more\" button";

  // A first menu put away with Escape leaves no window with the focus; the menus opened after
  // such a one used to close as soon as they showed.
  screen_.click(cards[0].shownRect.centre(), 3);
  ASSERT_TRUE(waitCardMenu()) << "no menu after a right-click on card " << cards[0].dataId;
  screen_.keys("Escape");
  ASSERT_TRUE(waitWindowGone("MenuWnd", 10s)) << "Escape left the menu open";

  // Two by a right-click on the picture, the third by the card's "more" button.
  for (size_t i = 0; i < cards.size(); ++i) {
    SCOPED_TRACE("card " + cards[i].dataId);
    if (i < 2) {
      screen_.click(cards[i].shownRect.at(0.5, 0.35), 3);
    } else {
      clickControl("MainForm", "btn_card_more", cards[i].dataId);
    }
    chooseRebootOf(rebootableOf(cards[i].dataId));
    if (HasFatalFailure()) return;
  }
}

TEST_F(MenusJourney, BatchMoveToGroupListsTheGroupsAndMovesTheTickedDevices) {
  openMainWindow();
  // Any three devices with a card in view.
  std::vector<std::string> ids;
  for (int id = 101; id <= 264; ++id) ids.push_back(std::to_string(id));
  const auto cards = shownCards(ids, 3);
  ASSERT_EQ(cards.size(), 3u) << "fewer than three cards in view";
  std::set<int> ticked;
  for (const auto& card : cards) {
    clickControl("MainForm", "chk_select", card.dataId);
    ASSERT_TRUE(waitFor([&] {
      const auto box = controls("MainForm", "chk_select", card.dataId);
      return !box.empty() && box.front().selected;
    }, 10s)) << "card " << card.dataId << " did not take the tick";
    ticked.insert(std::stoi(card.dataId));
  }

  clickControl("MainForm", "btn_batch");
  ASSERT_TRUE(waitOnScreen("BatchMenuWnd")) << "no batch menu";
  const auto item = waitControl("BatchMenuWnd", "menu_batch_group", {}, 15s);
  ASSERT_TRUE(item) << "no \"移动分组\" in the batch menu";
  screen_.moveTo(item->shownRect.centre());
  const auto sub = waitOnScreen("BatchMoveGroupSubWnd");
  ASSERT_TRUE(sub) << "no group sub-menu";

  // The account's groups, each on a row that shows inside the sub-menu.
  std::vector<std::string> names;
  std::optional<ControlInfo> target;
  const bool rowsShow = waitFor([&] {
    names.clear();
    for (const auto& row : controls("BatchMoveGroupSubWnd", "label_group")) {
      const bool inside = row.shown && row.rect.y >= sub->rect.y && row.rect.y + row.rect.h <= sub->rect.y + sub->rect.h;
      if (!inside) return false;
      names.push_back(row.text);
      if (row.text == "办公") target = row;
    }
    return !names.empty();
  }, 10s);
  ASSERT_TRUE(rowsShow) << "the group rows do not show in the sub-menu (" << sub->rect.w << "x" << sub->rect.h << ")";
  for (const char* group : {"默认分组", "游戏", "办公", "直播(2)", "测试组(10)", "Group 12", "备用"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), group), names.end()) << "group " << group << " is not listed";
  }
  ASSERT_TRUE(target);

  // Straight from the owner item to the row, so that no other item of the batch menu is crossed.
  screen_.moveTo({sub->rect.x + sub->rect.w / 2, item->shownRect.centre().y});
  screen_.click(target->shownRect.centre());
  ASSERT_TRUE(waitWindow("MsgBox", 10s)) << "no question before the move";
  clickControl("MsgBox", "btn_yes");

  Json::Value body;
  ASSERT_TRUE(waitFor([&] {
    const auto moves = service_.requestsTo("/quenvar/api/userPadGroup/operateUserPadGroup");
    if (moves.empty()) return false;
    body = parsed(moves.back().body);
    return true;
  }, 15s)) << "the service recorded no move";
  EXPECT_EQ(body["operateType"].asInt(), 3);
  EXPECT_EQ(body["newGroupId"].asInt(), 4);
  std::set<int> moved;
  for (const auto& id : body["equipmentList"]) moved.insert(id.asInt());
  EXPECT_EQ(moved, ticked);
}

// The operations' windows that the card menu and the group rows open, each as a person reaches
// it: the card menu's rename, exchange and region change, and a group's rename; the two names
// typed reach the service.
TEST_F(MenusJourney, CardAndGroupMenusOpenTheOperationsWindows) {
  openMainWindow();
  std::vector<std::string> ids;
  for (const auto& device : kRebootable) ids.push_back(device.equipmentId);
  const auto cards = shownCards(ids, 1);
  ASSERT_EQ(cards.size(), 1u) << "no running card in view";
  const ControlInfo& card = cards.front();

  const struct {
    const char* item;
    const char* window;
    const char* close;
  } choices[] = {{"menu_change_machine", "ReplacementForm", "btn_no"},
                 {"menu_change_region", "ChangeRegionForm", "btn_cancel"},
                 {"menu_rename", "RenameForm", nullptr}};
  for (const auto& choice : choices) {
    SCOPED_TRACE(choice.item);
    screen_.click(card.shownRect.at(0.5, 0.35), 3);
    ASSERT_TRUE(waitCardMenu()) << "no menu after a right-click on card " << card.dataId;
    const auto item = waitControl("MenuWnd", choice.item, {}, 10s);
    ASSERT_TRUE(item && item->takesClick) << "no item to click";
    screen_.click(item->shownRect.centre());
    ASSERT_TRUE(waitOnScreen(choice.window)) << "the item opened no " << choice.window;
    if (choice.close) {
      clickControl(choice.window, choice.close);
      ASSERT_TRUE(waitWindowGone(choice.window, 10s));
    }
  }
  const auto edit = waitControl("RenameForm", "edit_rename", {}, 10s);
  ASSERT_TRUE(edit);
  screen_.click(edit->shownRect.centre());
  screen_.keys("End");
  screen_.type("X1");
  clickControl("RenameForm", "btn_ok");
  Json::Value body;
  ASSERT_TRUE(waitFor([&] {
    const auto renames = service_.requestsTo("/quenvar/api/userEquipment/updateUserEquipment");
    if (renames.empty()) return false;
    body = parsed(renames.back().body);
    return true;
  }, 15s)) << "the service recorded no rename";
  EXPECT_EQ(body["equipmentId"].asString(), card.dataId);
  const std::string name = body["padName"].asString();
  EXPECT_TRUE(name.size() > 2 && name.substr(name.size() - 2) == "X1") << name;

  // A group's row: right-click, "重命名", and the name typed.
  clickControl("MainForm", "option_list_group");
  std::optional<ControlInfo> row;
  ASSERT_TRUE(waitFor([&] {
    row.reset();
    for (const auto& label : controls("MainForm", "label_name", "padcode_tree")) {
      if (label.text != "办公" || !label.shown) continue;
      for (const auto& show : controls("MainForm", "chkbox_show", "padcode_tree")) {
        if (show.takesClick && show.rect.y <= label.rect.y && label.rect.y < show.rect.y + show.rect.h) row = show;
      }
    }
    return row.has_value();
  }, 10s)) << "no row of the group 办公";
  screen_.click(row->shownRect.centre(), 3);
  ASSERT_TRUE(waitOnScreen("MenuWnd")) << "no group menu";
  const auto rename = waitControl("MenuWnd", "menu_group", {}, 10s);
  ASSERT_TRUE(rename && rename->takesClick);
  screen_.click(rename->shownRect.centre());
  ASSERT_TRUE(waitOnScreen("RenameForm")) << "the group menu opened no name window";
  const auto groupEdit = waitControl("RenameForm", "edit_rename", {}, 10s);
  ASSERT_TRUE(groupEdit);
  screen_.click(groupEdit->shownRect.centre());
  screen_.keys("End");
  screen_.type("X2");
  clickControl("RenameForm", "btn_ok");
  ASSERT_TRUE(waitFor([&] {
    for (const auto& request : service_.requestsTo("/quenvar/api/userPadGroup/operateUserPadGroup")) {
      body = parsed(request.body);
      if (body["operateType"].asInt() == 2 && body["groupName"].asString() == "办公X2") return true;
    }
    return false;
  }, 15s)) << "the service recorded no group rename";
}

}  // namespace
}  // namespace journey
