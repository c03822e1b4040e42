// The main window's web pages with real browsers against the local service: which entry opens
// which page in which browser, the page functions per browser, the configuration ids and the
// cloud-space rule.
#include <httplib.h>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/storage_manager.h"
#include "login/login_context.h"
#include "main/main_form.h"
#include "main/main_web_pages.h"
#include "net/http_manager.h"
#include "ops/ops_notices.h"
#include "platform/base/clock.h"
#include "platform/base/framework_thread.h"
#include "platform/base/thread_registry.h"
#include "platform/browser/cef_browser.h"
#include "platform/browser/cef_manager.h"
#include "platform/kit/box.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/label.h"
#include "service/request_log.h"
#include "tests/browser/browser_fixture.h"
#include "tests/support/id_thread.h"

namespace browser_test {
namespace {

// Drives a real main window against the local service and judges it by three traces: the last page
// address in the service's request log, the selected side entry with the current tab, and the
// click events collected in clicks_. SetUp brings up the threads, the HTTP manager and the
// signed-in account before it opens the window, and takes pages_ from that window. The tests act
// through controls, EventBus posts or page scripts and then wait with runUntil or pump, because
// the pages answer asynchronously. TearDown clears the shared sync flag and takes things down in
// the reverse order.
class MainWebPagesTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    // GoogleTest's skip and fatal assertions return only from the function they stand in, so the
    // result of the base SetUp has to be asked for before service_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    for (int id = 1; id <= 20; ++id) {
      workers_.push_back(std::make_unique<test_support::IdThread>(id));
      workers_.back()->Start();
    }
    HttpManagerOptions options;
    options.apiBaseUrl = service_->apiBaseUrl();
    options.screenshotDir = xdgRoot() / "screenshot";
    http_ = std::make_unique<HttpManager>(options);
    // The stored flag and the account have to be in place before MainForm::open, because the
    // window starts its own requests as soon as it opens.
    StorageManager::instance().setBool("first_install", false);
    signIn(10001, "tok-10001-a1b2c3");  // the fixture account's own token
    // The context carries a bare pointer to the HTTP manager, so http_ must outlive the window.
    // The last three arguments are all the service's own origin, which keeps the pages on the
    // local service.
    LoginContext context{http_.get(), service_->apiBaseUrl(), [] {}, [] {}, {}, origin(), origin(), origin()};
    main_ = MainForm::open(context);
    main_->SetPos(ui::UiRect(0, 0, 1400, 860), false, 0);
    // The reporter is set after opening, so clicks_ holds nothing from before this point.
    main_->setClickReporter([this](const std::string& event) { clicks_.push_back(event); });
    // The weak flag and the raw pointer go in together, so an equal index in the two lists means
    // the same window.
    windows_.push_back(main_->GetWeakFlag());
    window_ptrs_.push_back(main_);
    pages_ = main_->webPages();
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests may use
    // pages_ without checking it again.
    ASSERT_NE(pages_, nullptr);
    // The window's own start-up requests go on meanwhile; the pages do not wait for them.
    pump(1000ms);
  }
  void TearDown() override {
    // The view state lives in a singleton that outlasts the test. Without this reset the value 1
    // from the sync guard test would block the side navigation in the next one.
    GlobalData::instance().viewState()->syncRunning = 0;
    // The base goes first, while the HTTP manager and the threads that the window was given still
    // exist. The threads go last because they were started first.
    BrowserTest::TearDown();
    http_.reset();
    workers_.clear();
  }

  // Returns the index of the one selected entry, -1 for none and -2 for several. With btn_add and
  // btn_space both selected the value goes from -1 to 1 and then to -2, so a double selection
  // can't pass for a valid index.
  int selectedNav() const {
    int selected = -1;
    const wchar_t* items[] = {L"btn_cloud", L"btn_add", L"btn_business", L"btn_space", L"btn_guide"};
    for (int i = 0; i < 5; ++i) {
      auto* item = dynamic_cast<ui::CheckBox*>(main_->FindControl(items[i]));
      if (item && item->IsSelected()) selected = selected == -1 ? i : -2;
    }
    return selected;
  }
  int tab() const { return dynamic_cast<ui::TabBox*>(main_->FindControl(L"tabbox_main"))->GetCurSel(); }
  // The address of the last page the service served.
  std::string lastServed() const {
    auto all = service_->context().store<service::RequestLog>().all();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      // The filter looks at the path, but the result is the target with its query. Reports are
      // skipped because pages send them after loading, and they would otherwise hide the page's
      // own address.
      if (it->path.rfind("/quenvar-web-pc/", 0) == 0 && it->path != "/quenvar-web-pc/report") return it->target;
    }
    return "";
  }
  std::string servedLast(const std::string& target) {
    // The result of the wait is dropped on purpose: after a timeout the caller compares the
    // address that really came last, and the failure message shows it.
    runUntil([&] { return lastServed() == target; }, 30s);
    return lastServed();
  }

  std::vector<std::unique_ptr<test_support::IdThread>> workers_;
  std::unique_ptr<HttpManager> http_;
  MainForm* main_ = nullptr;
  MainWebPages* pages_ = nullptr;
  std::vector<std::string> clicks_;
};

