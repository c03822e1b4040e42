// The device menu: which items show for which device, the permission reply, and the real menu
// opened from a card against the local service.
#include <json/json.h>

#include "core/global_data.h"
#include "core/string_utils.h"
#include "devices/card_menu_plan.h"
#include "devices/pad_card_item.h"
#include "devices_fixture.h"
#include "platform/kit/components/menu_wnd.h"
#include "platform/kit/label.h"

namespace devices_test {
namespace {

// Permissions that show and enable all three operation types the menu asks about, so that only the
// device itself can hide an item.
OperateInfoMap allowAll() {
  OperateInfoMap infos;
  for (const char* type : {"zoneChangeOpType", "changeConfig", "upOrDownConfig"}) infos[type] = {type, true, true, "", ""};
  return infos;
}

// One device and the items its menu must show or hide. The lists need not be complete: an item in
// neither of them is not checked.
struct MenuCase {
  const char* what;
  std::string supplierType;
  int status;
  std::int64_t expiry;
  std::string authorisedTo;
  int authorizeType;
  std::int64_t authorisationEnds;
  std::vector<std::string> shown;
  std::vector<std::string> hidden;
};

TEST(MenuBase, ItemsFollowTheDevice) {
  // An expiry of 0 marks the hourly devices, which get stop or open, and delete, but no renew.
  // Supplier type 2 has menu_reboot1 and menu_reboot2 where types 1 and 7 have menu_reboot. An
  // authorised id of "0" means nobody, and one that is no number must still yield a plan with the
  // owner's items.
  const MenuCase cases[] = {
      {"view only for me", "1", 1, kNow + 1000, "10001", 2, kNow + 3'600'000, {"menu_cancel_auth"},
       {"menu_transfer", "menu_authorize", "menu_move", "menu_reboot", "menu_reboot1", "menu_reboot2", "menu_reset",
        "menu_stop", "menu_open", "menu_delete", "menu_renew", "menu_change_region", "menu_change_machine",
        "menu_change_device", "menu_change_config"}},
      {"authorised to me, full access", "1", 1, kNow + 1000, "10001", 1, kNow + 3'600'000,
       {"menu_reboot", "menu_change_machine", "menu_cancel_auth"},
       {"menu_transfer", "menu_authorize", "menu_renew", "menu_reset", "menu_move"}},
      {"running monthly Volcano, authorised to nobody", "2", 1, kNow + 1000, "0", 1, 0,
       {"menu_reboot1", "menu_reboot2", "menu_change_region", "menu_change_machine", "menu_renew", "menu_reset",
        "menu_transfer", "menu_authorize"},
       {"menu_reboot", "menu_stop", "menu_delete", "menu_open", "menu_cancel_auth"}},
      {"stopped hourly device", "1", 2, 0, "", 1, 0, {"menu_open", "menu_delete"},
       {"menu_reboot", "menu_reboot1", "menu_reboot2", "menu_stop", "menu_change_machine", "menu_reset", "menu_renew"}},
      {"running hourly device", "7", 1, 0, "", 1, 0, {"menu_stop", "menu_delete", "menu_reboot", "menu_reset"},
       {"menu_open", "menu_renew"}},
      {"authorised to another account", "4", 1, kNow + 1000, "20002", 1, kNow + 1000,
       {"menu_move", "menu_reset", "menu_renew", "menu_cancel_auth"}, {}},
      {"authorised id that is no number", "2", 1, kNow + 1000, "abc", 1, kNow + 1000,
       {"menu_move", "menu_reset", "menu_transfer"}, {}},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.what);
    PadInfo pad;
    pad.equipmentId = 7;
    pad.supplierType = c.supplierType;
    pad.status = c.status;
    pad.signExpirationTimeTamp = c.expiry;
    pad.authorizedUserId = c.authorisedTo;
    pad.authorizeType = c.authorizeType;
    pad.authorizedExpirationTimeTamp = c.authorisationEnds;
    const CardMenuPlan plan = planCardMenu(pad, kUser, kNow, allowAll());
    for (const auto& name : c.shown) {
      // The plan must mention the item at all before its value is read. A missing name is not the
      // same as hidden, since at() would throw and the skin's own setting would stay in force.
      ASSERT_TRUE(plan.visible.count(name)) << name;
      EXPECT_TRUE(plan.visible.at(name)) << name;
    }
    for (const auto& name : c.hidden) {
      ASSERT_TRUE(plan.visible.count(name)) << name;
      EXPECT_FALSE(plan.visible.at(name)) << name;
    }
  }
}

TEST(MenuBase, ViewOnlyMenuLeavesRenameToTheSkinAndShowsTheTimeLeft) {
  PadInfo pad;
  pad.equipmentId = 7;
  pad.authorizedUserId = "10001";
  pad.authorizeType = 2;
  // Ninety seconds left, so the authorisation is still running and the remaining time is not
  // empty.
  pad.authorizedExpirationTimeTamp = kNow + 90'000;
  const CardMenuPlan plan = planCardMenu(pad, kUser, kNow, {});
  EXPECT_TRUE(plan.reduced);
  // These names are absent from the plan instead of being set to true, so the plan makes no
  // decision about them.
  EXPECT_EQ(plan.visible.count("menu_rename"), 0u);
  EXPECT_EQ(plan.visible.count("menu_copy"), 0u);
  EXPECT_EQ(plan.remainingText.rfind(L"剩余时长 : ", 0), 0u);
  // Only checks that something follows the label, leaving the wording of the time open.
  EXPECT_GT(plan.remainingText.size(), std::wstring(L"剩余时长 : ").size());
}

TEST(MenuBase, MissingOperationTypesHideOrLockTheirItems) {
  PadInfo pad;
  pad.equipmentId = 7;
  pad.supplierType = "1";
  pad.status = 1;
  // The empty permission map stands for a reply without any of the three types. The region item
  // stays visible but cannot be chosen, while the other two disappear.
  const CardMenuPlan plan = planCardMenu(pad, kUser, kNow, {});
  EXPECT_TRUE(plan.visible.at("menu_change_region"));
  EXPECT_FALSE(plan.regionChoosable);
  EXPECT_FALSE(plan.visible.at("menu_change_device"));
  EXPECT_FALSE(plan.visible.at("menu_change_config"));
}

TEST(MenuBase, MoveIsHiddenWhileAnAuthorisationToNobodyElseRuns) {
  // Neither an empty id nor this account's own id lets the item through while the authorisation
  // has even 1 ms left. The table above shows it for another account.
  for (const std::string& authorised : {std::string(), std::string("10001")}) {
    PadInfo pad;
    pad.equipmentId = 7;
    pad.authorizedUserId = authorised;
    pad.authorizedExpirationTimeTamp = kNow + 1;
    EXPECT_FALSE(planCardMenu(pad, kUser, kNow, {}).visible.at("menu_move")) << authorised;
  }
}

TEST(MenuBase, DeviceIdTextIsElevenDigits) {
  // Short ids are padded with zeros on the left. Longer ones keep their last eleven digits, so the
  // 15-digit example loses its leading 1234.
  const std::pair<std::string, std::wstring> cases[] = {
      {"12345678", L"00012345678"}, {"12345", L"00000012345"}, {"123456789012345", L"56789012345"}, {"0", L"00000000000"}};
  for (const auto& [id, text] : cases) EXPECT_EQ(utils::formatDeviceId(id), text) << id;
}

TEST(MenuBase, PermissionReplyIsReadDefensively) {
  struct Reply {
    const char* body;
    std::size_t count;
  };
  // The first reply names one type twice and gives one entry. The next three lack a usable list
  // and give none. In the last, wrongly typed fields do not discard their element, but the bare 7
  // is skipped, leaving one.
  const Reply replies[] = {
      {R"({"code":200,"data":{"operateInfos":[{"opType":"changeConfig","canShow":true},{"opType":"changeConfig","canShow":false,"canClick":true}]}})", 1},
      {R"({"code":200,"data":{}})", 0},
      {R"({"code":200,"data":"x"})", 0},
      {R"([1,2])", 0},
      {R"({"code":200,"data":{"operateInfos":[{"opType":"zoneChangeOpType","canShow":"yes","opTip":5}, 7]}})", 1},
  };
  for (const Reply& r : replies) {
    Json::Value value;
    ASSERT_TRUE(Json::Reader().parse(r.body, value)) << r.body;
    // Starts with an old entry that must be gone after each reply, including the malformed ones.
    // Permissions of an earlier device would otherwise carry over.
    OperateInfoMap infos{{"stale", {"stale", true, true, "", ""}}};
    readOperateInfos(value, infos);
    EXPECT_EQ(infos.size(), r.count) << r.body;
    EXPECT_EQ(infos.count("stale"), 0u);
  }
  Json::Value later;
  Json::Reader().parse(replies[0].body, later);
  OperateInfoMap infos;
  readOperateInfos(later, infos);
  EXPECT_FALSE(findOperateInfo(infos, "changeConfig").canShow);  // the later element wins
  EXPECT_TRUE(findOperateInfo(infos, "changeConfig").canClick);
  // A type missing from the map is answered with an entry that does not show, so callers need no
  // separate check for presence.
  EXPECT_FALSE(findOperateInfo(infos, "upOrDownConfig").canShow);
}

class MenuFromCard : public DevicesTest {
 protected:
  // Waits for the reply that opens the menu and returns the newest one. It gives null if none
  // appears in time, so callers must assert on it first.
  nim_comp::CMenuWnd* openMenu() {
    nim_comp::CMenuWnd* menu = nullptr;
    runUntil([&] {
      const auto menus = nim_comp::CMenuWnd::GetOpenMenus();
      menu = menus.empty() ? nullptr : menus.back();
      return menu != nullptr;
    });
    return menu;
  }
};

TEST_F(MenuFromCard, RightClickShowsTheServicesItemsAtTheCursor) {
  auto pad = addPad(246, "2");
  // Uses the server time held in the view state, not kNow, because the card opens the real menu
  // against that clock. The device thus still has 100 seconds to run.
  pad->signExpirationTimeTamp = GlobalData::instance().viewState()->serverTimeMs + 100000;
  PadCardItem* card = addCard(pad);
  backend_->SetCursorPos({300, 200});
  card->onScreenMenu(nullptr);
  nim_comp::CMenuWnd* menu = openMenu();
  ASSERT_NE(menu, nullptr);
  // The phone's own permissions: region allowed, change of device refused, configuration absent.
  EXPECT_TRUE(menu->FindMenuElement(L"menu_change_region")->IsMouseEnabled());
  EXPECT_FALSE(menu->FindMenuElement(L"menu_change_device")->IsVisible());
  EXPECT_FALSE(menu->FindMenuElement(L"menu_change_config")->IsVisible());
  EXPECT_TRUE(menu->FindMenuElement(L"menu_reboot1")->IsVisible());
  auto* id = dynamic_cast<ui::Label*>(menu->FindMenuElement(L"menu_copy")->FindSubControl(L"label_id"));
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->GetText(), L"00000000246");
  const ui::UiRect at = ui::headless::Native(menu)->GetBounds();
  EXPECT_EQ(at.left, 300);
  EXPECT_EQ(at.top, 200);
}

