// The login window driven as a person would against the local service.
#include "core/app_environment.h"
#include "core/crypto_utils.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/storage_manager.h"
#include "core/system_info.h"
#include "core/text_encoding.h"
#include "login/human_verify_form.h"
#include "login/login_form.h"
#include "login/notice_box.h"
#include "login/user_db.h"
#include "login_fixture.h"
#include "main/main_form.h"
#include "platform/kit/label.h"
#include "platform/kit/progress.h"
#include "platform/kit/rich_edit.h"

namespace login_test {
namespace {

using ui::headless::Click;

constexpr const char* kPhone = "13800000001";
constexpr const char* kLoginPath = "/quenvar/api/user/login";

// Keeps the login window under test in login_ and its life in alive_: the weak flag expires with
// the window, so loginOpen() can be asked after the window has gone, when login_ itself must no
// longer be touched.
class LoginWindow : public LoginTest {
 protected:
  // The login window may have gone during the test, so the flag is asked before login_ is used.
  // The window is destroyed before the base class takes down the kit and the threads it runs on.
  void TearDown() override {
    if (auto form = alive_.lock(); form && login_) login_->DestroyWindow();
    LoginTest::TearDown();
  }

  // The pump runs what creation posted before the test goes on. The QR request may still be under
  // way after it, which is why tests that need a code wait with waitForQr().
  LoginForm* open() {
    login_ = new LoginForm(context());
    login_->Create(nullptr, LoginForm::kClassName, 0x00CE0000, 0);
    login_->ShowWindow();
    alive_ = login_->GetWeakFlag();
    ui_->RunUntilIdle();
    return login_;
  }
  bool loginOpen() const { return !alive_.expired(); }
  ui::RichEdit* edit(const wchar_t* name) { return dynamic_cast<ui::RichEdit*>(login_->FindControl(name)); }
  ui::CheckBox* check(const wchar_t* name) { return dynamic_cast<ui::CheckBox*>(login_->FindControl(name)); }
  void type(const wchar_t* field, const std::wstring& text) {
    ASSERT_TRUE(Click(edit(field)));
    ui::headless::TypeText(login_, text);
  }
  MainForm* mainForm() { return dynamic_cast<MainForm*>(findWindow(MainForm::kClassName)); }
  bool noticeShown(const std::wstring& text) {
    for (const auto& t : openBoxTexts()) {
      if (t == text) return true;
    }
    return false;
  }
  void closeNotices() {
    // One at a time: closing one may take the ones it owns along.
    while (!login_ui::openNotices().empty()) login_ui::openNotices().front().window->DestroyWindow();
    ui_->RunUntilIdle();
  }
  // The body the service received last on a path, parsed.
  Json::Value lastBody(const std::string& path) {
    auto bodies = records().bodiesFor(path);
    Json::Value value;
    if (!bodies.empty()) parseJsonString(bodies.back(), value);
    return value;
  }