TEST_F(MainWebPagesTest, EveryEntryOpensItsPageInItsBrowser) {
  // The control is looked up when the entry runs, not when the table is built. The inner lambda
  // copies the name pointer, which refers to a string literal and so stays valid. A failed
  // assertion leaves only the lambda, and the loop's checks still run.
  auto clickButton = [&](const wchar_t* name) {
    return [this, name] {
      ui::Control* control = main_->FindControl(name);
      ASSERT_NE(control, nullptr) << ui::WideToUtf8(name);
      control->SendEvent(ui::kEventClick);
    };
  };
  // The side entries are check boxes, so they are selected instead of clicked. The second argument
  // lets the selection raise its event, without which no page would open.
  auto sideNav = [&](const wchar_t* name) {
    return [this, name] {
      auto* item = dynamic_cast<ui::CheckBox*>(main_->FindControl(name));
      ASSERT_NE(item, nullptr);
      item->Selected(true, true);
    };
  };
  // One way to open a page and what must follow. An empty click means that no event may be
  // reported, nav uses the values of selectedNav, and target is the complete address including the
  // query.
  struct Entry {
    const char* name;
    std::function<void()> act;
    const char* click;
    int nav;
    int tab;
    std::string target;
  };
  const std::string nav = "/quenvar-web-pc/navigationPage?parameterUrl=";
  // Neighbouring entries need different targets, because servedLast returns at once when the
  // wanted address is already the last one. That is why btn_add and btn_buy1, which share a
  // target, stand apart. Event values appear in the query in posting order: 5, 7, 9 become
  // equipmentId=5, configId=7 and goodsId=9.
  const std::vector<Entry> entries = {
      {"btn_add", sideNav(L"btn_add"), "PC_CLICK_SIDE_NAV_PURCHASE", 1, 1, nav + "goods/index&tab=1&parameter="},
      {"btn_business", sideNav(L"btn_business"), "PC_CLICK_SIDE_NAV_ENTERPRISE_PURCHASE", 2, 1,
       nav + "big-customer/index&tab=1&parameter="},
      {"btn_guide", sideNav(L"btn_guide"), "", 4, 1, "/quenvar-web-pc/strategy/index"},
      {"btn_space", sideNav(L"btn_space"), "PC_CLICK_SIDE_NAV_CLOUD_SPACE", 3, 2,
       nav + "cloudSpace/index&parameter="},
      {"btn_buy1", clickButton(L"btn_buy1"), "PC_CLICK_CLOUD_MACHINE_CREATE", 1, 1, nav + "goods/index&tab=1&parameter="},
      {"btn_recharge", clickButton(L"btn_recharge"), "PC_CLICK_TOP_NAV_COIN_RECHARGE", 1, 1,
       nav + "goods/index&tab=4&parameter="},
      {"btn_coupon_num", clickButton(L"btn_coupon_num"), "PC_CLICK_SIDE_NAV_COUPON", 1, 1,
       nav + "coupon/index&parameter="},
      {"btn_bean_num", clickButton(L"btn_bean_num"), "", 1, 1, nav + "cloudBeans/buyCloudBeans&parameter="},
      {"btn_goto_activation", clickButton(L"btn_goto_activation"), "PC_CLICK_SETTINGS_ACTIVATION_CODE_REDEEM", 1, 3,
       nav + "activation-code/index?tab=1&parameter="},
      {"renewal", [] { EventBus<int, int, int>::instance().post("EVENT_RENEW_MACHINE", 5, 7, 9); }, "", 1, 1,
       nav + "goods/index&tab=2&equipmentId=5&configId=7&goodsId=9&parameter="},
      {"batch task", [] { EventBus<int>::instance().post("EVENT_TASK_DETAILS", 3); }, "", -1, 1,
       nav + "batchTask&parameter=&tab=3"},
      {"expand space", [] { EventBus<int>::instance().post("EVENT_EXPAND_SPACE", 2); }, "", 1, 1,
       nav + "goods/index&tab=3&cloudSpaceTab=2&parameter="},
      {"batch task list", [this] { main_->onBatchTaskListClicked(); }, "PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_TASK_LIST",
       -1, 1, nav + "batchTask&parameter="},
      {"batch proxy", [this] { main_->onProxyPageClicked(); }, "", -1, 1, nav + "proxy&parameter="},
      {"device replace", [] { EventBus<int, int, int>::instance().post("EVENT_UPDATE_MACHINE", 5, 7, 9); }, "", 1, 1,
       nav + "device/deviceReplace&equipmentId=5&configId=7&goodsId=9&parameter="},
  };
  // The entries share one window, so each starts from the state the previous one left. The batch
  // task, for example, has to clear the selection 1 left by the renewal to reach -1.
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.name);
    clicks_.clear();
    entry.act();
    EXPECT_EQ(servedLast(entry.target), entry.target);
    EXPECT_EQ(selectedNav(), entry.nav);
    EXPECT_EQ(tab(), entry.tab);
    if (*entry.click) {
      EXPECT_EQ(clicks_, std::vector<std::string>{entry.click});
    } else {
      EXPECT_TRUE(clicks_.empty());
    }
  }
}