TEST_F(MenuFromCard, MoreButtonMenuOpensWhereItWasClicked) {
  PadCardItem* card = addCard(addPad(246, "2"));
  backend_->SetCursorPos({120, 80});
  card->onMoreClicked(nullptr);
  // The menu must keep the position of the click. Reading the cursor only when the reply arrives
  // would open it at 600, 500.
  backend_->SetCursorPos({600, 500});  // the mouse moves on before the reply
  nim_comp::CMenuWnd* menu = openMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(ui::headless::Native(menu)->GetBounds().left, 120);
  EXPECT_EQ(ui::headless::Native(menu)->GetBounds().top, 80);
}

TEST_F(MenuFromCard, DefaultPermissionsCarryTheMenusThreeTypes) {
  PadCardItem* card = addCard(addPad(261, "1"));
  card->onScreenMenu(nullptr);
  nim_comp::CMenuWnd* menu = openMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->FindMenuElement(L"menu_change_device")->IsVisible());
  EXPECT_TRUE(menu->FindMenuElement(L"menu_change_config")->IsVisible());
  EXPECT_TRUE(menu->FindMenuElement(L"menu_change_region")->IsMouseEnabled());
}

TEST_F(MenuFromCard, CardLockedMeanwhileShowsNoMenu) {
  PadCardItem* card = addCard(addPad(246, "2"));
  card->onScreenMenu(nullptr);
  // Locks the card after the request was started but before its reply is handled, so the check has
  // to happen again on arrival.
  card->setControlsLocked(true);
  // Seeing the request in the log proves that it was sent. Without this, an empty menu list could
  // simply mean that nothing had been asked yet.
  ASSERT_TRUE(runUntil([&] {
    for (const auto& r : service_->context().store<service::RequestLog>().all()) {
      if (r.path.find("getEquipmentOperateInfo") != std::string::npos) return true;
    }
    return false;
  }));
  // Lets the reply be handled before the menus are counted, so a menu that opens late is not
  // missed.
  ASSERT_TRUE(drain());
  EXPECT_TRUE(nim_comp::CMenuWnd::GetOpenMenus().empty());
}

TEST_F(MenuFromCard, FailureShowsTheServicesMessage) {
  PadCardItem* card = addCard(addPad(265 + 1000, "1"));  // no such phone for this account
  card->onScreenMenu(nullptr);
  // Waiting for the notice also shows that the reply has been handled, so the check for open menus
  // below does not come too early.
  ASSERT_TRUE(runUntil([] { return hasNotice(L"设备不存在"); }));
  EXPECT_TRUE(nim_comp::CMenuWnd::GetOpenMenus().empty());
}

}  // namespace
}  // namespace devices_test
