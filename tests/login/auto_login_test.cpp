// Auto-login at start: complete, incomplete and expired states, and network loss.
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/storage_manager.h"
#include "login/login_form.h"
#include "login/notice_box.h"
#include "login_fixture.h"
#include "main/main_form.h"
#include "platform/kit/label.h"

namespace login_test {
namespace {

// Used both to cut the validation request at the service and to look up what it received.
constexpr const char* kUserInfoPath = "/quenvar/api/user/getUserInfo";

// The form can go away by itself during a test, as it does once the main window opens, so login_
// may dangle. alive_ expires with the form and is what tells whether login_ may still be used.
class AutoLogin : public LoginTest {
 protected:
  // Before open() has run alive_ is already expired, so a null login_ is not touched either.
  void TearDown() override {
    if (!alive_.expired()) login_->DestroyWindow();
    LoginTest::TearDown();
  }
  // Call this before open(), since the form decides at opening whether to validate. It fills both
  // the storage and the session's user, which a test may then set apart.
  void storeState(int autoLogin, int userId, const std::string& token) {
    StorageManager& s = StorageManager::instance();
    s.setInt("autoLogin", autoLogin);
    s.setInt("userId", userId);
    s.setString("token", token);
    s.setString("mobilePhone", "13800000001");
    // The session store loaded these at start in the real program.
    GlobalData::instance().user()->userId = userId;
    GlobalData::instance().user()->token = token;
  }
  LoginForm* open() {
    login_ = new LoginForm(context());
    login_->Create(nullptr, LoginForm::kClassName, 0x00CE0000, 0);
    login_->ShowWindow();
    alive_ = login_->GetWeakFlag();
    return login_;
  }
  bool noticeShown(const std::wstring& text) {
    for (const auto& t : openBoxTexts()) {
      if (t == text) return true;
    }
    return false;
  }
  bool chkAuto() { return dynamic_cast<ui::CheckBox*>(login_->FindControl(L"chk_auto"))->IsSelected(); }

