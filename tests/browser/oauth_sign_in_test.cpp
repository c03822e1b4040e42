// WeChat and QQ sign-in as a new user does it: the login window's buttons, the provider's page
// in the web window, a click on an identity with real X input, and what the service received.
#include <httplib.h>

#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/storage_manager.h"
#include "login/bind_phone_form.h"
#include "login/login_form.h"
#include "net/http_manager.h"
#include "platform/browser/cef_browser.h"
#include "platform/kit/label.h"
#include "platform/win/process.h"
#include "service/login_records.h"
#include "service/routes.h"
#include "shell/web_view_form.h"
#include "tests/browser/browser_fixture.h"
#include "tests/support/id_thread.h"

namespace browser_test {
namespace {

// Runs the login window's third-party sign-in from the button to the request the service receives.
// SetUp opens the window and waits for its QR login id; openProvider then presses a button and
// waits for the provider's page, and clickElement clicks an identity with the X pointer. The
// outcome is read from the recorded request bodies, from the window's ids and from mainOpened_,
// which stands in for the real main window. The sign-in works with two ids: the QR id goes into
// the login request, and the OAuth id ties the provider's page and the code polling to one
// attempt.
class OauthSignInTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (int id = 1; id <= 20; ++id) {
      workers_.push_back(std::make_unique<test_support::IdThread>(id));
      workers_.back()->Start();
    }
    HttpManagerOptions options;
    options.apiBaseUrl = service_->apiBaseUrl();
    options.screenshotDir = xdgRoot() / "screenshot";
    http_ = std::make_unique<HttpManager>(options);
    StorageManager::instance().setInt("autoAgree", 1);
    StorageManager::instance().setInt("autoLogin", 0);
    // The fifth callback would open the main window. Here it only counts, so a finished sign-in
    // shows as mainOpened_ being 1 and no second window gets in the way.
    LoginContext context{http_.get(), service_->apiBaseUrl(), [] {}, [] {},
                         [this](const LoginContext&) { ++mainOpened_; }, origin(), origin(), origin()};
    login_ = new LoginForm(context);
    ASSERT_NE(login_->Create(nullptr, LoginForm::kClassName, 0x00CE0000, 0, ui::UiRect(60, 60, 820, 540)), nullptr);
    login_->ShowWindow();
    windows_.push_back(login_->GetWeakFlag());
    window_ptrs_.push_back(login_);
    // The QR id arrives from the service after the window is shown. The login request carries it,
    // so no test may begin while it is empty.
    ASSERT_TRUE(runUntil([&] { return !login_->qrLoginId().empty(); }));
  }
  void TearDown() override {
    // The login window was given a bare pointer to the HTTP manager, so the base takes down the
    // windows before http_ goes.
    BrowserTest::TearDown();
    http_.reset();
    workers_.clear();
  }