TEST_F(MainWebPagesTest, TheApplicationPageGetsTheTickedPadCodesWithoutTheVolcanoOnes) {
  // Pad 202 has to be in the shown list before anything is ticked, since the list is filled by the
  // window's start-up requests.
  ASSERT_TRUE(runUntil([] {
    const auto& shown = GlobalData::instance().shownPadIds();
    return std::find(shown.begin(), shown.end(), 202) != shown.end();
  }, 30s));
  std::vector<std::string> expected;
  {
    // The block ends the use of the device tables before the click below, so this test holds no
    // handle to them while the window works.
    auto tables = GlobalData::instance().devices();
    for (auto& [id, pad] : tables->padInfos) {
      // Assigning the comparison also unticks every other pad, so exactly these three can be
      // selected. Empty entries are passed over.
      if (pad) pad->selected = id == 101 || id == 201 || id == 202;
    }
    // The expected codes are gathered in shown order, which is the order the page must receive.
    // Pad 202 is ticked but left out here.
    for (int id : GlobalData::instance().shownPadIds()) {
      if (id == 101 || id == 201) expected.push_back(tables->findPad(id)->padCode);
    }
  }
  main_->onBatchStartAppClicked();
  // The box is found by its text. The page is requested only after the answer, so the test has to
  // confirm it before waiting for the address.
  auto* box = dynamic_cast<nim_comp::MsgBox*>(ops_ui::openTipBox(L"当前H设备暂不支持批量启动/停止应用"));
  ASSERT_NE(box, nullptr);
  box->finishWithResult(nim_comp::kMsgBtnYes);
  const std::string prefix = "/quenvar-web-pc/navigationPage?parameterUrl=batch/app&action=batchAppstart&padCodes=";
  ASSERT_TRUE(runUntil([&] { return lastServed().rfind(prefix, 0) == 0; }, 30s));
  const std::string served = lastServed();
  // The JSON list must travel encoded, with no bare quotation mark in the address. Decoding the
  // rest after the prefix gives the list back, in the form ["first","second"].
  EXPECT_EQ(served.find('"'), std::string::npos) << served;
  EXPECT_EQ(httplib::detail::decode_url(served.substr(prefix.size()), true),
            "[\"" + expected[0] + "\",\"" + expected[1] + "\"]");
  // Confirming the box also removes the tick from the pad that was left out.
  EXPECT_FALSE(GlobalData::instance().devices()->findPad(202)->selected);
}

