// The main window's start and its device-list refresh against the local service: the requests
// of the start, the first load, the server clock, failures, overlapping requests and the
// expiry reminder.
#include <algorithm>

#include "core/global_data.h"
#include "core/time_utils.h"
#include "core/event_bus.h"
#include "main_fixture.h"
#include "platform/kit/label.h"

namespace main_test {
namespace {

using namespace std::chrono_literals;

class RefreshTest : public MainWindowTest {
 protected:
  std::int64_t serverTimeMs() { return GlobalData::instance().viewState()->serverTimeMs; }
  // Starts a refresh the way the refresh button does and waits until it is over.
  void refreshAndWait() {
    main_->reqPadInfoAllList(false);
    ASSERT_TRUE(runUntil([&] { return !main_->isRefreshing(); }));
  }
  std::vector<int> allPadIds() { return GlobalData::instance().devices()->allPadIds; }
};

TEST_F(RefreshTest, StartSendsEachRequestOnceAndLoadsTheListOnce) {
  openMain();
  for (const char* path : {"/user/getUserInfo", "/configure/getCommonConfig", "/vpopDialog/getUserVpopDialog",
                           "/pcVersion/pcCheckForceUpdateInfo", "/cvmStatusConfig/list", "/user/system/config",
                           "/time", "/userEquipment/list"}) {
    EXPECT_EQ(count(api(path)), 1) << path;
  }
  std::vector<std::string> keys;
  for (const auto& r : requests(api("/configure/getSystemConfig"))) keys.push_back(r.target.substr(r.target.find('=') + 1));
  EXPECT_EQ(keys.size(), 12u);
  EXPECT_NE(std::find(keys.begin(), keys.end(), "volcengine_account_id"), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), "pc_shared_d3d9ex_max_device_count"), keys.end());
  // The token lane carries its requests one after the other, in the order they were sent.
  std::vector<std::string> lane;
  for (const auto& r : service_->context().store<service::RequestLog>().all()) {
    if (r.target.find("volcengine_account_id") != std::string::npos || r.path == api("/user/system/config") ||
        r.path == api("/vpopDialog/getUserVpopDialog")) {
      lane.push_back(r.path);
    }
  }
  EXPECT_EQ(lane, (std::vector<std::string>{api("/configure/getSystemConfig"), api("/user/system/config"),
                                            api("/vpopDialog/getUserVpopDialog")}));
  EXPECT_NE(requests(api("/userEquipment/list"))[0].target.find("versionCode=100000000"), std::string::npos);
  // The configuration came in before 3000 ms: the timer that follows loads nothing more.
  advance(3000ms);
  ui_->RunUntilIdle();
  EXPECT_EQ(count(api("/userEquipment/list")), 1);
  EXPECT_FALSE(main_->isLoadingTipsShown());
  // Every ten minutes the configuration is asked again.
  advance(600000ms);
  ASSERT_TRUE(runUntil([&] { return count(api("/configure/getSystemConfig")) == 24; }));
}

TEST_F(RefreshTest, ConfigurationLateFirstLoadAtThreeSeconds) {
  service::Switch slow;
  slow.delay = 4000ms;
  service_->context().switches().set(api("/configure/getSystemConfig"), slow);
  openMain(false);
  ASSERT_TRUE(runUntil([&] { return count(api("/user/getUserInfo")) == 1; }));
  EXPECT_EQ(count(api("/time")), 0);
  advance(3000ms);
  ASSERT_TRUE(runUntil([&] { return main_->initialLoadStarted() && !main_->isRefreshing(); }));
  EXPECT_EQ(count(api("/userEquipment/list")), 1);
  ASSERT_TRUE(runUntil([&] { return count(api("/configure/getSystemConfig")) == 12; }, 15s));
  ui_->RunUntilIdle();
  EXPECT_EQ(count(api("/userEquipment/list")), 1);
}

TEST_F(RefreshTest, TheListIsParsedOrderedAndTheReminderCountsTheFixture) {
  openMain();
  const auto ids = allPadIds();
  std::size_t listed = 1;  // the placeholder
  for (const auto& group : service_->context().state().deviceGroups(10001)) {
    for (const auto& pad : group["userPads"]) {
      const std::string type = pad["supplierType"].asString();
      listed += type == "1" || type == "2" || type == "4";
    }
  }
  ASSERT_GE(listed, 50u);
  EXPECT_EQ(ids.size(), listed);
  EXPECT_EQ(ids.back(), 0);
  // Skipped types never enter, the authorised phones do.
  auto tables = GlobalData::instance().devices();
  for (int id : ids) {
    if (id == 0) continue;
    const auto& type = tables->padInfos.at(id)->supplierType;
    EXPECT_TRUE(type == "1" || type == "2" || type == "4") << id << " " << type;
  }
  EXPECT_EQ(tables->padInfos.count(263), 0u);  // supplier type "5"
  EXPECT_EQ(tables->padInfos.at(266)->userId, 10002);
  // Names in the default order: the empty name just before the placeholder.
  EXPECT_EQ(tables->padInfos.at(ids[ids.size() - 2])->padName, "");
  int expiring = 0;
  const std::int64_t now = GlobalData::instance().viewState()->serverTimeMs;
  for (int id : ids) {
    const auto& pad = *tables->padInfos.at(id);
    if (id != 0 && pad.userId == 10001 && pad.signExpirationTimeTamp > 0 && pad.signExpirationTimeTamp - now < 259200000) {
      ++expiring;
    }
  }
  EXPECT_GT(expiring, 0);
  EXPECT_EQ(main_->expiringPadCount(), expiring);
  auto* label = dynamic_cast<ui::Label*>(main_->FindControl(L"label_expire_count"));
  EXPECT_EQ(label->GetText(), std::to_wstring(expiring));
  EXPECT_TRUE(main_->FindControl(L"box_expire_remind_popup")->IsVisible());
  EXPECT_TRUE(main_->FindControl(L"btn_filter")->IsVisible());
}

