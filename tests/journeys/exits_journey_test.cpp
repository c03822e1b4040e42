// Every window that a menu or button of the main window or a phone window opens has a way out: each is opened as
// a person opens it, its main control used, and left once by its close control and once by
// Escape; what it sends reaches the service, it is gone, and the main window takes clicks again.
// One client walks the whole table.
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "journey.h"

namespace journey {
namespace {
// Named, because the journeys build as one unity source and share the anonymous namespace.
namespace exits {

using namespace std::chrono_literals;

constexpr const char* kDeviceList = "/quenvar/api/userEquipment/list";
// Every page a web window shows is asked for at this path.
constexpr const char* kWebPage = "/quenvar-web-pc/navigationPage";

// One step of the way to a window: a click on a control of a window, a hover that opens a
// sub-menu, or a right-click on the picture of the card the walk uses.
struct Step {
  enum Kind { kClick, kHover, kCardMenu };
  Kind kind = kClick;
  const char* window = "";
  const char* control = "";
};
Step click(const char* window, const char* control) { return {Step::kClick, window, control}; }
Step hover(const char* window, const char* control) { return {Step::kHover, window, control}; }
Step cardMenu() { return {Step::kCardMenu}; }

struct Exit {
  const char* window;
  std::vector<Step> way;
  // A request the window makes when it opens; empty when it makes none.
  std::string sentOnOpen;
  // The control a person uses first, clicked once the window shows; empty when none.
  const char* use;
  const char* closeControl = "closebtn";
  // The window the way opened first and that opened this one: it must take clicks again once
  // this one is gone, and it is then left by its close control. Empty when the owner is the
  // window the walk starts from.
  const char* opener = "";
};

// The settings dialog of the account menu, from which the account windows open.
std::vector<Step> toSettings(std::vector<Step> then) {
  std::vector<Step> way = {click("MainForm", "btnbox_avatar"), click("MoreMenuWnd", "menu_setting")};
  way.insert(way.end(), then.begin(), then.end());
  return way;
}

// The authorisation management of 设备管理, from which the renewal windows open.
std::vector<Step> toAuthorizations(std::vector<Step> then) {
  std::vector<Step> way = {click("MainForm", "btn_authorized"), click("DeviceMenuWnd", "menu_authorize_management")};
  way.insert(way.end(), then.begin(), then.end());
  return way;
}

const std::vector<Exit>& exitTable() {
  static const std::vector<Exit> table = {
      // the top bar's account menu
      {"SettingsForm", {click("MainForm", "btnbox_avatar"), click("MoreMenuWnd", "menu_setting")}, "",
       "settings_nav_interface"},
      {"SwitchAccountsForm", {click("MainForm", "btnbox_avatar"), click("MoreMenuWnd", "menu_switch")}, "", ""},
      // the settings dialog's account buttons
      {"ModifyPhoneForm", toSettings({click("SettingsForm", "btn_settings_modify_phone")}), "", "", "closebtn",
       "SettingsForm"},
      {"ModifyPasswordForm", toSettings({click("SettingsForm", "btn_settings_modify_password")}), "", "", "closebtn",
       "SettingsForm"},
      {"WebViewForm", {click("MainForm", "btnbox_avatar"), click("MoreMenuWnd", "menu_coupon")}, kWebPage, ""},
      // the top bar's message centre
      {"WebViewForm", {click("MainForm", "btn_message")}, kWebPage, ""},
      // the device bar
      {"MacroRecordingFrom", {click("MainForm", "btn_macro_recording")}, "", ""},
      {"RenameForm", {click("MainForm", "btn_new_group1")}, "", "edit_rename"},
      {"QuickFilterForm", {click("MainForm", "btn_filter")}, "", "filter_billing_month"},
      // a card's device menu
      {"RenameForm", {cardMenu(), click("MenuWnd", "menu_rename")}, "", ""},
      {"ChangeRegionForm", {cardMenu(), click("MenuWnd", "menu_change_region")}, "", ""},
      // its question before a factory reset
      {"BasicMsgBox", {cardMenu(), click("MenuWnd", "menu_reset")}, "", ""},
      {"ReplacementForm", {cardMenu(), click("MenuWnd", "menu_change_machine")}, "", ""},
      // 设备管理
      {"AuthorizeManagementForm",
       {click("MainForm", "btn_authorized"), click("DeviceMenuWnd", "menu_authorize_management")},
       "/quenvar/api/padmanage/padAuthorize/list",
       "btn_search"},
      {"RenewalForm", toAuthorizations({click("AuthorizeManagementForm", "btn_renewal")}), "", "checkbox_agree",
       "btn_close", "AuthorizeManagementForm"},
      {"BatchRenewalForm",
       toAuthorizations({click("AuthorizeManagementForm", "chk_select_all"),
                         click("AuthorizeManagementForm", "btn_batch_renewal")}),
       "", "checkbox_agree", "btn_close", "AuthorizeManagementForm"},
      {"WebViewForm", {click("MainForm", "btn_authorized"), click("DeviceMenuWnd", "menu_transfer")}, kWebPage, ""},
      {"WebViewForm", {click("MainForm", "btn_authorized"), click("DeviceMenuWnd", "menu_authorize")}, kWebPage, ""},
      {"WebViewForm", {click("MainForm", "btn_authorized"), click("DeviceMenuWnd", "menu_device_record")}, kWebPage,
       ""},
      // the application menu, with devices ticked
      {"WebViewForm", {click("MainForm", "btn_application_operations"), click("ApplicationMenuWnd", "menu_start_app")},
       kWebPage, ""},
      // the batch menu, with devices ticked
      {"ScheduledRebootDetailForm",
       {click("MainForm", "btn_batch"), hover("BatchMenuWnd", "menu_batch_reboot"),
        click("MenuBatchRebootSubWnd", "menu_reboot_scheduled")},
       "/quenvar/api/timedtask/kcPadTimedTask/list",
       "btn_search"},
      {"BatchRenameForm", {click("MainForm", "btn_batch"), click("BatchMenuWnd", "menu_batch_rename")}, "",
       "btn_add_sorting"},
      {"ReplacementForm", {click("MainForm", "btn_batch"), click("BatchMenuWnd", "menu_batch_change_machine")}, "",
       ""},
      {"BatchChangeRegionForm", {click("MainForm", "btn_batch"), click("BatchMenuWnd", "menu_batch_change_region")}, "",
       ""},
      {"UploadFileForm", {click("MainForm", "btn_batch"), click("BatchMenuWnd", "menu_batch_install")}, "", ""},
      // its question before a one-click new device
      {"MsgBox", {click("MainForm", "btn_batch"), click("BatchMenuWnd", "menu_batch_renew")}, "", ""},
      // 更多: its question before a batch factory reset
      {"MsgBox", {click("MainForm", "btn_more_operations"), click("BatchMoreMenuWnd", "menu_more_batch_reset")}, "",
       ""},
  };
  return table;
}

// Windows that need ticked phones of two supplier types.
const std::vector<Exit>& syncExitTable() {
  static const std::vector<Exit> table = {
      {"SyncFilterForm", {click("MainForm", "chk_sync")}, "", ""},
  };
  return table;
}

// Windows of a phone window's tool column and title bar, by the phone window's class; "phone"
// stands for that window in a way.
const std::vector<Exit>& phoneExitTable(const std::string& phoneWindow) {
  static const std::vector<Exit> baidu = {
      {"BoardForm", {click("phone", "clipboard")}, "", "btn_paste", "btn_close"},
  };
  static const std::vector<Exit> volcano = {
      {"BoardForm", {click("phone", "clipboard")}, "", "btn_paste", "btn_close"},
      // the question before the data-saving mode
      {"MsgBox", {click("phone", "chk_save")}, "", ""},
  };
  return phoneWindow == "PadFormVE" ? volcano : baidu;
}

class ExitsJourney : public Journey {
 protected:
  size_t sent(const std::string& path) const { return path.empty() ? 0 : service_.requestsTo(path).size(); }