  LoginForm* login_ = nullptr;
  std::weak_ptr<void> alive_;
};

// Drags the captcha's slider with the mouse so that the piece lands at picture pixel x.
void dragSliderTo(HumanVerifyForm* captcha, int pictureX) {
  auto* slider = dynamic_cast<ui::Slider*>(captcha->FindControl(L"slider_verify"));
  ASSERT_NE(slider, nullptr);
  const ui::UiRect rc = slider->GetPos();
  // The slider counts in pixels of the scaled picture. With x 100, scale 1.5, maximum 300 and a
  // width of 240, target is 150 and the end point lies 150 / 300 * 240 = 120 pixels right of the
  // left edge; adding 0.5 rounds to the nearest pixel.
  const double target = pictureX * captcha->scale();
  const int x = rc.left + static_cast<int>(target / slider->GetMaxValue() * rc.GetWidth() + 0.5);
  const int y = (rc.top + rc.bottom) / 2;
  // The press lands just inside the left edge. Two moves follow, by way of the halfway point, so
  // that the slider sees a drag and not a single jump, and the release comes at the end point.
  ui::headless::Send(captcha, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(rc.left + 1, y));
  ui::headless::MouseMove(captcha, {(rc.left + x) / 2, y});
  ui::headless::MouseMove(captcha, {x, y});
  ui::headless::Send(captcha, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

TEST_F(LoginWindow, PersonLogsInWithAnSmsCodeAndLandsInTheMainWindow) {
  open();
  ASSERT_TRUE(waitForQr(login_));  // a fresh start shows a QR code
  type(L"rich_phone", utils::utf8ToWide(kPhone));
  ASSERT_TRUE(Click(login_->FindControl(L"btn_send")));
  HumanVerifyForm* captcha = nullptr;
  // The search repeats on each pump because the window has to open first and then load its
  // picture; captcha keeps the pointer found last.
  ASSERT_TRUE(runUntil([&] {
    captcha = dynamic_cast<HumanVerifyForm*>(findWindow(HumanVerifyForm::kClassName));
    return captcha && !captcha->isLoading();
  }));
  EXPECT_EQ(dynamic_cast<ui::Button*>(login_->FindControl(L"btn_send"))->GetText(), L"验证中...");
  int answerX = 0;
  {
    // The service runs in this process alongside the test, so its records are read under their
    // lock. The one challenge holds the x that a person would find by eye.
    std::lock_guard<std::mutex> guard(records().lock);
    ASSERT_EQ(records().challenges.size(), 1u);
    answerX = records().challenges.begin()->second.x;
  }
  dragSliderTo(captcha, answerX);
  ASSERT_TRUE(runUntil([&] {
    std::lock_guard<std::mutex> guard(records().lock);
    return records().smsCodes.count(kPhone) > 0;
  }));
  const std::string code = records().smsCodes[kPhone];
  EXPECT_EQ(lastBody("/quenvar/api/sms/smsSend")["smsType"].asInt(), 2);
  // Once the code has been issued the captcha has closed itself, and the send button shows the
  // start of its countdown.
  EXPECT_EQ(findWindow(HumanVerifyForm::kClassName), nullptr);
  EXPECT_EQ(dynamic_cast<ui::Button*>(login_->FindControl(L"btn_send"))->GetText(), L"重新发送(60s)");

  type(L"rich_code", utils::utf8ToWide(code));
  ASSERT_TRUE(Click(check(L"chk_agreement")));
  // Read now, because login_ is gone once the login has succeeded; the request must carry this
  // same id.
  const std::string qrId = login_->qrLoginId();
  ASSERT_TRUE(Click(login_->FindControl(L"btn_login")));
  ASSERT_TRUE(runUntil([&] { return mainForm() != nullptr && !loginOpen(); }));

  // The body is compared as text, so an extra, missing or wrongly typed member fails too. jsoncpp
  // keeps members sorted by name, so the order of these assignments does not matter. An SMS login
  // still sends password, as an empty text.
  Json::Value expected(Json::objectValue);
  expected["mobilePhone"] = kPhone;
  expected["loginType"] = 0;
  expected["loginId"] = qrId;
  expected["password"] = "";
  expected["verifyCode"] = code;
  expected["cpu"] = utils::getCpuName();
  expected["gpu"] = utils::getGpuName();
  expected["osVersion"] = utils::getWindowsVersionName();
  expected["deviceId"] = utils::getDeviceId();
  expected["osName"] = "Windows";
  expected["deviceModel"] = utils::getWindowsVersionName();
  expected["brand"] = "Windows";
  auto bodies = records().bodiesFor(kLoginPath);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0], jsonToString(expected));

  StorageManager& settings = StorageManager::instance();
  EXPECT_EQ(settings.getInt("userId", 0), 10001);
  EXPECT_EQ(settings.getString("token", ""), "tok-10001-a1b2c3");
  EXPECT_EQ(settings.getString("mobilePhone", ""), kPhone);
  EXPECT_EQ(settings.getInt("autoLogin", 0), 1);
  EXPECT_EQ(settings.getInt("autoAgree", 0), 1);
  EXPECT_EQ(settings.getInt("couponNumber", 0), 2);
  std::vector<UserInfo> saved;
  UserDB::instance().loadAccounts(saved);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].userId, 10001);
  EXPECT_EQ(saved[0].mobilePhone, kPhone);
  EXPECT_EQ(saved[0].password, "");
  // The main window masks the middle of the number: 13800000001 keeps its first three and last
  // four digits.
  EXPECT_EQ(dynamic_cast<ui::Label*>(mainForm()->FindControl(L"label_main_phone"))->GetText(), L"138****0001");
  EXPECT_EQ(quits_, 0);
  // The QR id goes when the main window opens and once more when the login window closes.
  EXPECT_TRUE(runUntil([&] { return records().bodiesFor("/quenvar/api/common/userLogin/deleteOldLoginId").size() >= 1; }));
}