TEST_F(MainWebPagesTest, SyncGuardRevertsTheSideNavigation) {
  GlobalData::instance().viewState()->syncRunning = 1;
  auto* add = dynamic_cast<ui::CheckBox*>(main_->FindControl(L"btn_add"));
  ASSERT_NE(add, nullptr);
  add->Selected(true, true);
  // No messages are pumped between the selection and these checks, so the guard has to take the
  // selection back within the call itself.
  EXPECT_FALSE(add->IsSelected());
  EXPECT_EQ(tab(), 0);
  // The control exists from the start, but its inner browser is created only when a page is
  // opened. A null here shows that the guard stopped the visit before that.
  EXPECT_EQ(pages_->browser(MainWebPages::kCommon)->GetBrowser(), nullptr);
}

TEST_F(MainWebPagesTest, BrowsersOfferTheirOwnFunctionsAndConfigurationIds) {
  // The second post replaces the first, so the page must end up with "ids 2,3" and not with a
  // mixture that includes 1.
  EventBus<std::string>::instance().post("EVENT_UPDATE_CONFIG", "1");
  EventBus<std::string>::instance().post("EVENT_UPDATE_CONFIG", "2,3");
  auto* common = pages_->browser(MainWebPages::kCommon);
  ASSERT_TRUE(runUntil([&] {
    const Json::Value got = evaluate(common, "document.getElementById('status').textContent");
    // Until the page is ready the script may give something other than a string, so the type is
    // checked before the text.
    return got.isString() && got.asString() == "ids 2,3";
  }));
  // Picked by name, because other calls may stand before it in the list. This browser answers
  // "win" and the cloud-space one below "Win"; the two spellings are checked separately.
  Json::Value token =
      evaluate(common, "window.kavoResults.filter(function (r) { return r.name === 'getToken'; })[0]");
  EXPECT_EQ(token["answer"]["terminalType"].asString(), "win");
  // The closing 0 makes the script end in a plain number instead of whatever kavoCall returns.
  evaluate(common, "kavoCall('jumpToGoodsItem', {}); 0");
  Json::Value got = results(common, 3);
  EXPECT_EQ(got[2]["answer"]["message"].asString(), "Function does not exist.");

  auto* space = dynamic_cast<ui::CheckBox*>(main_->FindControl(L"btn_space"));
  space->Selected(true, true);
  auto* cloud = pages_->browser(MainWebPages::kCloud);
  ASSERT_TRUE(waitLoaded(cloud, origin()));
  // The pages' own loaded flag is awaited as well as the engine's state, because the return visit
  // below relies on the page counting as loaded.
  ASSERT_TRUE(runUntil([&] { return pages_->cloudPageLoaded(); }));
  got = results(cloud, 1);
  EXPECT_EQ(got[0]["answer"]["terminalType"].asString(), "Win");
  evaluate(cloud, "kavoCall('setRefreshStatus'); 0");
  got = results(cloud, 2);
  EXPECT_EQ(got[1]["answer"]["message"].asString(), "Function does not exist.");
  // Loaded once: the next visit refreshes the page instead of loading it again.
  const auto served = recorded("/quenvar-web-pc/navigationPage").size();
  dynamic_cast<ui::CheckBox*>(main_->FindControl(L"btn_cloud"))->Selected(true, true);
  space->Selected(true, true);
  // The first two results are already there, so only the size tells when the refresh has arrived
  // as the third.
  ASSERT_TRUE(runUntil([&] { return results(cloud, 2).size() == 3; }));
  EXPECT_EQ(results(cloud, 3)[2]["name"].asString(), "onCloudSpaceRefresh");
  EXPECT_EQ(recorded("/quenvar-web-pc/navigationPage").size(), served);
}