TEST_F(RefreshTest, ServerTimeIsTruncatedAndANonNumberUsesTheLocalClock) {
  openMain();
  struct Case {
    const char* data;
    std::int64_t ms;  // -1: the local clock
  } cases[] = {{"\"12.5\"", 12500}, {"\"12.0009\"", 12000}, {"\"soon\"", -1}, {"12", -1}, {"\"\"", -1}};
  for (const auto& c : cases) {
    answer(api("/time"), std::string(R"({"code":200,"msg":"ok","data":)") + c.data + "}");
    const std::int64_t before = utils::getTimeInMilliseconds();
    refreshAndWait();
    if (c.ms >= 0) {
      EXPECT_EQ(serverTimeMs(), c.ms) << c.data;
    } else {
      EXPECT_GE(serverTimeMs(), before) << c.data;
    }
  }
  EXPECT_TRUE(openNoticeTexts().empty());
}

TEST_F(RefreshTest, TimeFailureFallsBackToTheLocalClockAndShowsTheMessage) {
  openMain();
  const int lists = count(api("/userEquipment/list"));
  answer(api("/time"), R"({"code":500,"msg":"时间服务不可用"})");
  const std::int64_t before = utils::getTimeInMilliseconds();
  refreshAndWait();
  EXPECT_GE(serverTimeMs(), before);
  EXPECT_EQ(count(api("/userEquipment/list")), lists + 1);
  EXPECT_TRUE(runUntil([&] { return hasNotice(L"时间服务不可用"); }));
}

TEST_F(RefreshTest, FailuresEndTheRefresh) {
  openMain();
  service::Switch cut;
  cut.cutConnection = true;
  const int lists = count(api("/userEquipment/list"));
  // "/time" cut: no list is asked for.
  service_->context().switches().set(api("/time"), cut);
  main_->showLoadingTips(true);
  refreshAndWait();
  EXPECT_EQ(count(api("/userEquipment/list")), lists);
  EXPECT_FALSE(main_->isLoadingTipsShown());
  clearSwitch(api("/time"));
  // A server error on the list shows its message.
  answer(api("/userEquipment/list"), R"({"code":500,"msg":"设备列表获取失败"})");
  refreshAndWait();
  EXPECT_TRUE(runUntil([&] { return hasNotice(L"设备列表获取失败"); }));
  // A cut list ends the refresh too; the next one starts afresh.
  service_->context().switches().set(api("/userEquipment/list"), cut);
  refreshAndWait();
  clearSwitch(api("/userEquipment/list"));
  refreshAndWait();
  EXPECT_EQ(count(api("/userEquipment/list")), lists + 3);
}

TEST_F(RefreshTest, OverlappingRequestsAreRefusedAndADeviceEventRunsOnceAfter) {
  openMain();
  service::Switch slow;
  slow.delay = 600ms;
  service_->context().switches().set(api("/userEquipment/list"), slow);
  const int lists = count(api("/userEquipment/list"));
  main_->reqPadInfoAllList(false);
  ASSERT_TRUE(main_->isRefreshing());
  main_->reqPadInfoAllList(false);
  EXPECT_TRUE(main_->isRefreshing());  // the refresh under way keeps its flag
  ASSERT_TRUE(runUntil([&] { return hasNotice(L"刷新的太频繁了"); }));
  const auto texts = openNoticeTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), L"刷新的太频繁了"), 1);
  // Device operations post from any thread, several times: one more refresh after this one.
  std::thread poster([] {
    for (int i = 0; i < 3; ++i) EventBus<>::instance().post("EVENT_REQ_PADINFOLIST");
  });
  poster.join();
  // The periodic tick on thread 1 skips while the refresh runs.
  advance(30000ms);
  ASSERT_TRUE(runUntil([&] { return count(api("/userEquipment/list")) == lists + 2 && !main_->isRefreshing(); }, 15s));
  ui_->RunUntilIdle();
  EXPECT_EQ(count(api("/userEquipment/list")), lists + 2);
  clearSwitch(api("/userEquipment/list"));
  // Idle: the tick refreshes.
  advance(30000ms);
  ASSERT_TRUE(runUntil([&] { return count(api("/userEquipment/list")) == lists + 3 && !main_->isRefreshing(); }));
}

TEST_F(RefreshTest, APhoneAddedAtTheServiceShowsInTheNextRefresh) {
  openMain();
  const int reminded = main_->expiringPadCount();
  {
    auto guard = service_->context().state().lock();
    Json::Value phone;
    phone["equipmentId"] = 990;
    phone["userId"] = 10001;
    phone["groupId"] = 1;
    phone["padCode"] = "VE0000990";
    phone["padName"] = "明天到期";
    phone["supplierType"] = "2";
    phone["status"] = 1;
    phone["cvmStatus"] = 100;
    phone["expiresInHours"] = 24;
    service_->context().state().fixture()["phones"].append(phone);
  }
  refreshAndWait();
  EXPECT_EQ(main_->expiringPadCount(), reminded + 1);
  EXPECT_EQ(GlobalData::instance().devices()->padCodeToId.at("VE0000990"), 990);
}

}  // namespace
}  // namespace main_test
