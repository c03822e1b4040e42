// Three running devices ticked on their cards and rebooted together from the batch menu: the
// ticks show on the cards, the reboot waits for the confirmation, and the service is asked to
// reboot exactly the three ticked phones.
#include <json/json.h>

#include <algorithm>
#include <map>
#include <set>

#include "journey.h"

// A namespace of its own: the journeys build as one unit, where anonymous helpers would meet.
namespace journey::batch_reboot {
namespace {

using namespace std::chrono_literals;

// Running devices of the demo account (running, not expired, not lent out): equipment id and
// pad code. Which of them show first depends on the list's order, so any three will do.
const std::map<std::string, std::string> kRunning = {
    {"101", "BD0000101"}, {"102", "VE0000102"}, {"103", "VE0000103"}, {"104", "QR0000104"}, {"202", "VE0000202"},
    {"206", "VE0000206"}, {"207", "VF0000207"}, {"211", "VF0000211"}, {"212", "QR0000212"}, {"216", "QR0000216"},
    {"221", "BD0000221"}, {"222", "VE0000222"}, {"226", "VE0000226"}, {"227", "VF0000227"}, {"231", "VF0000231"},
    {"236", "QR0000236"}, {"237", "BD0000237"}, {"242", "VE0000242"}, {"246", "VE0000246"}, {"247", "VF0000247"},
    {"251", "VF0000251"}, {"252", "QR0000252"}, {"256", "QR0000256"}, {"261", "BD0000261"}};

constexpr const char* kReboot = "/quenvar/api/padManage/padReboot";
constexpr int kWheelDown = 5;
// The ticked box is the kit's primary blue; the empty one is white with a grey rim.
constexpr double kTickedShare = 0.4;

bool inside(Point p, Rect r) { return p.x >= r.x && p.y >= r.y && p.x < r.x + r.w && p.y < r.y + r.h; }

TEST_F(Journey, ThreeTickedCardsRebootTogetherFromTheBatchMenu) {
  openMainWindow();
  ASSERT_FALSE(HasFatalFailure());
  std::vector<std::string> running;
  for (const auto& [id, pad] : kRunning) running.push_back(id);
  ASSERT_TRUE(waitCardOf(running)) << "no running device's card in view";

  // The tick box of a device's card, when one shows in the main window and takes a click.
  const auto clickableTick = [&](const std::string& id) -> std::optional<ControlInfo> {
    const auto main = window("MainForm");
    if (!main) return std::nullopt;
    for (const auto& box : controls("MainForm", "chk_select", id)) {
      if (box.takesClick && box.shownRect.h == box.rect.h && inside(box.shownRect.centre(), main->rect)) return box;
    }
    return std::nullopt;
  };
  const auto ticked = [&](const std::string& id) {
    const auto boxes = controls("MainForm", "chk_select", id);
    return std::any_of(boxes.begin(), boxes.end(), [](const ControlInfo& box) { return box.selected; });
  };
  // Where a card lies in the scrolled list, whether it shows or not.
  const auto cardTop = [&](const std::string& id) {
    const auto cards = controls("MainForm", id);
    return cards.empty() ? 0 : cards.front().rect.y;
  };
  // The card list one wheel step further down, once its cards have moved.
  const auto scrollCards = [&](const std::string& anyCard) {
    const auto list = waitControl("MainForm", "tilebox_main");
    if (!list) return false;
    const int before = cardTop(anyCard);
    screen_.click(list->shownRect.centre(), kWheelDown);
    return waitFor([&] { return cardTop(anyCard) != before; }, 5s);
  };

  // Three running devices ticked on their cards, the list scrolled down while fewer show; each
  // tick shows on its card.
  std::vector<std::string> chosen;
  while (chosen.size() < 3) {
    std::optional<ControlInfo> box;
    std::string id;
    for (const auto& [candidate, pad] : kRunning) {
      if (std::find(chosen.begin(), chosen.end(), candidate) != chosen.end()) continue;
      if ((box = clickableTick(candidate))) {
        id = candidate;
        break;
      }
    }
    if (!box) {
      ASSERT_TRUE(scrollCards(chosen.empty() ? running.front() : chosen.front()))
          << "only " << chosen.size() << " running devices could be ticked on their cards";
      continue;
    }
    EXPECT_FALSE(box->selected) << "card " << id << " was ticked before its click";
    screen_.click(box->shownRect.centre());
    EXPECT_TRUE(waitFor([&] { return ticked(id); }, 10s)) << "card " << id << " did not take the tick";
    const Rect icon{box->rect.x, box->rect.y, 16, 16};
    EXPECT_TRUE(waitFor([&] { return strongColourShare(icon) > kTickedShare; }, 10s))
        << "card " << id << " does not show its tick; share " << strongColourShare(icon);
    chosen.push_back(id);
  }
  for (const auto& id : chosen) EXPECT_TRUE(ticked(id)) << "card " << id << " lost its tick";
  const auto selectAll = controls("MainForm", "chk_all");
  ASSERT_FALSE(selectAll.empty());
  EXPECT_EQ(selectAll.front().text.rfind("全选(3/", 0), 0u)
      << "the tick count reads \"" << selectAll.front().text << "\"";

  clickControl("MainForm", "btn_batch");
  ASSERT_TRUE(waitWindow("BatchMenuWnd", 10s)) << "no batch menu after its button";
  const auto rebootItem = waitControl("BatchMenuWnd", "menu_batch_reboot", {}, 10s);
  ASSERT_TRUE(rebootItem) << "the batch menu has no reboot item";
  screen_.moveTo(rebootItem->shownRect.centre());
  ASSERT_TRUE(waitWindow("MenuBatchRebootSubWnd", 10s)) << "no reboot sub-menu while the pointer rests on its item";
  clickControl("MenuBatchRebootSubWnd", "menu_reboot_immediate");

  ASSERT_TRUE(waitWindow("MsgBox", 10s)) << "no confirmation after the reboot item";
  const auto question = controls("MsgBox", "content");
  ASSERT_FALSE(question.empty());
  EXPECT_EQ(question.front().text, "确定重启设备？");
  EXPECT_TRUE(service_.requestsTo(kReboot).empty()) << "the reboot went out before the confirmation";
  clickControl("MsgBox", "btn_yes");

  ASSERT_TRUE(waitFor([&] { return !service_.requestsTo(kReboot).empty(); }, 15s))
      << "no reboot request after the confirmation";
  EXPECT_TRUE(waitWindowGone("MsgBox", 10s));
  const auto sent = service_.requestsTo(kReboot);
  ASSERT_EQ(sent.size(), 1u);
  Json::Value body;
  ASSERT_TRUE(Json::Reader().parse(sent.front().body, body)) << sent.front().body;
  ASSERT_TRUE(body["padCodes"].isArray()) << sent.front().body;
  std::multiset<std::string> got;
  for (const auto& code : body["padCodes"]) got.insert(code.asString());
  std::multiset<std::string> wanted;
  for (const auto& id : chosen) wanted.insert(kRunning.at(id));
  EXPECT_EQ(got, wanted) << sent.front().body;
  EXPECT_FALSE(body.isMember("resourcePolicy")) << "a batch reboot names no resource policy";
  EXPECT_TRUE(service_.requestsTo("/quenvar/api/padManage/padLocalReboot").empty());
}

}  // namespace
}  // namespace journey::batch_reboot