  LoginForm* login_ = nullptr;
  std::weak_ptr<void> alive_;
};

TEST_F(AutoLogin, FirstStartTicksTheBoxButShowsTheQrCode) {
  open();
  EXPECT_TRUE(chkAuto());
  EXPECT_FALSE(login_->isValidatingAutoLogin());
  EXPECT_TRUE(waitForQr(login_));
}

TEST_F(AutoLogin, CompleteStateOpensTheMainWindowWithoutALogin) {
  storeState(1, 10001, "tok-10001-a1b2c3");
  open();
  EXPECT_TRUE(login_->isValidatingAutoLogin());
  EXPECT_NE(login_->FindControl(L"LoadingTips"), nullptr);
  // Waits for both halves of the handover: the main window is there and the login form is gone.
  ASSERT_TRUE(runUntil([&] { return findWindow(MainForm::kClassName) && alive_.expired(); }));
  EXPECT_TRUE(records().bodiesFor("/quenvar/api/user/login").empty());
  EXPECT_EQ(StorageManager::instance().getString("token", ""), "tok-10001-a1b2c3");
}

// An empty token is enough to make the state incomplete, so no validation starts.
TEST_F(AutoLogin, IncompleteStateIsClearedAndTheQrCodeShown) {
  storeState(1, 10001, "");
  open();
  EXPECT_FALSE(chkAuto());
  EXPECT_FALSE(login_->isValidatingAutoLogin());
  EXPECT_TRUE(waitForQr(login_));
  // The fallback is 1, so a missing key would fail here; only a stored 0 passes.
  EXPECT_EQ(StorageManager::instance().getInt("autoLogin", 1), 0);
  EXPECT_EQ(StorageManager::instance().getInt("userId", 1), 0);
}

TEST_F(AutoLogin, ExpiredTokenClearsTheStateAndAsksToLogInAgain) {
  storeState(1, 10001, "tok-10001-a1b2c3");
  // The token expires at the service alone. The local state still looks complete, so the form
  // learns of it from the answer to its validation.
  service_->context().state().expireToken("tok-10001-a1b2c3");
  open();
  ASSERT_TRUE(runUntil([&] { return noticeShown(L"登录已失效，请重新登录"); }));
  EXPECT_FALSE(chkAuto());
  EXPECT_FALSE(login_->isValidatingAutoLogin());
  EXPECT_EQ(login_->FindControl(L"LoadingTips"), nullptr);
  // The expiry mark must be down again by now, or it would outlast the session it belonged to.
  EXPECT_FALSE(GlobalData::instance().isTokenExpired());
  EXPECT_TRUE(waitForQr(login_));
  EXPECT_EQ(StorageManager::instance().getInt("autoLogin", 1), 0);
}

TEST_F(AutoLogin, MismatchedUserClearsTheStateWithItsNotice) {
  storeState(1, 10001, "tok-10001-a1b2c3");
  // Only the storage changes, so it says 10002 while the session's user is still 10001.
  StorageManager::instance().setInt("userId", 10002);
  open();
  ASSERT_TRUE(runUntil([&] { return noticeShown(L"自动登录信息不一致，请重新登录"); }));
  EXPECT_FALSE(chkAuto());
  EXPECT_EQ(StorageManager::instance().getInt("autoLogin", 1), 0);
  EXPECT_EQ(findWindow(MainForm::kClassName), nullptr);
}

TEST_F(AutoLogin, NetworkLossWaitsAndRecoveryValidatesAgain) {
  storeState(1, 10001, "tok-10001-a1b2c3");
  service::Switch cut;
  cut.cutConnection = true;
  // Set before the form opens, because validation starts with it.
  service_->context().switches().set(kUserInfoPath, cut);
  open();
  ASSERT_TRUE(runUntil([&] { return login_->isWaitingForNetwork(); }));
  EXPECT_EQ(login_->FindControl(L"LoadingTips"), nullptr);
  // While it waits for the network the form has not fallen back to a QR login, so there is no
  // login id.
  EXPECT_TRUE(login_->qrLoginId().empty());
  ASSERT_TRUE(runUntil([&] { return login_ui::isSystemNoticeOpen(); }));

  // The connection must work before the event is posted, since the event sets off the new
  // validation and a cut one would fail again.
  service_->context().switches().clear(kUserInfoPath);
  EventBus<>::instance().post("EVENT_NETWORK_RECOVERED");
  ASSERT_TRUE(runUntil([&] { return findWindow(MainForm::kClassName) != nullptr; }));
  EXPECT_FALSE(login_ui::isSystemNoticeOpen());
}

// The stored phone goes into the address's query as one encoded value, whatever it holds.
TEST_F(AutoLogin, TheStoredPhoneIsEncodedIntoTheQuery) {
  storeState(1, 10001, "tok-10001-a1b2c3");
  // Left unencoded, the & would start a second mobilePhone parameter and the # would end the
  // query, so the service would see only part of this value.
  const std::string phone = "138 0000&mobilePhone=1#x";
  StorageManager::instance().setString("mobilePhone", phone);
  open();
  ASSERT_TRUE(runUntil([&] { return !records().bodiesFor(kUserInfoPath).empty(); }));
  EXPECT_EQ(records().bodiesFor(kUserInfoPath).front(), phone);
}

// Nothing was stored, so no validation is pending. The notice is opened by hand, and the unchanged
// login id shows that recovery did not replace the QR code already on screen.
TEST_F(AutoLogin, RecoveryWithoutAPendingRetryOnlyClosesTheNotice) {
  open();
  ASSERT_TRUE(waitForQr(login_));
  login_ui::showSystemNotice(login_, L"网络好像出问题了，请重试");
  const std::string qr = login_->qrLoginId();
  EventBus<>::instance().post("EVENT_NETWORK_RECOVERED");
  ASSERT_TRUE(runUntil([&] { return !login_ui::isSystemNoticeOpen(); }));
  EXPECT_EQ(login_->qrLoginId(), qr);
}

}  // namespace
}  // namespace login_test
