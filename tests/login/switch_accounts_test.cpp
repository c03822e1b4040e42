// Switching accounts: the list, its ticks and deletes, the password sent, and the restart into
// the chosen account.
#include "core/crypto_utils.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/storage_manager.h"
#include "login/notice_box.h"
#include "login/switch_accounts_form.h"
#include "login/user_db.h"
#include "login_fixture.h"
#include "main/main_form.h"
#include "net/session_access.h"
#include "platform/kit/box.h"
#include "platform/kit/scroll_box.h"

namespace login_test {
namespace {

// Fixture with three saved accounts, dated so that rows 0, 1 and 2 of the list are 10001, 10002
// and 10003. The third has no password, which the refused login relies on. Tests open the window
// through open(), with or without a main window as its owner.
class SwitchAccounts : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    insertAccountRow(10001, "13800000001", Md5HexOfString("kavo1234"), "2026-01-03 00:00:00");
    insertAccountRow(10002, "13800000002", Md5HexOfString("kavo1234"), "2026-01-02 00:00:00");
    insertAccountRow(10003, "13800000003", "", "2026-01-01 00:00:00");
  }
  void TearDown() override {
    // The form can be gone before the test ends, so the weak flag is asked before form_ is used.
    // The flag also counts as expired when no form was opened, which keeps the null form_ from
    // being followed.
    if (!alive_.expired()) form_->DestroyWindow();
    LoginTest::TearDown();
  }
  MainForm* openMain() {
    // Signed in as the first account, as after a login: the main window's requests carry it.
    GlobalData::instance().updateUser([](UserInfo& user) {
      user.userId = 10001;
      user.token = "tok-10001-a1b2c3";
      user.mobilePhone = "13800000001";
    });
    // Not a first start: no guide lies over the window's controls.
    StorageManager::instance().setBool("first_install", false);
    auto* main = new MainForm(context());
    main->Create(nullptr, MainForm::kClassName, 0x00CE0000, 0);
    main->ShowWindow();
    return main;
  }
  // A control of the main window's settings page, shown first.
  static ui::Control* settingsControl(MainForm* main, const wchar_t* name) {
    // Page 4 holds the settings controls. The lookup by name runs on the whole window, even when
    // the tab box is not found.
    if (auto* pages = dynamic_cast<ui::TabBox*>(main->FindControl(L"tabbox_main"))) pages->SelectItem(4);
    return main->FindControl(name);
  }
  SwitchAccountsForm* open(ui::Window* owner) {
    form_ = new SwitchAccountsForm(context());
    form_->Create(owner ? owner->GetHWND() : nullptr, SwitchAccountsForm::kClassName, 0x00CE0000, 0);
    // With an owner the form is shown modal over it, as from the main window; without one it
    // stands alone.
    if (owner) form_->ShowModalFake(owner->GetHWND());
    else form_->ShowWindow();
    alive_ = form_->GetWeakFlag();
    // Tests read the rows straight after open(), so the tasks posted during creation have to run
    // first.
    ui_->RunUntilIdle();
    return form_;
  }
  ui::ListBox* list() { return dynamic_cast<ui::ListBox*>(form_->FindControl(L"switch_account_list")); }
  // Gives null when the row is no box or has no tick box.
  ui::CheckBox* rowCheck(int row) {
    auto* item = dynamic_cast<ui::Box*>(list()->GetItemAt(row));
    return item ? dynamic_cast<ui::CheckBox*>(item->FindSubControl(L"chkbox_show")) : nullptr;
  }

  SwitchAccountsForm* form_ = nullptr;
  std::weak_ptr<void> alive_;
};