  bool failed(const std::string& why) const {
    ADD_FAILURE() << why << " (the screen: " << saveScreen(why.substr(0, 24)).string() << ")";
    return false;
  }

  // Follows the way to the window; false (with the failure said) when a step finds nothing.
  bool open(const Exit& exit) {
    for (const Step& step : exit.way) {
      if (step.kind == Step::kCardMenu) {
        // The list may have moved under a refresh: the card is looked for again.
        const auto card = wholeCard();
        if (!card) return failed("no card of a running phone in view");
        screen_.click(card->shownRect.centre(), 3);
        if (!waitWindow("MenuWnd", 10s)) return failed("no device menu on card " + card->dataId);
        continue;
      }
      const std::string window = std::string(step.window) == "phone" ? phoneWindow_ : step.window;
      if (!waitWindow(window, 10s)) return failed("no " + window);
      const auto control = waitControl(window, step.control, {}, 10s);
      if (!control) return failed("no " + std::string(step.control) + " in " + window);
      if (step.kind == Step::kHover) {
        screen_.moveTo(control->shownRect.centre());
      } else {
        screen_.click(control->shownRect.centre());
      }
    }
    if (!waitWindow(exit.window, 15s)) return failed("the way opened no " + std::string(exit.window));
    return true;
  }

  // A card of a running phone (whose window is of that class, when given) that takes a click
  // with most of its picture showing.
  std::optional<ControlInfo> wholeCard(const std::string& phoneWindow = {}) const {
    std::optional<ControlInfo> found;
    waitFor([&] {
      for (const std::string& id : cardIds_) {
        if (!phoneWindow.empty() && phoneWindowOf_.at(id) != phoneWindow) continue;
        for (const auto& card : controls("MainForm", id)) {
          if (card.takesClick && card.shownRect.h * 2 >= card.rect.h) return found = card, true;
        }
      }
      return false;
    }, 15s);
    return found;
  }

