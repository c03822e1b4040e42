// The device list beside the card grid as a person meets it: "筛选" opens the quick filter,
// applying "Baidu only" leaves only Baidu cards and rows and the tag it leaves takes the filter
// away; in the groups tab a group row's show box puts its devices into the grid and its tick
// ticks them on their cards; a tick on a card shows on the device's row and the other way round.
#include <json/json.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "journey.h"

namespace journey {
namespace {

using namespace std::chrono_literals;

// The demo account's Baidu devices (supplier type "1"), its own and the one authorised to it.
const std::set<int> kBaidu = {101, 201, 205, 209, 213, 217, 221, 225, 229, 233, 237, 241, 245, 249, 253, 257, 261, 265};
// The devices of the default group, of "游戏" (group 2) and of "办公" (group 4) that the list
// shows (Qiracore devices are not listed).
const std::set<int> kDefaultGroup = {101, 102, 201, 215, 222, 229, 243, 250, 257};
const std::set<int> kGamesGroup = {103, 202, 209, 223, 230, 237, 251, 258};
const std::set<int> kOfficeGroup = {203, 210, 217, 231, 238, 245, 259};

class RowsJourney : public Journey {
 protected:
  static bool selected(const std::optional<ControlInfo>& check) { return check && check->selected; }
  // The card of a device (named by its equipment id) in the grid.
  std::optional<ControlInfo> card(int id) const {
    for (const auto& c : controls("MainForm", std::to_string(id), "tilebox_main")) {
      if (c.dataId == std::to_string(id)) return c;
    }
    return std::nullopt;
  }
  std::optional<ControlInfo> cardTick(int id) const {
    const auto found = controls("MainForm", "chk_select", std::to_string(id));
    if (found.empty()) return std::nullopt;
    return found.front();
  }
  // The equipment ids of a list's rows, from their device id labels, as the list scrolls from its
  // top until `rows` different ones have shown.
  std::set<int> rowsSeen(const std::string& list, std::size_t rows) {
    std::set<int> ids;
    for (const auto& text : rowLabelsSeen(list, "label_pad_id", rows)) ids.insert(std::stoi(text));
    return ids;
  }
  // What "全部设备(53)" counts; 0 before it shows.
  int listedCount() const {
    const auto label = controls("MainForm", "label_all_num");
    if (label.empty()) return 0;
    const std::string& text = label.front().text;
    const auto open = text.find('(');
    return open == std::string::npos ? 0 : std::atoi(text.c_str() + open + 1);
  }
  // A row's tick: the one level with the row's device id label.
  std::optional<ControlInfo> rowTick(const std::string& list, int id) const {
    std::optional<ControlInfo> label;
    for (const auto& l : controls("MainForm", "label_pad_id", list)) {
      if (!l.text.empty() && std::stoi(l.text) == id) label = l;
    }
    if (!label) return std::nullopt;
    return nearestInHeight(controls("MainForm", "chk_selected", list), label->rect);
  }
  // The control of `among` whose middle lies nearest the middle of `row` in height, within 24.
  static std::optional<ControlInfo> nearestInHeight(const std::vector<ControlInfo>& among, Rect row) {
    std::optional<ControlInfo> best;
    int bestGap = 25;
    for (const auto& c : among) {
      const int gap = std::abs(c.rect.centre().y - row.centre().y);
      if (c.rect.w > 0 && gap < bestGap) {
        best = c;
        bestGap = gap;
      }
    }
    return best;
  }
  // A group row's control (its "chkbox_show" or "chk_selected"), found beside its name.
  std::optional<ControlInfo> groupControl(const std::string& groupName, const std::string& name) const {
    for (const auto& label : controls("MainForm", "label_name", "padcode_tree")) {
      if (label.text == groupName && label.shown) return nearestInHeight(controls("MainForm", name, "padcode_tree"), label.rect);
    }
    return std::nullopt;
  }
  // Every device of the list has its row and its card.
  std::set<int> waitForRowsAndCards() {
    std::set<int> ids;
    const bool all = waitFor([&] {
      const int count = listedCount();
      if (count <= 0) return false;
      ids = rowsSeen("listbox_all", static_cast<std::size_t>(count));
      return static_cast<int>(ids.size()) == count &&
             std::all_of(ids.begin(), ids.end(), [&](int id) { return card(id).has_value(); });
    }, 60s);
    EXPECT_TRUE(all) << "the list's rows and cards never all came";
    return ids;
  }
  // The devices whose cards show in the grid's view.
  std::set<int> cardsInView(const std::set<int>& among) const {
    std::set<int> shown;
    for (int id : among) {
      const auto c = card(id);
      if (c && c->shown) shown.insert(id);
    }
    return shown;
  }
  // The grid scrolled from where it is to its end with the mouse wheel; the devices whose cards
  // showed on the way.
  std::set<int> cardsSeenScrollingDown(const std::set<int>& among) {
    const auto grid = controls("MainForm", "tilebox_main");
    EXPECT_FALSE(grid.empty());
    if (grid.empty()) return {};
    std::set<int> seen;
    waitFor([&] {
      const auto now = cardsInView(among);
      seen.insert(now.begin(), now.end());
      const auto create = controls("MainForm", "box_create_content", "tilebox_main");
      if (!create.empty() && create.front().shown && create.front().shownRect.h == create.front().rect.h) return true;
      screen_.click(grid.front().shownRect.centre(), 5);
      return false;
    }, 30s);
    return seen;
  }