TEST_F(LoginWindow, PasswordLoginSendsAndKeepsOnlyTheDigest) {
  // Settings have to be written before open(), as the window takes its starting state from them:
  // agreement ticked and password mode chosen.
  StorageManager::instance().setInt("autoAgree", 1);
  StorageManager::instance().setInt("loginTypeOption", 1);
  StorageManager::instance().setInt("loginType", 1);
  // The main window's user-info reply carries no password and would empty the session's: held
  // back until the session has been checked.
  service::Switch later;
  later.delay = std::chrono::seconds(5);
  service_->context().switches().set("/quenvar/api/user/getUserInfo", later);
  open();
  type(L"rich_phone", utils::utf8ToWide(kPhone));
  // Tab leaves the phone for the field of the selected login mode.
  ui::headless::PressKey(login_, 0x09);
  EXPECT_EQ(login_->GetFocus(), edit(L"rich_password"));
  type(L"rich_password", L"kavo1234");
  EXPECT_EQ(edit(L"rich_phone")->GetText(), utils::utf8ToWide(kPhone));
  ASSERT_TRUE(Click(login_->FindControl(L"btn_login")));
  ASSERT_TRUE(runUntil([&] { return mainForm() != nullptr; }));
  EXPECT_EQ(lastBody(kLoginPath)["password"].asString(), Md5HexOfString("kavo1234"));
  EXPECT_EQ(lastBody(kLoginPath)["loginType"].asInt(), 1);
  std::vector<UserInfo> saved;
  UserDB::instance().loadAccounts(saved);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].password, Md5HexOfString("kavo1234"));
  EXPECT_EQ(GlobalData::instance().user()->password, Md5HexOfString("kavo1234"));
}