  // Gives the recorded bodies for a path, the newest last, which is why the tests read the latest
  // request with back().
  std::vector<std::string> bodies(const std::string& path) {
    return service_->context().store<service::LoginRecords>().bodiesFor(service::api(path));
  }
  // Opens the provider's page through its button and waits until it shows: its browser starts
  // the engine's web processes, as long as waitLoaded allows for on a busy machine.
  WebViewForm* openProvider(const wchar_t* button, const std::string& pagePath) {
    login_->FindControl(button)->SendEvent(ui::kEventClick);
    WebViewForm* form = nullptr;
    // EXPECT is used because ASSERT can't stand in a function that returns a value. After a
    // timeout the result may be null, so callers check it themselves.
    EXPECT_TRUE(runUntil(
        [&] {
          // Asked for anew on each round, because the window, its browser and the page address
          // appear one after the other. The address must begin with the expected page, so a blank
          // or earlier page doesn't count.
          form = login_->authorizeWindow();
          return form && form->browser() && form->browser()->GetBrowser() &&
                 form->browser()->GetBrowser()->GetURL().rfind(origin() + pagePath, 0) == 0 &&
                 !form->browser()->GetBrowser()->IsLoading();
        },
        60s));
    pump(300ms);
    return form;
  }
  // A person's click on an element of the page.
  void clickElement(WebViewForm* form, const std::string& id) {
    // Takes the middle of the element in page coordinates: a left edge of 100 and a width of 60
    // give 130.
    const Json::Value at = evaluate(form->browser(),
                                    "(function(){var r=document.getElementById('" + id +
                                        "').getBoundingClientRect();return [r.left+r.width/2,r.top+r.height/2];})()");
    // A missing element makes the script fail, and the check then names the id that was not found.
    ASSERT_TRUE(at.isArray() && at.size() == 2) << id;
    const ui::UiRect window = form->GetPos();
    const ui::UiRect control = form->browser()->GetPos();
    // Adds the window's place on the screen, the browser's place in the window and the point in
    // the page. With 200, 10 and 130 the pointer goes to 340. This takes one page pixel as one
    // screen pixel.
    const int x = window.left + control.left + at[0].asInt();
    const int y = window.top + control.top + at[1].asInt();
    // The arguments come by value because the program name is put in front of them.
    auto run = [](std::vector<std::string> args) {
      args.insert(args.begin(), "xdotool");
      auto result = win::RunProcess(args, 5s);
      ASSERT_TRUE(result.started && result.exit_code == 0) << result.output;
    };
    // The pointer has to be moved first, since the click carries no position of its own and lands
    // wherever the pointer is.
    run({"mousemove", std::to_string(x), std::to_string(y)});
    run({"click", "1"});
  }

  std::vector<std::unique_ptr<test_support::IdThread>> workers_;
  std::unique_ptr<HttpManager> http_;
  LoginForm* login_ = nullptr;
  int mainOpened_ = 0;
};

TEST_F(OauthSignInTest, WechatIdentityWithAPhoneLogsIn) {
  WebViewForm* form = openProvider(L"btn_login_vx", "/connect/qrconnect");
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(dynamic_cast<ui::Label*>(form->FindControl(L"label_window_title"))->GetText(), L"微信第三方授权登录");
  EXPECT_EQ(form->GetPos().GetWidth(), 720);
  EXPECT_EQ(form->GetPos().GetHeight(), 504);
  // While the provider's window is open the login window must not take input.
  EXPECT_FALSE(login_->IsWindowEnabled());
  const std::string url = form->browser()->GetBrowser()->GetURL();
  // The page address carries the attempt's id as its state.
  EXPECT_NE(url.find("state=" + login_->oauthLoginId()), std::string::npos) << url;
  clickElement(form, "wx-open-10001");
  ASSERT_TRUE(runUntil([&] { return mainOpened_ == 1; }));
  EXPECT_EQ(login_->authorizeWindow(), nullptr);
  const auto logins = bodies("/user/login");
  ASSERT_EQ(logins.size(), 1u);
  Json::Value body;
  ASSERT_TRUE(parseJsonString(logins[0], body));
  EXPECT_EQ(body["loginType"].asInt(), 2);
  // The request names the QR id, not the OAuth id that was in the page address.
  EXPECT_EQ(body["loginId"].asString(), login_->qrLoginId());
  EXPECT_EQ(body["thirdLoginSource"].asString(), "wechat-pc");
  EXPECT_EQ(body["mobilePhone"].asString(), "");
  EXPECT_EQ(body["unionId"].asString(), "");
  // WeChat sends no redirectUri at all, not even an empty one, whereas the QQ request must contain
  // it.
  EXPECT_FALSE(body.isMember("redirectUri"));
  EXPECT_EQ(body["code"].asString().rfind("code-", 0), 0u);
  EXPECT_EQ(GlobalData::instance().user()->userId, 10001);
  // The request left unionId empty, so this value can only have come with the answer.
  EXPECT_EQ(login_->unionId(), "union-wx-10001");
}