TEST_F(SwitchAccounts, ListShowsTheCurrentAccountFirstUntickable) {
  open(nullptr);
  ASSERT_EQ(list()->GetCount(), 4);  // three accounts and the add-account item
  // Row 0 is 10001. Its tick box is disabled, so it cannot be picked as the account to switch to,
  // and it shows a check mark and no delete button.
  EXPECT_FALSE(rowCheck(0)->IsEnabled());
  auto* top = dynamic_cast<ui::Box*>(list()->GetItemAt(0));
  EXPECT_TRUE(top->FindSubControl(L"image_swith_accounts_check")->IsVisible());
  EXPECT_FALSE(top->FindSubControl(L"btn_swith_accounts_delete")->IsVisible());
  EXPECT_EQ(dynamic_cast<ui::Label*>(top->FindSubControl(L"label_swith_accounts_id"))->GetText(), L"ID：10001");

  // At most one row is ticked: ticking row 2 unticks row 1, and a second click on row 2 takes the
  // choice back to -1. The button then answers with a box asking for a choice.
  ASSERT_TRUE(ui::headless::Click(rowCheck(1)));
  ASSERT_TRUE(ui::headless::Click(rowCheck(2)));
  EXPECT_EQ(form_->selectedIndex(), 2);
  EXPECT_FALSE(rowCheck(1)->IsSelected());
  ASSERT_TRUE(ui::headless::Click(rowCheck(2)));
  EXPECT_EQ(form_->selectedIndex(), -1);
  ASSERT_TRUE(ui::headless::Click(form_->FindControl(L"btn_yes")));
  ASSERT_TRUE(runUntil([&] {
    for (const auto& text : openBoxTexts()) {
      if (text == L"请选择一个账号，再点击登录") return true;
    }
    return false;
  }));

  // Deleting a row rebuilds the list with nothing ticked.
  while (!login_ui::openNotices().empty()) login_ui::openNotices().front().window->DestroyWindow();
  ASSERT_TRUE(ui::headless::Click(rowCheck(1)));
  // The tick is on row 1 and the delete on row 2, so the choice is lost through the rebuild and
  // not because its own row went. Two accounts and the add-account item make the count of 3.
  auto* second = dynamic_cast<ui::Box*>(list()->GetItemAt(2));
  ASSERT_TRUE(ui::headless::Click(second->FindSubControl(L"btn_swith_accounts_delete")));
  ASSERT_TRUE(runUntil([&] { return list()->GetCount() == 3; }));
  EXPECT_EQ(form_->selectedIndex(), -1);
}

