// The main window's replies and its own messages: version checks, popups, the password
// prompt, getToken, the user panel, F5, the caption, the tray, the control lock, the loading
// overlay, the clipboard history and the close event.

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/storage_manager.h"
#include "login/notice_box.h"
#include "main/clipboard_history.h"
#include "main/menu_entries.h"
#include "main_fixture.h"
#include "platform/kit/box.h"
#include "platform/kit/components/menu_wnd.h"
#include "platform/kit/label.h"
#include "platform/kit/windows_manager.h"

namespace main_test {
namespace {

// Drives the main window through service replies, window messages and posted events, then checks
// what it decided, showed or stored. For replies, the usual path is to change the service's
// records or its answer, call the window's request method, wait for the request count to rise and
// then for the effect, since the count can move before the UI thread has handled the reply.
// Counters in decisions() add up over a window's life, so tests compare them with a running total
// or an earlier copy. Settings and account data sit in singletons, so tests set them up explicitly
// where they matter.
class RepliesTest : public MainWindowTest {
 protected:
  // Takes the records' own lock, because the service runs in the same process and may be answering
  // from them.
  void setVersion(int code, bool force, bool renew) {
    std::lock_guard<std::mutex> guard(records().lock);
    records().version["versionCode"] = code;
    records().version["forceUpdate"] = force;
    records().version["isRenew"] = renew;
  }
  // A check that opens nothing leaves no sign of its own, so drain() has to follow the count. A
  // failed ASSERT here leaves only this helper; the calling test goes on with its own checks.
  void checkVersion(bool manual) {
    const int before = count(api("/pcVersion/pcCheckForceUpdateInfo"));
    main_->reqForceUpdateInfo(manual, nullptr);
    ASSERT_TRUE(runUntil([&] { return count(api("/pcVersion/pcCheckForceUpdateInfo")) == before + 1; }));
    ASSERT_TRUE(drain());
  }
};

// The code decides first: an equal or lower one never opens an upgrade window, even with both
// flags set, and gives the latest-version box only on a manual check. A higher one needs a flag or
// a manual check to open the upgrade window.
TEST_F(RepliesTest, VersionChecks) {
  openMain();
  struct Case {
    const char* name;
    int code;
    bool force, renew, manual;
    int upgrades;
    bool latestBox;
  } cases[] = {
      {"same, automatic", 100000000, false, false, false, 0, false},
      {"same, manual", 100000000, false, false, true, 0, true},
      {"lower, manual", 99999999, true, true, true, 0, true},
      {"higher, neither flag, automatic", 100000001, false, false, false, 0, false},
      {"higher, neither flag, manual", 100000001, false, false, true, 1, false},
      {"higher, forced", 100000001, true, false, false, 1, false},
      {"higher, renewal", 100000002, false, true, true, 1, false},
  };
  // A running total, as one window serves all rows and its counter is not reset. The first four
  // rows leave it at 0, and the last three take it to 1, 2 and 3.
  int upgrades = 0;
  for (const auto& c : cases) {
    while (!login_ui::openNotices().empty()) login_ui::openNotices().front().window->DestroyWindow();
    ui_->RunUntilIdle();
    setVersion(c.code, c.force, c.renew);
    checkVersion(c.manual);
    upgrades += c.upgrades;
    EXPECT_EQ(main_->decisions().upgradeWindows, upgrades) << c.name;
    EXPECT_EQ(hasNotice(L"当前已是最新版本"), c.latestBox) << c.name;
  }
  // Only the last row uses 100000002, so this shows that the stored upgrade is from the latest
  // reply.
  EXPECT_EQ(main_->decisions().lastUpgrade.versionCode, 100000002);
}

// One reply opens at most one popup, the first with something to show. In the first row the notice
// text comes before the image, so the image popup stays closed; in the second the entry with only
// a name is passed over and the image popup opens.
TEST_F(RepliesTest, PopupsOpenTheFirstThatShowsSomething) {
  struct Case {
    const char* popups;
    int activities, notices;
    const char* image;
  } cases[] = {
      {R"([{"name":"公告","popContent":"维护通知"},{"pcPopImgUrl":"https://img/a.png","floatBtnImgUrl":"https://img/f.png"}])", 0, 1, ""},
      {R"([{"name":"空"},{"pcPopImgUrl":"https://img/a.png","floatBtnImgUrl":"https://img/f.png","activityCode":"A1"}])", 1, 0,
       "https://img/f.png"},
      {R"([])", 0, 0, ""},
      {R"([{"name":"空"}])", 0, 0, ""},
  };
  for (const auto& c : cases) {
    Json::Value popups;
    parseJsonString(c.popups, popups);
    {
      // Held for this assignment only, so the lock is free again before any request is sent and
      // waited for.
      std::lock_guard<std::mutex> guard(records().lock);
      records().popups = popups;
    }
    // True for the first row only, after its popups are in place. The start's own request
    // therefore already gets that row's reply, and the counters are copied once it has been
    // handled.
    if (!main_) {
      openMain();
      // The window asks for its popups once as it opens; on a busy machine that answer can come
      // after the count below, and its popup would be taken for this case's.
      ASSERT_TRUE(runUntil([&] { return count(api("/vpopDialog/getUserVpopDialog")) >= 1; }));
      ASSERT_TRUE(drain());
    }
    // Has to be a copy: a reference would follow the window's counters and every difference below
    // would be 0.
    const auto before = main_->decisions();
    const int sent = count(api("/vpopDialog/getUserVpopDialog"));
    main_->reqPopupDialogs();
    ASSERT_TRUE(runUntil([&] { return count(api("/vpopDialog/getUserVpopDialog")) == sent + 1; }));
    // A reply that opens something is waited for; one that opens nothing has no event to wait for.
    runUntil([&] {
      // For a row expecting 0 and 0 this holds at once, so the drain below is what gives an
      // unwanted popup time to open.
      return main_->decisions().activityPopups - before.activityPopups == c.activities &&
             main_->decisions().noticeWindows - before.noticeWindows == c.notices;
    });
    ASSERT_TRUE(drain());
    EXPECT_EQ(main_->decisions().activityPopups - before.activityPopups, c.activities) << c.popups;
    EXPECT_EQ(main_->decisions().noticeWindows - before.noticeWindows, c.notices) << c.popups;
    if (c.activities) {
      EXPECT_EQ(main_->decisions().activityImage, c.image);
    }
  }
  // The last two rows open nothing, so the second row's activity is still the last one recorded.
  EXPECT_EQ(main_->decisions().lastPopup.activityCode, "A1");
}

// The stored flag is written before each window opens, because the prompt belongs to the start.
// Each flag value therefore needs a window of its own.
TEST_F(RepliesTest, ThePasswordPromptOpensOncePerStart) {
  for (int flag : {0, 1}) {
    StorageManager::instance().setInt("showModifyPassword", flag);
    openMain();
    ui_->RunUntilIdle();
    // The first-password dialog is modal over the main window.
    EXPECT_EQ(main_->IsWindowEnabled(), flag == 0) << flag;
    // Closes the windows of this pass, a modal dialog included, so that the next one starts with a
    // new main window.
    nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
    ui_->RunUntilIdle();
  }
}

// An answer with account data needs both a positive userId and a token that is not empty; 0, -3
// and "" are each refused. The terminal type is "Win" for the "cloud" browser and "win" for the
// other two.
TEST_F(RepliesTest, GetTokenAnswers) {
  // A reference into the shared account data: changing its fields below changes what getToken()
  // answers, with no new login.
  UserInfo& user = *GlobalData::instance().user();
  struct Case {
    std::int64_t userId;
    const char* token;
    const char* browser;
    bool ok;
    const char* terminal;
  } cases[] = {{0, "tok", "common", false, ""},   {10001, "", "common", false, ""}, {-3, "tok", "cloud", false, ""},
               {10001, "tok", "common", true, "win"}, {10001, "tok", "cloud", true, "Win"}, {10001, "tok", "activation", true, "win"}};
  openMain();
  for (const auto& c : cases) {
    user.userId = c.userId;
    user.token = c.token;
    const auto [ok, text] = main_->getToken(c.browser);
    Json::Value answer;
    // A refusal is JSON as well, so the text is parsed before the outcome is looked at.
    ASSERT_TRUE(parseJsonString(text, answer)) << text;
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(text.back(), '\n');
    if (!c.ok) {
      EXPECT_EQ(answer["code"].asInt(), -1);
      EXPECT_EQ(answer["msg"].asString(), "用户信息不存在");
      continue;
    }
    EXPECT_EQ(answer["terminalType"].asString(), c.terminal);
    EXPECT_EQ(answer["userId"].asInt64(), 10001);
    EXPECT_EQ(answer["pcVersion"].asInt(), 100000000);
    EXPECT_EQ(answer["clientType"].asString(), "pc");
    EXPECT_EQ(answer["supplierType"].asInt(), 0);
  }
}

TEST_F(RepliesTest, UserInfoFillsThePanelAndKeepsTheSessionsTokenWhenMissing) {
  openMain();
  // Kept across the second reply, so the later checks rely on that reply being written into this
  // same object.
  const UserInfo& user = *GlobalData::instance().user();
  EXPECT_EQ(user.token, "tok-10001-a1b2c3");  // the reply carries it too
  EXPECT_EQ(user.couponNumber, 2);
  EXPECT_TRUE(user.bindWechat);
  EXPECT_EQ(dynamic_cast<ui::Label*>(main_->FindControl(L"btn_coupon_num"))->GetText(), L"优惠券：2");
  EXPECT_EQ(dynamic_cast<ui::Label*>(main_->FindControl(L"label_main_phone"))->GetText(), L"138****0001");
  EXPECT_EQ(main_->FindControl(L"btn_qq")->GetBkImage(), L"main/btn_qq_gray.png");
  EXPECT_EQ(main_->FindControl(L"btn_wechat")->GetBkImage(), L"main/btn_wechat_light.png");
  // Leaves out token and userId and sends couponNumber as a string. The token and the id keep
  // their values, while "9" is not taken as a number and the count goes from 2 to 0.
  answer(api("/user/getUserInfo"), R"({"code":200,"data":{"mobilePhone":"13800000001","bindQQ":true,"couponNumber":"9"}})");
  main_->reqUserInfo();
  // bindQQ turns true only with this reply, so it shows that the reply was applied, which the
  // request count would not.
  ASSERT_TRUE(runUntil([&] { return GlobalData::instance().user()->bindQQ; }));
  EXPECT_EQ(user.token, "tok-10001-a1b2c3");
  EXPECT_EQ(user.userId, 10001);
  EXPECT_EQ(user.couponNumber, 0);
  EXPECT_EQ(user.password, "");
  EXPECT_EQ(main_->FindControl(L"btn_qq")->GetBkImage(), L"main/btn_qq_light.png");
}

TEST_F(MainWindowTest, F5RefreshesUnlessLockedOrSyncing) {
  openMain();
  const int infos = count(api("/user/getUserInfo"));
  const int lists = count(api("/userEquipment/list"));
  // The two refusals differ: a locked window returns 0, while a running sync returns 1 and
  // explains itself in a notice.
  main_->setMainControlsLocked(true);
  EXPECT_EQ(main_->SendMessage(WM_KEYDOWN, 116), 0);
  main_->setMainControlsLocked(false);
  GlobalData::instance().viewState()->syncRunning = 1;
  EXPECT_EQ(main_->SendMessage(WM_KEYDOWN, 116), 1);
  EXPECT_TRUE(runUntil([&] { return hasNotice(L"正在同步操作中，请先关闭同步操作"); }));
  GlobalData::instance().viewState()->syncRunning = 0;
  // Gives a request sent by mistake time to reach the service, so that the unchanged counts below
  // mean something.
  ASSERT_TRUE(drain());
  EXPECT_EQ(count(api("/user/getUserInfo")), infos);
  EXPECT_EQ(count(api("/userEquipment/list")), lists);
  // The overlay is checked right after this call, so the key handler itself has to put it up,
  // before any reply arrives.
  main_->SendMessage(WM_KEYDOWN, 116);
  EXPECT_TRUE(main_->isLoadingTipsShown());
  ASSERT_TRUE(runUntil([&] { return count(api("/userEquipment/list")) == lists + 1 && !main_->isRefreshing(); }));
  EXPECT_EQ(count(api("/user/getUserInfo")), infos + 1);
  EXPECT_FALSE(main_->isLoadingTipsShown());
}

TEST_F(MainWindowTest, CaptionDoubleClickSwapsTheButtons) {
  openMain();
  ui::Control* maxButton = main_->FindControl(L"maxbtn");
  ui::Control* restoreButton = main_->FindControl(L"restorebtn");
  EXPECT_EQ(main_->SendMessage(WM_NCLBUTTONDBLCLK), 0);
  EXPECT_TRUE(main_->IsMaximized());
  EXPECT_FALSE(maxButton->IsVisible());
  EXPECT_TRUE(restoreButton->IsVisible());
  main_->SendMessage(WM_NCLBUTTONDBLCLK);
  EXPECT_FALSE(main_->IsMaximized());
  EXPECT_TRUE(maxButton->IsVisible());
  EXPECT_FALSE(restoreButton->IsVisible());
}

TEST_F(MainWindowTest, TrayInAndOut) {
  openMain();
  main_->showTrayIcon();
  EXPECT_TRUE(main_->inTray());
  EXPECT_FALSE(main_->IsWindowVisible());
  main_->SendMessage(MainForm::kTrayMessage, 0, 513);
  EXPECT_FALSE(main_->inTray());
  EXPECT_TRUE(main_->IsWindowVisible());
  main_->hideTrayIcon();  // nothing in the tray: nothing happens
  EXPECT_TRUE(main_->IsWindowVisible());
  // The right button's menu: the account, then the window back, then quit.
  auto pick = [&](const wchar_t* row) {
    // Each pick opens the menu anew. A failed ASSERT in here leaves only the lambda, not the test.
    main_->SendMessage(MainForm::kTrayMessage, 0, 516);
    auto menus = nim_comp::CMenuWnd::GetOpenMenus();
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(dynamic_cast<ui::Label*>(menus[0]->FindControl(L"label_tray_account"))->GetText(),
              L"当前登录账号: 138****0001");
    ASSERT_TRUE(ui::headless::Click(menus[0]->FindMenuElement(row)));
    ui_->RunUntilIdle();
  };
  main_->showTrayIcon();
  pick(L"menu_tray_show");
  EXPECT_TRUE(main_->IsWindowVisible());
  EXPECT_FALSE(main_->inTray());
  // Quitting has to come last, as it ends the window. From then on the test watches alive_ and
  // does not touch main_.
  main_->showTrayIcon();
  pick(L"menu_tray_exit");
  ASSERT_TRUE(runUntil([&] { return alive_.expired(); }));
  EXPECT_EQ(quits_, 1);
}

TEST_F(MainWindowTest, LockingTwiceAndUnlockingOnceRestoresEveryControl) {
  openMain();
  // Disabled before the lock, to show that unlocking brings back the earlier state and does not
  // simply enable everything.
  main_->FindControl(L"btn_buy1")->SetEnabled(false);
  main_->setMainControlsLocked(true);
  EXPECT_FALSE(main_->FindControl(L"btn_refresh")->IsEnabled());
  EXPECT_FALSE(main_->FindControl(L"btn_cloud")->IsEnabled());
  // Locks do not add up, so one unlock is enough. The second lock must not record the states
  // again: all would read as disabled, and btn_refresh would stay so after unlocking.
  main_->setMainControlsLocked(true);
  main_->setMainControlsLocked(false);
  EXPECT_TRUE(main_->FindControl(L"btn_refresh")->IsEnabled());
  EXPECT_TRUE(main_->FindControl(L"btn_cloud")->IsEnabled());
  EXPECT_FALSE(main_->FindControl(L"btn_buy1")->IsEnabled());
  EXPECT_FALSE(main_->controlsLocked());
}

TEST_F(MainWindowTest, TheLoadingOverlayIsThereOnceOrNotAtAll) {
  openMain();
  // Counts overlays in the control tree, because isLoadingTipsShown() could not tell one from two.
  auto overlays = [&] {
    int n = 0;
    // A std::function, since the lambda calls itself by name through the captured reference.
    std::function<void(ui::Control*)> walk = [&](ui::Control* c) {
      if (c->GetName() == L"LoadingTips") ++n;
      if (auto* box = dynamic_cast<ui::Box*>(c)) {
        for (int i = 0; i < box->GetCount(); ++i) walk(box->GetItemAt(static_cast<std::size_t>(i)));
      }
    };
    walk(main_->GetRoot());
    return n;
  };
  main_->showLoadingTips(true);
  main_->showLoadingTips(true);
  EXPECT_EQ(overlays(), 1);
  main_->showLoadingTips(false);
  EXPECT_EQ(overlays(), 0);
}

TEST_F(MainWindowTest, AppExitClosesTheWindowAndLaterDoesNothing) {
  openMain();
  EventBus<>::instance().post("EVENT_APP_EXIT");
  ASSERT_TRUE(runUntil([&] { return alive_.expired(); }));
  // Posted again with the window gone: a handler still registered would act on a destroyed window
  // or raise quits_ to 2.
  EventBus<>::instance().post("EVENT_APP_EXIT");
  EventBus<>::instance().post("EVENT_REQ_PADINFOLIST");
  ui_->RunUntilIdle();
  EXPECT_EQ(quits_, 1);
}

TEST_F(MainWindowTest, TheFirstStartRequestsTheGuideOnce) {
  StorageManager::instance().deleteKey("first_install");
  openMain(false);
  EXPECT_TRUE(main_->decisions().guideRequested);
  // The default of true tells a stored false from a missing key, so this proves that the start
  // wrote the value.
  EXPECT_FALSE(StorageManager::instance().getBool("first_install", true));
  main_->DestroyWindow();
  openMain(false);
  EXPECT_FALSE(main_->decisions().guideRequested);
}

// Empty text and text already anywhere in the history are refused. A full history makes room by
// dropping its oldest unlocked entry, and refuses the new text when all ten are locked.
TEST(ClipboardHistoryTest, DuplicatesTenEntriesAndLocks) {
  // Builds t0, t1 and so on, oldest first, with the first lockedFirst entries locked.
  auto history = [](int n, int lockedFirst) {
    std::vector<std::shared_ptr<RecordInfo>> h;
    for (int i = 0; i < n; ++i) {
      auto r = std::make_shared<RecordInfo>();
      r->text = "t" + std::to_string(i);
      r->locked = i < lockedFirst;
      h.push_back(r);
    }
    return h;
  };
  struct Case {
    const char* name;
    int size, locked;
    std::string text;
    bool added;
    std::string first;  // the oldest entry afterwards
  } cases[] = {
      {"empty text", 3, 0, "", false, "t0"},
      {"same text", 3, 0, "t1", false, "t0"},
      {"new text", 3, 0, "x", true, "t0"},
      {"ten unlocked", 10, 0, "x", true, "t1"},
      {"ten locked", 10, 10, "x", false, "t0"},
      {"first two locked", 10, 2, "x", true, "t0"},
  };
  for (const auto& c : cases) {
    auto h = history(c.size, c.locked);
    EXPECT_EQ(addClipboardRecord(h, c.text), c.added) << c.name;
    EXPECT_LE(h.size(), kClipboardHistoryLimit) << c.name;
    EXPECT_EQ(h.front()->text, c.first) << c.name;
    if (c.added) {
      EXPECT_EQ(h.back()->text, c.text) << c.name;
    }
    // With t0 and t1 locked, t2 is the oldest that may go. It is dropped, t3 moves up to index 2
    // and x goes to the end.
    if (std::string(c.name) == "first two locked") {
      EXPECT_EQ(h[2]->text, "t3") << c.name;
    }
  }
}

}  // namespace
}  // namespace main_test

namespace main_test {
namespace {

// window_modify_size 0 disables all four size options and leaves none selected, whatever
// window_size holds. With 1, window_size picks the option, and the width edit shows only for the
// custom one.
TEST_F(MainWindowTest, SettingsOptionsStartFromTheStoredValues) {
  struct Case {
    const char* name;
    int windowSize, modifySize;
    const wchar_t* selected;  // nullptr: no size option selected
    bool enabled;
    const wchar_t* width;     // nullptr: the edit hidden
  } cases[] = {
      {"custom width, none stored", 3, 1, L"option_custom_window", true, L"320"},
      {"small", 0, 1, L"option_small_window", true, nullptr},
      {"remember the last size", 2, 0, nullptr, false, nullptr},
  };
  StorageManager& settings = StorageManager::instance();
  for (const auto& c : cases) {
    settings.setInt("window_size", c.windowSize);
    settings.setInt("window_modify_size", c.modifySize);
    // With no stored width the edit has to fall back to 320.
    settings.deleteKey("window_custom_width");
    openMain(false);
    for (const wchar_t* name : {L"option_small_window", L"option_middle_window", L"option_big_window", L"option_custom_window"}) {
      auto* option = dynamic_cast<ui::Option*>(main_->FindControl(name));
      // The null check comes first because a std::wstring cannot be built from nullptr; the string
      // then compares text, not pointers.
      EXPECT_EQ(option->IsSelected(), c.selected && std::wstring(c.selected) == name) << c.name;
      EXPECT_EQ(option->IsEnabled(), c.enabled) << c.name;
    }
    auto* width = dynamic_cast<ui::Label*>(main_->FindControl(L"edit_custom_width"));
    EXPECT_EQ(width->IsVisible(), c.width != nullptr) << c.name;
    if (c.width) {
      EXPECT_EQ(width->GetText(), c.width) << c.name;
    }
    main_->DestroyWindow();
    ui_->RunUntilIdle();
  }
  // Removes the last row's values, so they do not stay behind in the shared settings.
  settings.deleteKey("window_size");
  settings.deleteKey("window_modify_size");
}

TEST_F(MainWindowTest, ActivityBrowseLogReachesTheService) {
  openMain();
  main_->reqSaveActivityBrowseLog("ACT-1");
  // Waits on the service's own log, so the body checked below is what actually arrived there.
  ASSERT_TRUE(runUntil([&] { return count(api("/activityBrowseLog/saveLog")) == 1; }));
  Json::Value body;
  ASSERT_TRUE(parseJsonString(requests(api("/activityBrowseLog/saveLog"))[0].body, body));
  EXPECT_EQ(body["activityCode"].asString(), "ACT-1");
}

}  // namespace
}  // namespace main_test

namespace main_test {
namespace {

TEST_F(MainWindowTest, AnEntryThatIgnoresPressesIsNotChosenByAClick) {
  openMain(false);
  if (auto* pages = dynamic_cast<ui::TabBox*>(main_->FindControl(L"tabbox_main"))) pages->SelectItem(4);
  auto* ignored = dynamic_cast<ui::Option*>(main_->FindControl(L"option_exit_app"));
  auto* plain = dynamic_cast<ui::Option*>(main_->FindControl(L"option_guide_bottom"));
  ignoreMenuEntryPresses(ignored);
  // Passing nullptr has to be harmless, as a control lookup can come back empty.
  ignoreMenuEntryPresses(nullptr);
  // The click itself succeeds on both entries; only the selection is withheld. The plain entry
  // shows that a click does select when presses are not ignored.
  ASSERT_TRUE(ui::headless::Click(ignored));
  ASSERT_TRUE(ui::headless::Click(plain));
  EXPECT_FALSE(ignored->IsSelected());
  EXPECT_TRUE(plain->IsSelected());
}

}  // namespace
}  // namespace main_test

namespace main_test {
namespace {

TEST_F(MainWindowTest, SideNavigationChecksOneItemOrNone) {
  openMain(false);
  const wchar_t* items[] = {L"btn_cloud", L"btn_add", L"btn_business", L"btn_space", L"btn_guide"};
  // One window takes all the indexes, so each call also has to clear the item before it. Neither 5
  // nor -1 matches any of the items 0 to 4: going from 4 to 5 must leave none checked, and -1 must
  // keep it so.
  for (int index : {2, 0, 4, 5, -1}) {
    main_->selectSideNavItem(index);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(dynamic_cast<ui::CheckBox*>(main_->FindControl(items[i]))->IsSelected(), i == index) << index << " " << i;
    }
  }
}

}  // namespace
}  // namespace main_test
