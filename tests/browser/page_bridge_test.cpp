// The page bridge with real WebKit views: what a service page may call, what other origins,
// frames and navigated-away pages get, and the certificate rule.
#include <webkit2/webkit2.h>

#include "core/json_utils.h"
#include "platform/browser/cef_browser.h"
#include "platform/browser/cef_manager.h"
#include "service/request_log.h"
#include "service/service.h"
#include "shell/web_view_form.h"
#include "tests/browser/browser_fixture.h"

namespace browser_test {
namespace {

using PageBridgeTest = BrowserTest;

// Looks for the part as plain text, so several parameters joined in one part must be neighbours in
// the same order as in the address. An empty list gives false.
bool hasQuery(const std::vector<std::string>& targets, const std::string& part) {
  for (const auto& t : targets) {
    if (t.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST_F(PageBridgeTest, ServicePageGetsTheTokenAndUnknownNamesAreAnswered) {
  HostForm* host = openHost(true);
  auto* web = host->browser();
  int tokenCalls = 0;
  // The function is registered as soon as the browser exists, which is before the page's own
  // script asks for the token. The handler must therefore be set before LoadUrl.
  web->setAfterCreatedHandler([&](const auto&) {
    web->RegisterCppFunction("getToken", [&](const std::string& params, nim_comp::ReportResultFunction reply) {
      ++tokenCalls;
      // A call without parameters arrives as an empty string, not as "{}" or "null".
      EXPECT_EQ(params, "");
      // The reply is JSON text here, but the page receives it as an object, as the check on
      // answer.token shows.
      reply(true, "{\"token\":\"tok-1\",\"userId\":7}");
    });
  });
  web->LoadUrl(ui::Utf8ToWide(page("goods/index")));
  ASSERT_TRUE(waitLoaded(web, origin()));
  Json::Value got = results(web, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["name"].asString(), "getToken");
  EXPECT_TRUE(got[0]["ok"].asBool());
  EXPECT_EQ(got[0]["answer"]["token"].asString(), "tok-1");
  EXPECT_EQ(tokenCalls, 1);
  // The page uses the token for a request of its own, so this shows that the answer really reached
  // its script.
  ASSERT_TRUE(runUntil([&] { return hasQuery(recorded("/quenvar/api/user/getUserInfo"), "mobilePhone"); }));
  EXPECT_TRUE(hasQuery(recorded("/quenvar-web-pc/report"), "bridge=object"));

  // An unknown name must be answered with a failure, so that a page waiting for its callback isn't
  // left without one.
  evaluate(web, "kavoCall('noSuchFunction', {a: 1}); 0");
  got = results(web, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[1]["ok"].asBool());
  EXPECT_EQ(got[1]["answer"]["message"].asString(), "Function does not exist.");
}

TEST_F(PageBridgeTest, FunctionsRegisteredAfterCreationWorkUntilUnregistered) {
  HostForm* host = openHost(false);
  auto* web = host->browser();
  web->LoadUrl(ui::Utf8ToWide(page("goods/index")));
  ASSERT_TRUE(waitLoaded(web, origin()));
  // The page asks for getToken by itself and takes up index 0 even though nothing answers to that
  // name here. The echo calls therefore start at index 1.
  ASSERT_EQ(results(web, 1).size(), 1u);  // getToken: not offered
  std::string seen;
  ASSERT_TRUE(web->RegisterCppFunction("echo", [&](const std::string& params, nim_comp::ReportResultFunction reply) {
    seen = params;
    reply(true, params);
  }));
  // A taken name is refused and the first function stays. The second one never replies, so the
  // answer below could not have come from it.
  EXPECT_FALSE(web->RegisterCppFunction("echo", [](const std::string&, nim_comp::ReportResultFunction) {}));
  evaluate(web, "kavoCall('echo', {b: [1, 2]}); 0");
  Json::Value got = results(web, 2);
  // The parameters reach the function as compact JSON without spaces.
  EXPECT_EQ(seen, "{\"b\":[1,2]}");
  EXPECT_TRUE(got[1]["ok"].asBool());
  EXPECT_EQ(got[1]["answer"]["b"][1].asInt(), 2);
  web->UnregisterCppFunction("echo");
  // After the name is gone even unreadable parameters give the answer about the missing function,
  // so the text is not what is complained about.
  evaluate(web, "kavoCall('echo', 'not json'); 0");
  got = results(web, 3);
  EXPECT_FALSE(got[2]["ok"].asBool());
  EXPECT_EQ(got[2]["answer"]["message"].asString(), "Function does not exist.");
}

// Each part opens its page in a view of its own: under load WebKit at times drops a view's
// navigation to another site, which is not what this test is about.
TEST_F(PageBridgeTest, OtherOriginsAndForeignFramesGetNoBridge) {
  // Both views count into the same variable, so the final 1 also shows that the page of the other
  // origin never got through.
  int calls = 0;
  auto offerToken = [&](nim_comp::CefControlBase* web) {
    web->RegisterCppFunction("getToken", [&](const std::string&, nim_comp::ReportResultFunction reply) {
      ++calls;
      reply(true, "{\"token\":\"secret\",\"userId\":7}");
    });
  };
  // The same service and certificate, reached as "localhost".
  auto* other = openHost(false)->browser();
  // Registered before loading, so the function is on offer in this view and only the page's origin
  // can keep it away.
  offerToken(other);
  other->LoadUrl(ui::Utf8ToWide(otherOrigin() + "/quenvar-web-pc/navigationPage?parameterUrl=elsewhere"));
  ASSERT_TRUE(waitLoaded(other, otherOrigin())) << stateOf(other);
  ASSERT_TRUE(runUntil([&] { return hasQuery(recorded("/quenvar-web-pc/report"), "page=elsewhere"); })) << stateOf(other);
  // The page reports for itself what it saw. Waiting for its report first makes sure that its
  // script has run before the bridge is judged missing.
  EXPECT_TRUE(hasQuery(recorded("/quenvar-web-pc/report"), "page=elsewhere&bridge=undefined"));
  EXPECT_EQ(evaluate(other, "typeof NimCefWebInstance").asString(), "undefined");

  // A frame of another origin inside an allowed page.
  auto* web = openHost(false)->browser();
  offerToken(web);
  const std::string frame = otherOrigin() + "/quenvar-web-pc/navigationPage?parameterUrl=framed";
  // The frame's address has its own question mark and equals signs. Escaping keeps it a single
  // parameter of the outer page, and the string GLib returns has to be released with g_free.
  gchar* escaped = g_uri_escape_string(frame.c_str(), nullptr, FALSE);
  web->LoadUrl(ui::Utf8ToWide(page("goods/index") + "&frame=" + escaped));
  g_free(escaped);
  ASSERT_TRUE(waitLoaded(web, origin())) << stateOf(web);
  ASSERT_TRUE(runUntil([&] { return hasQuery(recorded("/quenvar-web-pc/report"), "page=framed"); })) << stateOf(web);
  // The value top=false proves that the report came from inside the frame and not from the page
  // around it.
  EXPECT_TRUE(hasQuery(recorded("/quenvar-web-pc/report"), "page=framed&bridge=undefined&top=false"));
  ASSERT_TRUE(runUntil([&] { return calls == 1; }));  // the allowed page itself
  // One call is already reached at this point; the pause gives the frame time for a second one,
  // which must not come.
  pump(300ms);
  EXPECT_EQ(calls, 1);
  // Only the allowed page sent the token on.
  EXPECT_EQ(recorded("/quenvar/api/user/getUserInfo").size(), 1u);
}

TEST_F(PageBridgeTest, PageThatNavigatedAwayGetsNoAnswer) {
  HostForm* host = openHost(false);
  auto* web = host->browser();
  nim_comp::ReportResultFunction held;
  // Keeps the reply without calling it, so that the answer can be given after the page has
  // changed.
  web->RegisterCppFunction("slow", [&](const std::string&, nim_comp::ReportResultFunction reply) { held = reply; });
  web->LoadUrl(ui::Utf8ToWide(page("first")));
  ASSERT_TRUE(waitLoaded(web, origin()));
  evaluate(web, "kavoCall('slow'); 0");
  ASSERT_TRUE(runUntil([&] { return static_cast<bool>(held); }));
  web->LoadUrl(ui::Utf8ToWide(page("second")));
  // Both pages have the same origin, so the address has to be checked for "second"; otherwise the
  // old page could still count as loaded.
  ASSERT_TRUE(runUntil([&] {
    auto b = web->GetBrowser();
    return b && !b->IsLoading() && b->GetURL().find("second") != std::string::npos;
  }));
  ASSERT_EQ(results(web, 1).size(), 1u);  // the new page's own getToken
  // The call belongs to the first page. Its answer must vanish instead of turning up as a second
  // result in the new page.
  held(true, "{\"late\":true}");
  pump(500ms);
  // Reads the list as it stands instead of waiting for a count, because the point is that nothing
  // was added.
  const Json::Value got = evaluate(web, "window.kavoResults");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["name"].asString(), "getToken");
}

TEST_F(PageBridgeTest, UntrustedCertificateFailsTheLoad) {
  service::ServiceOptions options;
  // A second service runs with this certificate, while the fixture's own service keeps the one
  // that the views accept.
  options.certFile = service::certDir() / "untrusted.pem";
  options.keyFile = service::certDir() / "untrusted.key";
  service::Service untrusted(options);
  ASSERT_TRUE(untrusted.start());
  HostForm* host = openHost(false);
  auto* web = host->browser();
  int errorCode = 0;
  std::string failed;
  int loadEnds = 0;
  web->setLoadErrorHandler([&](int code, const std::string&, const std::string& url) {
    errorCode = code;
    failed = url;
  });
  web->setLoadEndHandler([&](int) { ++loadEnds; });
  const std::string url = untrusted.origin() + "/quenvar-web-pc/navigationPage?parameterUrl=x";
  web->LoadUrl(ui::Utf8ToWide(url));
  // The code starts at 0, which means that no error has been reported yet.
  ASSERT_TRUE(runUntil([&] { return errorCode != 0; }));
  EXPECT_EQ(errorCode, -202);
  EXPECT_EQ(failed, url);
  pump(300ms);
  // A failed load must be reported as an error only and not as a finished page as well.
  EXPECT_EQ(loadEnds, 0);
  // The TLS handshake ends before any HTTP request is sent, so the service must not have recorded
  // even one.
  EXPECT_TRUE(untrusted.context().store<service::RequestLog>().all().empty());
  untrusted.stop();
}

}  // namespace
}  // namespace browser_test