  // The main window is enabled and its refresh button, clicked, asks for the device list.
  void expectMainTakesClicks() {
    const auto main = window("MainForm");
    ASSERT_TRUE(main && main->enabled) << "the main window stayed disabled";
    const size_t before = sent(kDeviceList);
    clickControl("MainForm", "btn_refresh");
    EXPECT_TRUE(waitFor([&] { return sent(kDeviceList) > before; }, 15s)) << "a click on 刷新 reached nothing";
  }

  bool shows(const std::string& name) const {
    const auto found = controls("MainForm", name);
    return std::any_of(found.begin(), found.end(), [](const ControlInfo& c) { return c.shown && !c.shownRect.empty(); });
  }

  // The expiry reminder that the device list brings up covers no card of the grid and not its
  // scroll bar; its close control puts it away and 即将到期 brings it back.
  void expectExpiryReminderBesideTheCards() {
    ASSERT_TRUE(waitFor([&] { return shows("box_expire_remind_popup"); }, 15s)) << "no expiry reminder";
    const Rect popup = controls("MainForm", "box_expire_remind_popup").front().shownRect;
    const auto grid = controls("MainForm", "tilebox_main");
    ASSERT_FALSE(grid.empty());
    EXPECT_FALSE(meets(popup, grid.front().rect)) << "the expiry reminder covers the card grid or its scroll bar";
    for (const std::string& id : cardIds_) {
      for (const auto& card : controls("MainForm", id)) {
        EXPECT_FALSE(card.shown && meets(popup, card.shownRect)) << "the expiry reminder covers card " << id;
      }
    }
    clickControl("MainForm", "btn_expire_popup_close");
    EXPECT_TRUE(waitFor([&] { return !shows("box_expire_remind_popup") && shows("btn_expire_remind"); }, 10s))
        << "the expiry reminder stayed, or 即将到期 did not come back";
    clickControl("MainForm", "btn_expire_remind");
    ASSERT_TRUE(waitFor([&] { return shows("box_expire_remind_popup"); }, 10s)) << "即将到期 did not reopen the reminder";

    // 去续费 puts the reminder away and loads the renewal goods page; 云手机 brings the cards back.
    const std::string renewal = std::string(kWebPage) + "?parameterUrl=goods/index&tab=2";
    clickControl("MainForm", "btn_expire_popup_renew");
    EXPECT_TRUE(waitFor([&] {
      const auto pages = service_.requestsTo(kWebPage);
      return std::any_of(pages.begin(), pages.end(), [&](const LoggedRequest& r) { return r.target == renewal; });
    }, 20s)) << "the renewal page was never asked for";
    EXPECT_FALSE(shows("box_expire_remind_popup"));
    clickControl("MainForm", "btn_cloud");
    EXPECT_TRUE(waitControl("MainForm", "btn_refresh", {}, 15s)) << "云手机 did not bring the cards back";
  }

  static bool meets(const Rect& a, const Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  }

  // 新建分组's window, given a name, creates the group at the service.
  void expectNewGroupNamed() {
    constexpr const char* kOperateGroup = "/quenvar/api/userPadGroup/operateUserPadGroup";
    const size_t before = sent(kOperateGroup);
    clickControl("MainForm", "btn_new_group1");
    const auto edit = waitControl("RenameForm", "edit_rename", {}, 10s);
    ASSERT_TRUE(edit) << "新建分组 opened no name window";
    screen_.click(edit->shownRect.centre());
    screen_.type("E1");
    clickControl("RenameForm", "btn_ok");
    ASSERT_TRUE(waitFor([&] { return sent(kOperateGroup) > before; }, 15s)) << "the service was asked for no group";
    Json::Value body;
    Json::Reader().parse(service_.requestsTo(kOperateGroup).back().body, body);
    EXPECT_EQ(body["operateType"].asInt(), 1);
    EXPECT_EQ(body["groupName"].asString(), "E1");
    EXPECT_TRUE(waitWindowGone("RenameForm", 10s));
    expectMainTakesClicks();
  }

  // The window that opened the one just left is enabled and is left by its close control.
  void leaveOpener(const char* opener) {
    const auto shown = window(opener);
    ASSERT_TRUE(shown && shown->enabled) << opener << " stayed disabled";
    clickControl(opener, "closebtn");
    ASSERT_TRUE(waitWindowGone(opener, 10s)) << opener << " stayed";
  }

