// The web window with a real page of the service: its three page functions and its modal
// password window.
#include <fstream>
#include <iterator>

#include "core/storage_manager.h"
#include "login/modify_password_form.h"
#include "shell/web_view_form.h"
#include "tests/browser/browser_fixture.h"

namespace browser_test {
namespace {

namespace fs = std::filesystem;

// Opens the web window on a page of the local service and enters it in the fixture's lists. The
// helper returns a pointer, so it checks with EXPECT, and it hands the window over only after
// waiting for the page.
class WebViewFormTest : public BrowserTest {
 protected:
  WebViewForm* open(const std::string& parameterUrl) {
    auto* form = new WebViewForm(page(parameterUrl), L"测试页面", 800, 600, WebViewForm::kApplicationSkin);
    EXPECT_NE(form->Create(nullptr, WebViewForm::kClassName, WebViewForm::kStyle, 0), nullptr);
    form->CenterWindow();
    form->ShowWindow();
    windows_.push_back(form->GetWeakFlag());
    window_ptrs_.push_back(form);
    EXPECT_NE(form->browser(), nullptr);
    EXPECT_TRUE(waitLoaded(form->browser(), origin()));
    return form;
  }
};

TEST_F(WebViewFormTest, GetTokenBeforeAndAfterLogin) {
  // An empty account stands for the time before login. The page still gets an answer, but as a
  // failure with code -1.
  signIn(0, "");
  WebViewForm* form = open("coupon/index");
  Json::Value got = results(form->browser(), 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0]["ok"].asBool());
  EXPECT_EQ(got[0]["answer"]["code"].asInt(), -1);
  EXPECT_EQ(got[0]["answer"]["msg"].asString(), "用户信息不存在");

  // The number is 2^32 + 5. Cut down to 32 bits it would become 5, so the check further down shows
  // that the id keeps its full width.
  signIn(4294967301LL, "tok-xyz");
  StorageManager::instance().setInt("showModifyPassword", 1);
  // The same page asks again without being reloaded, so the function has to read the account at
  // the time of the call.
  evaluate(form->browser(), "kavoCall('getToken'); 0");
  got = results(form->browser(), 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[1]["ok"].asBool());
  // The names are taken in the page itself, which also fixes their order.
  const Json::Value keys = evaluate(form->browser(), "Object.keys(window.kavoResults[1].answer)");
  const std::vector<std::string> names = {"channel", "clientType", "pcVersion", "showModifyPassword",
                                          "supplierType", "terminalType", "token", "userId"};
  // Comparing the sizes first rules out additional fields and keeps the index within names.
  ASSERT_EQ(keys.size(), names.size());
  for (Json::ArrayIndex i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i].asString(), names[i]);
  const Json::Value& answer = got[1]["answer"];
  EXPECT_EQ(answer["userId"].asInt64(), 4294967301LL);
  EXPECT_EQ(answer["token"].asString(), "tok-xyz");
  EXPECT_EQ(answer["pcVersion"].asInt(), 100000000);
  EXPECT_EQ(answer["clientType"].asString(), "pc");
  EXPECT_EQ(answer["channel"].asString(), "pc");
  EXPECT_EQ(answer["supplierType"].asInt(), 0);
  EXPECT_EQ(answer["terminalType"].asString(), "win");
  EXPECT_EQ(answer["showModifyPassword"].asInt(), 1);
  // The setting belongs to a singleton and would otherwise carry over into later tests.
  StorageManager::instance().setInt("showModifyPassword", 0);
}

TEST_F(WebViewFormTest, OpenUrlHandsOnlyWebAddressesToTheOpener) {
  // A stand-in for the desktop's opener, first on the search path.
  const fs::path bin = xdgRoot() / "bin";
  const fs::path opened = xdgRoot() / "opened.txt";
  fs::create_directories(bin);
  {
    // The inner block closes the file before it is run, so its text is written out and the system
    // doesn't refuse to start a file that is still open for writing.
    std::ofstream script(bin / "xdg-open");
    // Each start adds one line, so a second or unwanted opening would show in the file.
    script << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string path = bin.string() + ":" + std::getenv("PATH");
  setenv("PATH", path.c_str(), 1);
  auto openedText = [&] {
    std::ifstream in(opened);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };

  WebViewForm* form = open("message/");
  ASSERT_EQ(results(form->browser(), 1).size(), 1u);
  evaluate(form->browser(), "kavoCall('openUrl', {url: 'file:///etc/passwd'}); 0");
  evaluate(form->browser(), "kavoCall('openUrl', 'not json'); 0");
  evaluate(form->browser(), "kavoCall('openUrl', {url: 'https://example.com/help?a=1'}); 0");
  // The page's own getToken is the first result, so the three calls are found at indexes 1 to 3.
  const Json::Value got = results(form->browser(), 4);
  ASSERT_EQ(got.size(), 4u);
  // The page gets the same success answer for a refused address and for unreadable parameters.
  // Only the opener's file tells which call had an effect.
  for (Json::ArrayIndex i = 1; i < 4; ++i) {
    EXPECT_TRUE(got[i]["ok"].asBool());
    EXPECT_EQ(got[i]["answer"]["message"].asString(), "Success.");
  }
  ASSERT_TRUE(runUntil([&] { return !openedText().empty(); }, 5s));
  // The first line ends the wait, and the pause leaves time for further openings before the whole
  // text is compared.
  pump(300ms);
  EXPECT_EQ(openedText(), "https://example.com/help?a=1\n");
}

TEST_F(WebViewFormTest, ChangePasswordAnswersAtOnceAndKeepsTheWebWindowDisabled) {
  // ShowModalFake returns while the password window is still open, so the page gets its answer
  // without waiting for the user.
  WebViewForm::SetChangePasswordOpener([](HWND owner) {
    auto* password = new ModifyPasswordForm();
    password->Create(owner, ModifyPasswordForm::kClassName, WebViewForm::kStyle, 0);
    password->CenterWindow();
    password->ShowModalFake(owner);
  });
  WebViewForm* form = open("device/record");
  ASSERT_EQ(results(form->browser(), 1).size(), 1u);
  evaluate(form->browser(), "kavoCall('jumpToChangePassword'); 0");
  const Json::Value got = results(form->browser(), 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[1]["ok"].asBool());
  EXPECT_EQ(got[1]["answer"]["message"].asString(), "Success.");
  ui::Window* password = ui::Window::FindTopWindow(ModifyPasswordForm::kClassName, ModifyPasswordForm::kClassName);
  ASSERT_NE(password, nullptr);
  EXPECT_FALSE(form->IsWindowEnabled());
  // Ending the password window must give the web window back its input.
  password->DestroyWindow();
  EXPECT_TRUE(form->IsWindowEnabled());
  // The opener is static and shared by all web windows, so it is emptied again for later tests.
  WebViewForm::SetChangePasswordOpener({});
}

}  // namespace
}  // namespace browser_test
