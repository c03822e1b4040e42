// The customer-service link of the side navigation: the address with the caller's id, the reply
// shapes, the time-out, one request per pending click, and a refused open.
#include "login/notice_box.h"
#include "platform/kit/control.h"
#include "shell/customer_service.h"
#include "shell_windows_fixture.h"

namespace main_test {
namespace {

using namespace std::chrono_literals;

// The item is looked up anew on each use, and requests are counted from the service's log.
class CustomerService : public ShellWindowsTest {
 protected:
  ui::Control* navItem() { return main_->FindControl(L"nav_item_chat"); }
  int requestsSent() { return count(api("/customer/customerService/getUrl")); }
};

TEST_F(CustomerService, TheIdentificationGoesBetweenQueryAndFragment) {
  const struct {
    const char* address;
    const char* page;
  } cases[] = {
      {"https://h/p?a=1#top", "https://h/p?a=1&auth=commonAuth&code=kavo-42#top"},
      {"https://h/p", "https://h/p?auth=commonAuth&code=kavo-42"},
      {"http://h/p#x", "http://h/p?auth=commonAuth&code=kavo-42#x"},
      {"ftp://h/p", ""},
      {"", ""},
      {"javascript:alert(1)", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(customerServiceAddress(c.address, "42"), c.page) << c.address;
}

TEST_F(CustomerService, TheNavigationItemOpensThePageWithTheUserId) {
  openMainWatched();
  answer(api("/customer/customerService/getUrl"), R"({"code":200,"msg":"ok","data":{"url":"https://h/p?a=1#top"}})");
  ASSERT_TRUE(ui::headless::Click(navItem()));
  // The disabled item is what shows a pending request. The second click is still delivered, and
  // the count of 1 below proves that it sent nothing.
  EXPECT_FALSE(navItem()->IsEnabled());
  ASSERT_TRUE(ui::headless::Click(navItem())) << "a second click while pending";
  ASSERT_TRUE(runUntil([&] { return !opened_.empty(); }));
  EXPECT_EQ(opened_, std::vector<std::wstring>{L"https://h/p?a=1&auth=commonAuth&code=kavo-10001#top"});
  EXPECT_TRUE(navItem()->IsEnabled());
  EXPECT_EQ(requestsSent(), 1);
  EXPECT_EQ(clicksOf("PC_CLICK_SIDE_NAV_CUSTOMER_SERVICE"), 1);
  const auto sent = requests(api("/customer/customerService/getUrl"));
  ASSERT_EQ(sent.size(), 1u);
  // The body is compared as raw text, its final line feed included, so a change in how the JSON is
  // written shows up here.
  EXPECT_EQ(sent[0].body, "{\"\":\"\"}\n");
}

TEST_F(CustomerService, EveryReplyShapeEndsWithItsMessageAndGivesTheItemBack) {
  // The HTTP status is 200 in each row, so the outcome depends on the body alone: an unusable url,
  // an error code with or without its own message, or nothing at all.
  const struct {
    const char* what;
    std::string body;
    int status;
    std::wstring message;
  } cases[] = {
      {"another scheme", R"({"code":200,"data":{"url":"ftp://h/p"}})", 200, L"客服地址无效，请重试"},
      {"no data", R"({"code":200,"msg":"ok"})", 200, L"客服地址无效，请重试"},
      {"url not a string", R"({"code":200,"data":{"url":7}})", 200, L"客服地址无效，请重试"},
      {"500 without msg", R"({"code":500})", 200, L"获取客服地址失败，请重试"},
      {"500 with msg", R"({"code":500,"msg":"客服繁忙"})", 200, L"客服繁忙"},
      {"an empty reply", "", 200, L"数据返回为空"},
  };
  openMainWatched();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answer(api("/customer/customerService/getUrl"), c.body, c.status);
    ASSERT_TRUE(ui::headless::Click(navItem()));
    ASSERT_TRUE(runUntil([&] { return hasNotice(c.message); }));
    EXPECT_TRUE(navItem()->IsEnabled());
    EXPECT_TRUE(opened_.empty());
    // The first three cases expect the same text, so a notice left open would satisfy the next
    // case before its reply came.
    for (const auto& notice : login_ui::openNotices()) notice.window->DestroyWindow();
    ui_->RunUntilIdle();
  }
}

TEST_F(CustomerService, ARefusedOpenIsTold) {
  openMainWatched();
  refuseOpen_ = true;
  answer(api("/customer/customerService/getUrl"), R"({"code":200,"data":{"url":"https://h/p"}})");
  ASSERT_TRUE(ui::headless::Click(navItem()));
  ASSERT_TRUE(runUntil([&] { return hasNotice(L"无法打开客服页面，请重试"); }));
  // The fixture records the attempt even when it refuses it, so one entry means that the window
  // tried once and did not repeat.
  EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(CustomerService, AReplyAfterTheTimeOutChangesNothing) {
  openMainWatched();
  service::Switch held;
  // The reply is held long enough for the time-out, reached by moving the clock, to come first.
  held.delay = 2s;
  held.body = R"({"code":200,"data":{"url":"https://h/p"}})";
  service_->context().switches().set(api("/customer/customerService/getUrl"), held);
  ASSERT_TRUE(ui::headless::Click(navItem()));
  // Stopping 1 ms short and then adding that millisecond pins the limit exactly: the item is still
  // disabled before it and enabled on it.
  advance(kCustomerServiceTimeout - 1ms);
  EXPECT_FALSE(navItem()->IsEnabled());
  advance(1ms);
  EXPECT_TRUE(hasNotice(L"获取客服地址超时，请重试"));
  EXPECT_TRUE(navItem()->IsEnabled());
  // The held reply arrives afterwards, as one 31 s after the click would.
  ASSERT_TRUE(runUntil([&] { return service_->context().switches().hits(api("/customer/customerService/getUrl")) == 1; }));
  // The condition is never true, so this only keeps the loop running for 2500 ms, longer than the
  // 2 s the reply was held. A reply handled late would open a page or add a second notice.
  runUntil([] { return false; }, 2500ms);
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(openNoticeTexts().size(), 1u);
}

}  // namespace
}  // namespace main_test