// Each row fills the form, clicks login and expects one notice. The first six rows are stopped in
// the window, the last two reach the service. 1380000000 has ten characters and is refused, while
// 1380000000a has eleven and passes, as does the six-letter code.
TEST_F(LoginWindow, ValidationTable) {
  StorageManager::instance().setInt("autoAgree", 1);
  open();
  struct Case {
    int mode;
    const wchar_t* phone;
    const wchar_t* code;
    const wchar_t* password;
    const wchar_t* notice;  // nullptr: the request goes out
  } cases[] = {
      {0, L"", L"123456", L"", L"手机号输入不正确"},
      {0, L"1380000000", L"123456", L"", L"手机号输入不正确"},
      {0, L"13800000001", L"", L"", L"验证码输入不正确"},
      {0, L"13800000001", L"12345", L"", L"验证码输入不正确"},
      {1, L"13800000001", L"", L"", L"密码输入不正确"},
      {1, L"1380000000", L"", L"x", L"手机号输入不正确"},
      // The characters are not checked: letters go to the service, which refuses them.
      {0, L"1380000000a", L"abcdef", L"", L"验证码错误"},
      {1, L"13800000001", L"", L"wrong", L"账号或密码错误"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << utils::wideToUtf8(c.phone));
    ASSERT_TRUE(Click(login_->FindControl(c.mode == 0 ? L"option_login_code" : L"option_login_password")));
    // All three fields are set in each round, including the one the mode does not use, so nothing
    // stays from the round before.
    edit(L"rich_phone")->SetText(c.phone);
    edit(L"rich_code")->SetText(c.code);
    edit(L"rich_password")->SetText(c.password);
    // Records pile up over the rounds, so the number of login requests is compared with the count
    // taken before the click.
    const std::size_t before = records().bodiesFor(kLoginPath).size();
    ASSERT_TRUE(Click(login_->FindControl(L"btn_login")));
    ASSERT_TRUE(runUntil([&] { return noticeShown(c.notice); }));
    EXPECT_EQ(login_->FindControl(L"LoadingTips"), nullptr);
    // In this table these two notices are the service's answers, so they mark the rows whose
    // request went out.
    const bool sent = std::wstring(c.notice) == L"验证码错误" || std::wstring(c.notice) == L"账号或密码错误";
    EXPECT_EQ(records().bodiesFor(kLoginPath).size(), before + (sent ? 1 : 0));
    // Otherwise a row expecting the same text as the one before would be satisfied by the old
    // notice.
    closeNotices();
  }
  // Without the agreement nothing is sent and the toast says why.
  ASSERT_TRUE(Click(check(L"chk_agreement")));
  // The default 1 makes a missing key fail: unticking has to store 0 at once.
  EXPECT_EQ(StorageManager::instance().getInt("autoAgree", 1), 0);
  EXPECT_TRUE(login_->FindControl(L"box_protocol_mask")->IsVisible());
  const std::size_t before = records().bodiesFor(kLoginPath).size();
  ASSERT_TRUE(Click(login_->FindControl(L"btn_login")));
  ASSERT_TRUE(runUntil([&] { return noticeShown(L"登录前请先阅读用户协议及隐私政策并选择同意"); }));
  EXPECT_EQ(records().bodiesFor(kLoginPath).size(), before);
}

TEST_F(LoginWindow, UnreadableReplyEndsTheRequestAndTellsTheUser) {
  StorageManager::instance().setInt("autoAgree", 1);
  service::Switch garbage;
  // Set for the login path alone, so the window's other requests keep their normal answers. The
  // body stands in for the service's own reply, so the code entered below need not have been
  // issued.
  garbage.body = "<html>bad gateway</html>";
  service_->context().switches().set(kLoginPath, garbage);
  open();
  edit(L"rich_phone")->SetText(utils::utf8ToWide(kPhone));
  edit(L"rich_code")->SetText(L"246810");
  ASSERT_TRUE(Click(login_->FindControl(L"btn_login")));
  ASSERT_TRUE(runUntil([&] { return noticeShown(L"数据返回格式错误"); }));
  EXPECT_EQ(login_->FindControl(L"LoadingTips"), nullptr);
  EXPECT_EQ(mainForm(), nullptr);
}

// A cut connection brings the network notice, which closes by itself once the QR poll is
// answered again; the login's own failure stays on screen until the user closes it.
TEST_F(LoginWindow, ALoginCutOffSaysItFailedUntilTheUserCloses) {
  StorageManager::instance().setInt("autoAgree", 1);
  open();
  // The QR code must be there first: its polling is what later shows that the connection works
  // again.
  ASSERT_TRUE(waitForQr(login_));
  service::Switch cut;
  cut.cutConnection = true;
  service_->context().switches().set(kLoginPath, cut);
  edit(L"rich_phone")->SetText(utils::utf8ToWide(kPhone));
  edit(L"rich_code")->SetText(L"246810");
  ASSERT_TRUE(Click(login_->FindControl(L"btn_login")));
  ASSERT_TRUE(runUntil([&] { return login_->FindControl(L"LoadingTips") == nullptr && noticeShown(L"网络好像出问题了，请重试"); }));
  // The network notice may be open at the same time, so the box is told apart by its title, and
  // toasts are passed over.
  const auto loginFailedBox = [] {
    for (const auto& notice : login_ui::openNotices()) {
      auto* title = notice.toast ? nullptr : dynamic_cast<ui::Label*>(notice.window->FindControl(L"title"));
      if (title && title->GetText() == L"登录失败") return true;
    }
    return false;
  };
  ASSERT_TRUE(runUntil(loginFailedBox));
  // The next QR poll answers: the network notice goes, the login's failure stays.
  ASSERT_TRUE(runUntil([&] { return !http_->isNetworkErrorActive() && !login_ui::isSystemNoticeOpen(); },
                       std::chrono::seconds(20)));
  // Asked again after the network notice has gone, to show that its closing did not take the
  // failure box along.
  EXPECT_TRUE(loginFailedBox());
  EXPECT_EQ(mainForm(), nullptr);
}