TEST_F(MainWebPagesTest, PostedMessagesReachJumpToMainItemOncePerRequest) {
  dynamic_cast<ui::CheckBox*>(main_->FindControl(L"btn_add"))->Selected(true, true);
  auto* common = pages_->browser(MainWebPages::kCommon);
  ASSERT_TRUE(waitLoaded(common, origin()));
  ASSERT_EQ(tab(), 1);
  // Ignored: the marker as text.
  evaluate(common, "window.postMessage({__kavo: '1', type: 'call', method: 'jumpToMainItem'}, '*'); 0");
  pump(300ms);
  // Nothing happens that could be waited for, so a fixed pause gives a wrong jump time to show.
  EXPECT_EQ(tab(), 1);
  // The message is accepted as JSON text too, as long as the marker is the number 1.
  evaluate(common, "window.postMessage(JSON.stringify({__kavo: 1, type: 'call', method: 'jumpToMainItem',"
                   " requestId: 5}), '*'); 0");
  ASSERT_TRUE(runUntil([&] { return tab() == 0; }));
  EXPECT_EQ(selectedNav(), 0);
  // The same request again does nothing.
  main_->selectSideNavItem(1);
  dynamic_cast<ui::TabBox*>(main_->FindControl(L"tabbox_main"))->SelectItem(1);
  // Sent as an object this time: the request is recognised by its id 5, not by the form of the
  // message.
  evaluate(common, "window.postMessage({__kavo: 1, type: 'call', method: 'jumpToMainItem', requestId: 5}, '*'); 0");
  pump(300ms);
  EXPECT_EQ(tab(), 1);
}

TEST_F(MainWebPagesTest, LeftBrowsersAreReleasedAfterAMinuteExceptTheCloudSpace) {
  nbase::ManualClock clock;
  // This clock moves only through Advance, so loading time doesn't count towards the minute. It
  // has to be in place before a browser is left.
  nbase::SetClockForTesting(&clock);
  auto* cef = nim_comp::CefManager::instance();
  dynamic_cast<ui::CheckBox*>(main_->FindControl(L"btn_add"))->Selected(true, true);
  ASSERT_TRUE(waitLoaded(pages_->browser(MainWebPages::kCommon), origin()));
  dynamic_cast<ui::CheckBox*>(main_->FindControl(L"btn_space"))->Selected(true, true);
  ASSERT_TRUE(waitLoaded(pages_->browser(MainWebPages::kCloud), origin()));
  ASSERT_EQ(cef->browserCount(), 2);
  dynamic_cast<ui::CheckBox*>(main_->FindControl(L"btn_cloud"))->Selected(true, true);
  ASSERT_EQ(tab(), 0);
  // At 59 seconds both browsers must still exist, and one second later the common one goes. The
  // boundary is therefore exactly 60 seconds.
  clock.Advance(std::chrono::seconds(59));
  pump(300ms);
  EXPECT_EQ(cef->browserCount(), 2);
  clock.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(runUntil([&] { return cef->browserCount() == 1; }));
  EXPECT_EQ(pages_->browser(MainWebPages::kCommon)->GetBrowser(), nullptr);
  EXPECT_NE(pages_->browser(MainWebPages::kCloud)->GetBrowser(), nullptr);
  // Five further minutes show that the cloud-space browser is kept, not merely released later.
  clock.Advance(std::chrono::minutes(5));
  pump(300ms);
  EXPECT_EQ(cef->browserCount(), 1);
  // The shop comes back with a new browser and its functions.
  dynamic_cast<ui::CheckBox*>(main_->FindControl(L"btn_add"))->Selected(true, true);
  ASSERT_TRUE(waitLoaded(pages_->browser(MainWebPages::kCommon), origin()));
  EXPECT_TRUE(results(pages_->browser(MainWebPages::kCommon), 1)[0]["ok"].asBool());
  nbase::SetClockForTesting(nullptr);
}

}  // namespace
}  // namespace browser_test
