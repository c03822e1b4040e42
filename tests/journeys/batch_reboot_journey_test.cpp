// Three running devices ticked on their cards and rebooted together from the batch menu: the
// ticks show on the cards, the reboot waits for the confirmation, and the service is asked to
// reboot exactly the three ticked phones.
#include <json/json.h>

#include <set>

#include "journey.h"

// A namespace of its own: the journeys build as one unit, where anonymous helpers would meet.
namespace journey::batch_reboot {
namespace {

using namespace std::chrono_literals;

constexpr const char* kReboot = "/quenvar/api/padManage/padReboot";
// The ticked box is the kit's primary blue; the empty one is white with a grey rim.
constexpr double kTickedShare = 0.4;

TEST_F(Journey, ThreeTickedCardsRebootTogetherFromTheBatchMenu) {
  openMainWindow();
  ASSERT_FALSE(HasFatalFailure());
  // Which of the running devices show first depends on the list's order, so any three will do.
  const std::vector<Phone> running = runningPhones({"1", "2", "4", "7"});
  std::vector<std::string> runningIds;
  for (const auto& phone : running) runningIds.push_back(phone.id);
  ASSERT_TRUE(waitCardOf(runningIds)) << "no running device's card in view";

  // Three running devices ticked on their cards; each tick shows on its card.
  const std::vector<Phone> chosen = tickCards(running, 3, [&](const Phone& phone, const ControlInfo& box) {
    const Rect icon{box.rect.x, box.rect.y, 16, 16};
    EXPECT_TRUE(waitFor([&] { return strongColourShare(icon) > kTickedShare; }, 10s))
        << "card " << phone.id << " does not show its tick; share " << strongColourShare(icon);
  });
  ASSERT_EQ(chosen.size(), 3u);
  for (const auto& phone : chosen) EXPECT_TRUE(ticked(phone.id)) << "card " << phone.id << " lost its tick";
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
  for (const auto& phone : chosen) wanted.insert(phone.padCode);
  EXPECT_EQ(got, wanted) << sent.front().body;
  EXPECT_FALSE(body.isMember("resourcePolicy")) << "a batch reboot names no resource policy";
  EXPECT_TRUE(service_.requestsTo("/quenvar/api/padManage/padLocalReboot").empty());
}

}  // namespace
}  // namespace journey::batch_reboot