TEST_F(LoginWindow, SavedAccountsListFillsAndDeletes) {
  // The newer date puts 10001 at the top, as menu_0. Two accounts fill menu_0 and menu_1, and
  // menu_2 stays hidden.
  insertAccountRow(10001, "13800000001", Md5HexOfString("kavo1234"), "2026-01-02 00:00:00");
  insertAccountRow(10002, "13800000002", Md5HexOfString("other"), "2026-01-01 00:00:00");
  StorageManager::instance().setInt("autoAgree", 1);
  StorageManager::instance().setInt("loginTypeOption", 1);
  open();
  ASSERT_TRUE(Click(login_->FindControl(L"btn_list")));
  ui::Window* menu = findWindow(L"MenuBox");
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->FindControl(L"menu_1")->IsVisible());
  EXPECT_FALSE(menu->FindControl(L"menu_2")->IsVisible());
  // A second click while the list is open opens no second list.
  login_->FindControl(L"btn_list")->SendEvent(ui::kEventClick);
  EXPECT_EQ(nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(L"MenuBox").size(), 1u);
  ASSERT_TRUE(Click(menu->FindControl(L"menu_0")));
  ASSERT_TRUE(runUntil([&] { return findWindow(L"MenuBox") == nullptr; }));
  EXPECT_EQ(edit(L"rich_phone")->GetText(), L"13800000001");
  // The saved digest is sent as it stands: the account logs in without its clear password.
  ASSERT_TRUE(Click(login_->FindControl(L"btn_login")));
  ASSERT_TRUE(runUntil([&] { return mainForm() != nullptr; }));
  EXPECT_EQ(lastBody(kLoginPath)["password"].asString(), Md5HexOfString("kavo1234"));
}

TEST_F(LoginWindow, DeletingTheShownAccountEmptiesTheFields) {
  // This test sends no login, so any text will do as digest. The stored mobilePhone puts this
  // account's number in the field on opening, which makes it the shown account.
  insertAccountRow(10001, "13800000001", "digest", "2026-01-02 00:00:00");
  StorageManager::instance().setString("mobilePhone", "13800000001");
  open();
  ASSERT_TRUE(Click(login_->FindControl(L"btn_list")));
  ui::Window* menu = findWindow(L"MenuBox");
  ASSERT_NE(menu, nullptr);
  // btn_delete is looked up inside the row, not the window, so the click hits the button that
  // belongs to this account.
  ASSERT_TRUE(Click(dynamic_cast<ui::Box*>(menu->FindControl(L"menu_0"))->FindSubControl(L"btn_delete")));
  ASSERT_TRUE(runUntil([&] { return findWindow(L"MenuBox") == nullptr; }));
  EXPECT_EQ(edit(L"rich_phone")->GetText(), L"");
  std::vector<UserInfo> saved;
  UserDB::instance().loadAccounts(saved);
  EXPECT_TRUE(saved.empty());
  // With no saved account the button does nothing.
  ASSERT_TRUE(Click(login_->FindControl(L"btn_list")));
  EXPECT_EQ(findWindow(L"MenuBox"), nullptr);
}

TEST_F(LoginWindow, ClosingBeforeALoginEndsTheProgram) {
  open();
  login_->Close(0);
  ASSERT_TRUE(runUntil([&] { return !loginOpen(); }));
  // One quit request, where a successful login leaves the count at 0. The fixture only counts it,
  // so the test process goes on.
  EXPECT_EQ(quits_, 1);
}

}  // namespace
}  // namespace login_test