TEST_F(OauthSignInTest, QqIdentityWithoutAPhoneContinuesInThePhoneBinding) {
  WebViewForm* form = openProvider(L"btn_login_qq", "/oauth2.0/authorize");
  ASSERT_NE(form, nullptr);
  clickElement(form, "qq-open-new");
  // An identity without a phone leads to the binding window, and the main window must not have
  // been opened by then.
  ASSERT_TRUE(runUntil([&] {
    return ui::Window::FindTopWindow(BindPhoneForm::kClassName, BindPhoneForm::kClassName) != nullptr;
  }));
  EXPECT_EQ(mainOpened_, 0);
  Json::Value body;
  ASSERT_TRUE(parseJsonString(bodies("/user/login").back(), body));
  EXPECT_EQ(body["loginType"].asInt(), 8);
  EXPECT_EQ(body["thirdLoginSource"].asString(), "qq-pc");
  EXPECT_EQ(body["redirectUri"].asString(), service_->apiBaseUrl() + "/common/userLogin/pc/callback");
  EXPECT_EQ(login_->unionId(), "union-qq-new");
  // The login window stays disabled although the provider's part is over, because the binding
  // window is now in front of it.
  EXPECT_FALSE(login_->IsWindowEnabled());
}

TEST_F(OauthSignInTest, ClosingCancellingAndLateCodes) {
  // Closed by the user: the id is dropped.
  WebViewForm* form = openProvider(L"btn_login_qq", "/oauth2.0/authorize");
  ASSERT_NE(form, nullptr);
  // Copied before closing, because later attempts get ids of their own. The copy is needed again
  // for the createQrCode check and for the late code.
  const std::string first = login_->oauthLoginId();
  form->Close(0);
  ASSERT_TRUE(runUntil([&] { return !bodies("/common/userLogin/deleteOldLoginId").empty(); }));
  // The whole body is compared, including the newline at its end.
  EXPECT_EQ(bodies("/common/userLogin/deleteOldLoginId").back(),
            "{\"loginSource\":3,\"oldLoginId\":\"" + first + "\"}\n");
  EXPECT_TRUE(login_->IsWindowEnabled());

  // Cancelled on the provider's page: the sign-in ends quietly, the window stays.
  form = openProvider(L"btn_login_vx", "/connect/qrconnect");
  ASSERT_NE(form, nullptr);
  // The new attempt still names the id that was dropped before it as the old one.
  EXPECT_EQ(bodies("/common/userLogin/createQrCode").back(), "{\"oldLoginId\":\"" + first + "\"}\n");
  clickElement(form, "cancel");
  // Cancelling causes no event to wait for, so the pause gives a wrong login request or a closing
  // window time to show.
  pump(1500ms);
  EXPECT_EQ(login_->authorizeWindow(), form);
  EXPECT_TRUE(bodies("/user/login").empty());
  form->Close(0);
  ASSERT_TRUE(runUntil([&] { return login_->authorizeWindow() == nullptr; }));

  // A code after several "waiting" replies still logs in; a late code of an earlier id does not.
  {
    httplib::SSLClient client("127.0.0.1", service_->port());
    client.set_ca_cert_path((service::certDir() / "ca.pem").string());
    client.enable_server_certificate_verification(true);
    // The test route shortens the service's waiting time to 100 ms, so several "waiting" replies
    // fit into the test.
    ASSERT_TRUE(client.Post("/_test/oauth/wait", "{\"ms\":100}", "application/json"));
  }
  form = openProvider(L"btn_login_vx", "/connect/qrconnect");
  ASSERT_NE(form, nullptr);
  // Polls may already have been made by now, so two more than this count are required. They show
  // that a "waiting" reply leads to another question.
  const auto requestsBefore = recorded(service::api("/common/userLogin/getPcLoginCode/" + login_->oauthLoginId()));
  EXPECT_TRUE(runUntil([&] {
    return recorded(service::api("/common/userLogin/getPcLoginCode/" + login_->oauthLoginId())).size() >=
           requestsBefore.size() + 2;
  }));
  Json::Value late;
  late["data"]["status"] = "success";
  late["data"]["code"] = "code-late";
  // The reply itself is a valid success; only the id it is handed in with belongs to the closed
  // attempt. No login request may follow from it.
  login_->onPcLoginCode(late, first);
  pump(300ms);
  EXPECT_TRUE(bodies("/user/login").empty());
  // The current attempt must still be alive after the late code, and a real click completes it.
  clickElement(form, "wx-open-10001");
  ASSERT_TRUE(runUntil([&] { return mainOpened_ == 1; }));
}

}  // namespace
}  // namespace browser_test