  // The quick filter opened from "筛选", one of its boxes clicked until it shows `ticked`, and
  // applied.
  void applyQuickFilter(const std::string& box, bool ticked) {
    clickControl("MainForm", "btn_filter");
    ASSERT_TRUE(waitWindow("QuickFilterForm", 10s)) << "\"筛选\" opened no quick filter";
    clickControl("QuickFilterForm", box);
    ASSERT_TRUE(waitFor([&] {
      const auto shown = controls("QuickFilterForm", box);
      return !shown.empty() && shown.front().selected == ticked;
    }, 5s)) << box << " did not turn " << (ticked ? "on" : "off");
    clickControl("QuickFilterForm", "btn_apply");
    ASSERT_TRUE(waitWindowGone("QuickFilterForm", 10s)) << "the quick filter stayed after apply";
  }
};

TEST_F(RowsJourney, QuickFilterLeavesOnlyBaiduCardsAndRowsAndItsTagTakesItAway) {
  openMainWindow();
  if (HasFatalFailure()) return;
  const std::set<int> all = waitForRowsAndCards();
  ASSERT_FALSE(all.empty());

  applyQuickFilter("filter_device_10b", true);
  if (HasFatalFailure()) return;

  // The list holds the Baidu devices only, and so does the grid, from its top to its end.
  std::set<int> rows;
  EXPECT_TRUE(waitFor([&] { return (rows = rowsSeen("listbox_all", kBaidu.size())) == kBaidu; }, 10s))
      << "rows " << ::testing::PrintToString(rows);
  const std::set<int> seen = cardsSeenScrollingDown(all);
  EXPECT_EQ(seen, kBaidu) << "the grid showed other cards, or not every Baidu card";

  // The filter left its tag; a click on it takes the filter away.
  clickControl("MainForm", "filter_tag");
  EXPECT_TRUE(waitFor([&] { return rowsSeen("listbox_all", all.size()) == all; }, 10s))
      << "the rows did not all come back";
  std::set<int> others;
  std::set_difference(all.begin(), all.end(), kBaidu.begin(), kBaidu.end(), std::inserter(others, others.end()));
  EXPECT_TRUE(waitFor([&] { return !cardsInView(others).empty(); }, 10s)) << "no other card came back into the grid";
  EXPECT_TRUE(controls("MainForm", "filter_tag").empty());
}

TEST_F(RowsJourney, GroupRowsShowTheirDevicesInTheGridAndTickThemOnTheirCards) {
  openMainWindow();
  if (HasFatalFailure()) return;
  const std::set<int> all = waitForRowsAndCards();
  ASSERT_FALSE(all.empty());
  clickControl("MainForm", "option_list_group");
  // The default group starts shown: its show box takes it out of the grid.
  std::optional<ControlInfo> show;
  ASSERT_TRUE(waitFor([&] { return (show = groupControl("默认分组", "chkbox_show")) && show->selected; }, 10s))
      << "the default group is not shown at first";
  screen_.click(show->shownRect.centre());
  EXPECT_TRUE(waitFor([&] { return cardsInView(all).empty(); }, 10s)) << "cards stayed in the grid";

  // The show box of "办公" puts its devices, and only them, into the grid.
  show = groupControl("办公", "chkbox_show");
  ASSERT_TRUE(show && show->takesClick);
  screen_.click(show->shownRect.centre());
  std::set<int> inView;
  EXPECT_TRUE(waitFor([&] { return (inView = cardsInView(all)) == kOfficeGroup; }, 10s))
      << "cards in the grid " << ::testing::PrintToString(inView);
  EXPECT_TRUE(selected(groupControl("办公", "chkbox_show")));

  // The tick of "游戏" ticks each of its devices on its card.
  const auto tick = groupControl("游戏", "chk_selected");
  ASSERT_TRUE(tick && tick->takesClick && !tick->selected);
  screen_.click(tick->shownRect.centre());
  std::set<int> ticked;
  EXPECT_TRUE(waitFor([&] {
    ticked.clear();
    for (int id : all) {
      const auto check = cardTick(id);
      if (check && check->selected) ticked.insert(id);
    }
    return ticked == kGamesGroup;
  }, 10s)) << "ticked cards " << ::testing::PrintToString(ticked);
  EXPECT_TRUE(selected(groupControl("游戏", "chk_selected")));
  EXPECT_FALSE(selected(groupControl("默认分组", "chk_selected")));
  for (int id : kDefaultGroup) EXPECT_FALSE(selected(cardTick(id))) << id;
}

// A search typed into the device bar lists exactly the devices it finds, as many as its counter
// says, row by row as the result list scrolls through; its clear button brings every row back.
TEST_F(RowsJourney, ASearchListsTheDevicesItFindsAndItsClearButtonBringsEveryRowBack) {
  openMainWindow();
  if (HasFatalFailure()) return;
  const std::set<int> all = waitForRowsAndCards();
  ASSERT_FALSE(all.empty());
  clickControl("MainForm", "rich_search_name");
  screen_.type("20");
  const auto found = [&] {
    const auto label = controls("MainForm", "label_search_result_num");  // "搜索结果(12)"
    if (label.empty() || !label.front().shown) return -1;
    const auto open = label.front().text.find('(');
    return open == std::string::npos ? -1 : std::atoi(label.front().text.c_str() + open + 1);
  };
  int count = -1;
  ASSERT_TRUE(waitFor([&] { return (count = found()) > 0; }, 10s)) << "the search showed no result counter";
  std::set<int> rows;
  EXPECT_TRUE(waitFor([&] {
    rows = rowsSeen("listbox_search_result", static_cast<std::size_t>(count));
    return static_cast<int>(rows.size()) == count;
  }, 10s)) << count << " found, rows " << ::testing::PrintToString(rows);
  EXPECT_LT(rows.size(), all.size());
  for (int id : rows) EXPECT_TRUE(all.count(id)) << "a result row of a device the list does not hold: " << id;

  clickControl("MainForm", "btn_clear_search");
  EXPECT_TRUE(waitFor([&] { return rowsSeen("listbox_all", all.size()) == all; }, 10s))
      << "the rows did not all come back after the search was cleared";
}

// A folded group's device rows are not made until it opens: its fold box opens it to exactly its
// devices' rows, seen scrolling the tree through, and closes it again.
TEST_F(RowsJourney, AGroupOpensToItsDeviceRowsAndFoldsAgain) {
  openMainWindow();
  if (HasFatalFailure()) return;
  clickControl("MainForm", "option_list_group");
  std::optional<ControlInfo> fold;
  ASSERT_TRUE(waitFor([&] { return (fold = groupControl("游戏", "chk_fold")) && fold->takesClick; }, 10s))
      << "the group 游戏 shows no fold box";
  const auto shownRows = [&] {
    std::set<int> ids;
    for (const auto& label : controls("MainForm", "label_pad_id", "padcode_tree")) {
      if (label.shown && !label.text.empty()) ids.insert(std::stoi(label.text));
    }
    return ids;
  };
  ASSERT_TRUE(shownRows().empty()) << "device rows show before any group opens";
  screen_.click(fold->shownRect.centre());
  EXPECT_TRUE(waitFor([&] { return !shownRows().empty(); }, 10s)) << "the group opened to no device row";
  std::set<int> rows;
  EXPECT_TRUE(waitFor([&] { return (rows = rowsSeen("padcode_tree", kGamesGroup.size())) == kGamesGroup; }, 10s))
      << "rows " << ::testing::PrintToString(rows);

  // The tree, scrolled through, is wheeled back until the group's row shows.
  ASSERT_TRUE(scrollListFromTop("padcode_tree", kGamesGroup.size() + 8, [&] {
    return (fold = groupControl("游戏", "chk_fold")) && fold->takesClick;
  })) << "the open group's fold box never showed again";
  screen_.click(fold->shownRect.centre());
  EXPECT_TRUE(waitFor([&] { return shownRows().empty(); }, 10s)) << "device rows stayed after the group folded";
}

TEST_F(RowsJourney, ATickOnACardShowsOnItsRowAndTheOtherWayRound) {
  openMainWindow();
  if (HasFatalFailure()) return;
  const std::set<int> all = waitForRowsAndCards();
  ASSERT_FALSE(all.empty());

  // A card in view, ticked there.
  std::optional<int> onCard;
  for (int id : all) {
    const auto check = cardTick(id);
    if (check && check->takesClick && !check->selected) {
      onCard = id;
      screen_.click(check->shownRect.centre());
      break;
    }
  }
  ASSERT_TRUE(onCard) << "no card tick to click";
  // The list, scrolled through before, is wheeled back until the card's row shows.
  ASSERT_TRUE(scrollListFromTop("listbox_all", all.size(), [&] {
    const auto row = rowTick("listbox_all", *onCard);
    return row && row->takesClick;
  })) << "the row of " << *onCard << " never showed";
  EXPECT_TRUE(waitFor([&] { return selected(rowTick("listbox_all", *onCard)); }, 10s)) << "the tick on card " << *onCard << " did not show on its row";

  // A row in view whose card shows, ticked there.
  std::optional<int> onRow;
  for (int id : all) {
    const auto row = rowTick("listbox_all", id);
    const auto tick = cardTick(id);
    if (id != *onCard && row && row->takesClick && !row->selected && tick && tick->shown) {
      onRow = id;
      screen_.click(row->shownRect.centre());
      break;
    }
  }
  ASSERT_TRUE(onRow) << "no row tick to click";
  EXPECT_TRUE(waitFor([&] { return selected(cardTick(*onRow)); }, 10s))
      << "the tick on the row of " << *onRow << " did not show on its card";

  // Taken off on the row, it goes from the card too.
  const auto back = rowTick("listbox_all", *onCard);
  ASSERT_TRUE(back && back->takesClick);
  screen_.click(back->shownRect.centre());
  EXPECT_TRUE(waitFor([&] { return !selected(cardTick(*onCard)); }, 10s))
      << "the untick on the row of " << *onCard << " did not show on its card";
  EXPECT_TRUE(selected(cardTick(*onRow)));
}

// The selection commands over the shown devices, powered-off ones filtered out: after each of
// 全选, 取消, one tick and 反选 every card in view and every row shows the tick the selection
// holds, and a batch reboot then asks for exactly the ticked devices.
TEST_F(RowsJourney, SelectionCommandsShowOnEveryCardInViewAndEveryRowAndTheBatchRebootTakesThem) {
  openMainWindow();
  if (HasFatalFailure()) return;
  const std::set<int> all = waitForRowsAndCards();
  ASSERT_FALSE(all.empty());
  applyQuickFilter("filter_show_shutdown", false);
  if (HasFatalFailure()) return;
  std::set<int> shown;
  ASSERT_TRUE(waitFor([&] {
    const int count = listedCount();
    shown = rowsSeen("listbox_all", static_cast<std::size_t>(std::max(count, 0)));
    return !shown.empty() && static_cast<int>(shown.size()) == count && shown.size() < all.size();
  }, 10s)) << "the powered-off devices stayed in the list";

  // Every shown device's row near the list's view (the others have no controls until they come
  // near) and, when its card shows in the grid, its card agree with `wanted`, in their state and,
  // for the cards, in the pixels of the tick.
  const auto expectTicks = [&](const std::string& step, const std::function<bool(int)>& wanted) {
    std::vector<std::string> wrong;
    int cardsJudged = 0;
    int rowsJudged = 0;
    const bool agree = waitFor([&] {
      wrong.clear();
      cardsJudged = 0;
      rowsJudged = 0;
      for (int id : shown) {
        const bool want = wanted(id);
        if (const auto row = rowTick("listbox_all", id)) {
          ++rowsJudged;
          if (row->selected != want) wrong.push_back("row " + std::to_string(id));
        }
        const auto c = card(id);
        if (!c || !c->shown || 2 * c->shownRect.h < c->rect.h) continue;
        const auto tick = cardTick(id);
        if (!tick || !tick->shown) continue;
        ++cardsJudged;
        const double share = strongColourShare({tick->rect.x, tick->rect.y, std::min(16, tick->rect.w), std::min(16, tick->rect.h)});
        if (tick->selected != want || (want ? share < 0.4 : share > 0.2)) {
          wrong.push_back("card " + std::to_string(id) + " (blue share " + std::to_string(share) + ")");
        }
      }
      return wrong.empty() && cardsJudged > 0 && rowsJudged > 0;
    }, 10s);
    EXPECT_TRUE(agree) << step << ": " << cardsJudged << " cards in view, " << rowsJudged << " rows; wrong: "
                       << ::testing::PrintToString(wrong);
  };
  // Every row agrees with `wanted` as the list scrolls from its top to its end: a row far from
  // the view takes the ticks when it comes near.
  const auto expectTicksScrollingTheList = [&](const std::string& step, const std::function<bool(int)>& wanted) {
    // Each row as it was last seen: a row filled as it comes near takes the command's tick a
    // step later, as a person sees it settle.
    std::map<int, bool> rightWhenLastSeen;
    const auto look = [&] {
      const auto ticks = controls("MainForm", "chk_selected", "listbox_all");
      for (const auto& label : controls("MainForm", "label_pad_id", "listbox_all")) {
        if (!label.shown || label.text.empty()) continue;
        const auto tick = nearestInHeight(ticks, label.rect);
        if (!tick) continue;
        const int id = std::stoi(label.text);
        rightWhenLastSeen[id] = tick->selected == wanted(id);
      }
      return rightWhenLastSeen.size() >= shown.size() &&
             std::all_of(rightWhenLastSeen.begin(), rightWhenLastSeen.end(), [](const auto& row) { return row.second; });
    };
    // On a busy machine a flick may take a row past before it was filled: the list is scrolled
    // through again, the rows judged before kept.
    waitFor([&] { return scrollListFromTop("listbox_all", shown.size(), look); }, 10s);
    std::set<int> judged;
    std::set<int> wrong;
    for (const auto& [id, right] : rightWhenLastSeen) {
      judged.insert(id);
      if (!right) wrong.insert(id);
    }
    EXPECT_EQ(judged, shown) << step << ": not every row showed scrolling the list";
    EXPECT_TRUE(wrong.empty()) << step << ": rows with the wrong tick " << ::testing::PrintToString(wrong);
  };

  clickControl("MainForm", "chk_all");
  expectTicks("全选", [](int) { return true; });
  clickControl("MainForm", "btn_cancel");
  expectTicks("取消", [](int) { return false; });

  int single = 0;
  for (int id : shown) {
    if (const auto box = clickableTick(std::to_string(id))) {
      single = id;
      screen_.click(box->shownRect.centre());
      break;
    }
  }
  ASSERT_NE(single, 0) << "no card's tick takes a click";
  expectTicks("one tick", [single](int id) { return id == single; });
  clickControl("MainForm", "chk_counter_election");
  expectTicks("反选", [single](int id) { return id != single; });
  expectTicksScrollingTheList("反选", [single](int id) { return id != single; });

  clickControl("MainForm", "btn_batch");
  ASSERT_TRUE(waitWindow("BatchMenuWnd", 10s)) << "no batch menu after its button";
  const auto rebootItem = waitControl("BatchMenuWnd", "menu_batch_reboot", {}, 10s);
  ASSERT_TRUE(rebootItem) << "the batch menu has no reboot item";
  screen_.moveTo(rebootItem->shownRect.centre());
  ASSERT_TRUE(waitWindow("MenuBatchRebootSubWnd", 10s));
  clickControl("MenuBatchRebootSubWnd", "menu_reboot_immediate");
  ASSERT_TRUE(waitWindow("MsgBox", 10s)) << "no confirmation after the reboot item";
  clickControl("MsgBox", "btn_yes");
  constexpr const char* kReboot = "/quenvar/api/padManage/padReboot";
  ASSERT_TRUE(waitFor([&] { return !service_.requestsTo(kReboot).empty(); }, 15s)) << "no reboot request";
  const auto sent = service_.requestsTo(kReboot);
  ASSERT_EQ(sent.size(), 1u);
  Json::Value body;
  ASSERT_TRUE(Json::Reader().parse(sent.front().body, body)) << sent.front().body;
  std::set<std::string> got;
  for (const auto& code : body["padCodes"]) got.insert(code.asString());
  std::set<std::string> ticked;
  for (int id : shown) {
    if (id != single) ticked.insert(padCodeOf(id));
  }
  EXPECT_EQ(got, ticked) << sent.front().body;
}

}  // namespace
}  // namespace journey