TEST_F(SwitchAccounts, StoredDigestIsSentAsItIs) {
  struct Case {
    const char* stored;
    bool asIs;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef", true},  {"0123456789ABCDEF0123456789ABCDEF", true},
      {"0123456789abcdef0123456789abcde", false},  {"0123456789abcdef0123456789abcdef0", false},
      {"0123456789abcdef0123456789abcdeg", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SwitchAccountsForm::isMd5Hex(c.stored), c.asIs) << c.stored;
}

TEST_F(SwitchAccounts, SwitchingLogsInStoresAndRestartsIntoTheAccount) {
  // These two values are read back at the end: switching accounts must leave them as they were.
  StorageManager::instance().setInt("accountBalance", 77);
  StorageManager::instance().setInt("showModifyPassword", 3);
  MainForm* main = openMain();
  open(main);
  ASSERT_TRUE(ui::headless::Click(rowCheck(1)));
  ASSERT_TRUE(ui::headless::Click(form_->FindControl(L"btn_yes")));
  ASSERT_TRUE(runUntil([&] { return relaunches_ == 1; }));
  // The relaunch is counted before the windows are known to be closed, so their closing is waited
  // for separately.
  ASSERT_TRUE(runUntil([&] { return alive_.expired() && findWindow(MainForm::kClassName) == nullptr; }));
  Json::Value body;
  ASSERT_TRUE(parseJsonString(records().bodiesFor("/quenvar/api/user/login").back(), body));
  EXPECT_EQ(body["mobilePhone"].asString(), "13800000002");
  EXPECT_EQ(body["loginType"].asInt(), 1);
  // The stored digest arrives unchanged; hashing it a second time would give another value.
  EXPECT_EQ(body["password"].asString(), Md5HexOfString("kavo1234"));
  EXPECT_TRUE(body["totalmem"].isString());
  StorageManager& s = StorageManager::instance();
  EXPECT_EQ(s.getInt("autoLogin", 0), 1);
  EXPECT_EQ(s.getInt("userId", 0), 10002);
  EXPECT_EQ(s.getString("token", ""), "tok-10002-d4e5f6");
  EXPECT_EQ(s.getInt("accountBalance", 0), 77);
  EXPECT_EQ(s.getInt("showModifyPassword", 0), 3);
  std::vector<UserInfo> saved;
  UserDB::instance().loadAccounts(saved);
  ASSERT_FALSE(saved.empty());
  // 10002 was dated a day before 10001, so finding it first shows that the login was saved anew.
  EXPECT_EQ(saved[0].userId, 10002);
}

// Settings that cannot be written (their file's place is taken by a folder): a box says the
// account could not be remembered and why, and the restart waits for it to be answered.
TEST_F(SwitchAccounts, AnAccountThatCannotBeKeptIsToldBeforeTheRestart) {
  MainForm* main = openMain();
  const std::filesystem::path settings = StorageManager::instance().filePath();
  // The file has to go before a folder can take its name. This comes after openMain(), which
  // itself stores a setting.
  std::filesystem::remove(settings);
  std::filesystem::create_directory(settings);
  open(main);
  ASSERT_TRUE(ui::headless::Click(rowCheck(1)));
  ASSERT_TRUE(ui::headless::Click(form_->FindControl(L"btn_yes")));
  std::wstring said;
  ASSERT_TRUE(runUntil([&] {
    for (const auto& text : openBoxTexts()) {
      // The whole text is kept, as it serves below to check the reason and to find the window of
      // this very notice.
      if (text.find(L"无法记住账号") != std::wstring::npos) said = text;
    }
    return !said.empty();
  }));
  EXPECT_NE(said.find(L"数据文件写入失败"), std::wstring::npos);
  EXPECT_EQ(relaunches_, 0);
  ui::Window* box = nullptr;
  for (const auto& notice : login_ui::openNotices()) {
    if (notice.text == said) box = notice.window;
  }
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(ui::headless::Click(box->FindControl(L"btn_yes")));
  // A failed EXPECT lets the test go on, so the folder is still removed when the restart does not
  // come.
  EXPECT_TRUE(runUntil([&] { return relaunches_ == 1; }));
  std::filesystem::remove_all(settings);
}

TEST_F(SwitchAccounts, AddAccountLeavesForTheLoginWindow) {
  StorageManager::instance().setInt("autoLogin", 1);
  StorageManager::instance().setString("token", "tok-10001-a1b2c3");
  MainForm* main = openMain();
  open(main);
  // The add-account item is the last in the list, after the accounts: index 3 of 4 here.
  auto* add = dynamic_cast<ui::Box*>(list()->GetItemAt(list()->GetCount() - 1));
  ASSERT_TRUE(ui::headless::Click(add->FindSubControl(L"add_accounts")));
  ASSERT_TRUE(runUntil([&] { return relaunches_ == 1; }));
  // The default of 1 makes a missing value fail too: the 0 must really have been stored.
  EXPECT_EQ(StorageManager::instance().getInt("autoLogin", 1), 0);
}

TEST_F(SwitchAccounts, RefusedLoginKeepsTheWindowOpenWithTheMessage) {
  open(nullptr);
  // Row 2 is 10003, whose empty password the service refuses.
  ASSERT_TRUE(ui::headless::Click(rowCheck(2)));  // saved without a password
  ASSERT_TRUE(ui::headless::Click(form_->FindControl(L"btn_yes")));
  ASSERT_TRUE(runUntil([&] {
    for (const auto& text : openBoxTexts()) {
      if (text == L"账号或密码错误") return true;
    }
    return false;
  }));
  EXPECT_FALSE(alive_.expired());
  // The loading overlay must be gone as well, or the window would stay open but covered.
  EXPECT_EQ(form_->FindControl(L"LoadingTips"), nullptr);
}

TEST_F(SwitchAccounts, LogOutWhoseAnswerAnExpiredSessionDropsStillRestartsWithoutTheExpiredNotice) {
  StorageManager::instance().setInt("autoLogin", 1);
  StorageManager::instance().setString("token", "tok-10001-a1b2c3");
  MainForm* main = openMain();
  // As when the device list, asked for while the logout is under way, is answered "expired"
  // ahead of the logout: the logout's own answer is then dropped.
  ASSERT_TRUE(net_session::markTokenExpired());
  // Mark and event both come before the click, so the logout starts in a session that has already
  // expired.
  EventBus<std::wstring>::instance().post("EVENT_TOKEN_EXPIRE", L"expired");
  ASSERT_TRUE(ui::headless::Click(settingsControl(main, L"btn_exit")));
  ASSERT_TRUE(runUntil([&] { return findWindow(MainForm::kClassName) == nullptr; }));
  EXPECT_EQ(relaunches_, 1);
  EXPECT_TRUE(openBoxTexts().empty());
}

TEST_F(SwitchAccounts, LogOutRestartsToTheLoginWindow) {
  StorageManager::instance().setInt("autoLogin", 1);
  StorageManager::instance().setString("token", "tok-10001-a1b2c3");
  MainForm* main = openMain();
  ASSERT_TRUE(ui::headless::Click(settingsControl(main, L"btn_exit")));
  ASSERT_TRUE(runUntil([&] { return findWindow(MainForm::kClassName) == nullptr; }));
  EXPECT_EQ(relaunches_, 1);
  // Logging out asks for one relaunch and one quit: the running program ends and a new one takes
  // its place.
  EXPECT_EQ(quits_, 1);
  EXPECT_EQ(StorageManager::instance().getInt("autoLogin", 1), 0);
}

}  // namespace
}  // namespace login_test