  // Each window of the table opened twice, left once by its close control and once by Escape.
  void walk(const std::vector<Exit>& table, const std::function<void()>& expectOwnerTakesClicks) {
    for (const Exit& exit : table) {
      for (const bool byEscape : {false, true}) {
        SCOPED_TRACE(std::string(exit.window) + (byEscape ? " left by Escape" : " left by its close control"));
        const size_t before = sent(exit.sentOnOpen);
        if (!open(exit)) break;
        if (!exit.sentOnOpen.empty()) {
          EXPECT_TRUE(waitFor([&] { return sent(exit.sentOnOpen) > before; }, 15s))
              << "the service never got " << exit.sentOnOpen;
        }
        if (!byEscape && *exit.use) clickControl(exit.window, exit.use);
        if (byEscape) {
          screen_.keys("Escape");
        } else {
          const auto closeControl = waitControl(exit.window, exit.closeControl, {}, 10s);
          ASSERT_TRUE(closeControl) << exit.window << " shows no close control";
          screen_.click(closeControl->shownRect.centre());
        }
        ASSERT_TRUE(waitWindowGone(exit.window, 10s)) << exit.window << " stayed";
        if (*exit.opener) leaveOpener(exit.opener);
        expectOwnerTakesClicks();
        if (HasFatalFailure()) return;
      }
    }
  }

  std::vector<std::string> cardIds_;
  std::map<std::string, std::string> phoneWindowOf_;
  std::string phoneWindow_;
};

TEST_F(ExitsJourney, EveryWindowOfTheMainAndPhoneWindowsLeavesByItsCloseControlAndByEscape) {
  openMainWindow();
  // Batch commands act on ticked devices, and the device menu needs a card of a running phone.
  const auto ticked = tickCards(baiduPhones().running, 2);
  ASSERT_EQ(ticked.size(), 2u);
  for (const PhoneKind& kind : {baiduPhones(), volcanoPhones()}) {
    for (const Phone& phone : kind.running) {
      cardIds_.push_back(phone.id);
      phoneWindowOf_[phone.id] = kind.window;
    }
  }

  expectExpiryReminderBesideTheCards();
  if (HasFatalFailure()) return;

  walk(exitTable(), [this] { expectMainTakesClicks(); });
  if (HasFatalFailure()) return;

  // The side navigation's activity picture opens what the service offers: a notice, then an
  // activity whose picture fails to load.
  constexpr const char* kPopups = "/quenvar/api/vpopDialog/getUserVpopDialog";
  Json::Value notice(Json::arrayValue);
  notice.append(Json::Value(Json::objectValue));
  notice[0]["name"] = "维护公告";
  notice[0]["popContent"] = "今晚维护";
  service_.send("PUT", "/_test/main/popups", notice);
  walk({{"NoticeForm", {click("MainForm", "image_activity")}, kPopups, ""}}, [this] { expectMainTakesClicks(); });
  if (HasFatalFailure()) return;
  Json::Value activity(Json::arrayValue);
  activity.append(Json::Value(Json::objectValue));
  activity[0]["pcPopImgUrl"] = "https://127.0.0.1:1/activity.png";
  activity[0]["activityCode"] = "A1";
  service_.send("PUT", "/_test/main/popups", activity);
  walk({{"ActivityForm", {click("MainForm", "image_activity")}, kPopups, "", "btn_close"}},
       [this] { expectMainTakesClicks(); });
  if (HasFatalFailure()) return;

  // With phones of two supplier types ticked, 同步操作 asks which type to drive.
  ASSERT_EQ(tickCards(volcanoPhones().running, 1).size(), 1u);
  walk(syncExitTable(), [this] { expectMainTakesClicks(); });
  if (HasFatalFailure()) return;
  // Last on the main window: the new group's reply clears the ticks.
  expectNewGroupNamed();
  if (HasFatalFailure()) return;

  // A phone window of each kind opened from its card, the windows of its tool column and title
  // bar walked, and the phone window closed again so that it covers no card.
  for (const PhoneKind& kind : {baiduPhones(), volcanoPhones()}) {
    SCOPED_TRACE(kind.window);
    const auto phoneCard = wholeCard(kind.window);
    ASSERT_TRUE(phoneCard) << "no card of a running phone of " << kind.window;
    phoneWindow_ = kind.window;
    screen_.doubleClick(phoneCard->shownRect.centre());
    ASSERT_TRUE(waitWindow(phoneWindow_, 30s)) << "no phone window";
    walk(phoneExitTable(phoneWindow_), [this] {
      const auto phone = window(phoneWindow_);
      EXPECT_TRUE(phone && phone->enabled) << "the phone window stayed disabled";
    });
    if (HasFatalFailure()) return;
    clickControl(phoneWindow_, "btn_close");
    ASSERT_TRUE(waitWindowGone(phoneWindow_, 15s)) << "the phone window stayed";
  }
}

}  // namespace exits
}  // namespace
}  // namespace journey
