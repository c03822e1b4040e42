// The device menu's operations against the local service: which request each item sends, the
// power-off questions, the service's state after a success, the refusals and the events.
#include <json/json.h>

#include <array>
#include <atomic>

#include <httplib.h>

#include "core/app_environment.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/group_info.h"
#include "core/text_encoding.h"
#include "core/json_utils.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "devices/card_notices.h"
#include "devices/menu_base.h"
#include "devices/menu_windows.h"
#include "devices/pad_card_item.h"
#include "devices_fixture.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/components/menu_wnd.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/windows_manager.h"
#include "platform/win/clipboard.h"
#include "telemetry/launch_state_tracker.h"
#include "telemetry/quality_session.h"
#include "telemetry/telemetry_post.h"
#include "telemetry/telemetry_reporter.h"

namespace devices_test {
namespace {

// Runs the operations of a real PadCardItem against the local service and collects what comes
// back. servicePad() copies a phone of the service into the client's PadInfo, choose() or a direct
// call starts the operation, bodies() and waitForRequest() read the service's request log, and
// phone() reads the service's state afterwards. Events land in the counters and vectors filled by
// the subscriptions of SetUp(). The client's pad and the service's phone are separate copies, so a
// test that needs both in some state has to set both.
class MenuBaseOperations : public DevicesTest {
 protected:
  void SetUp() override {
    // Must run first: service_ is used on the next line.
    DevicesTest::SetUp();
    const std::string endpoint = service_->origin() + "/open/event/analysisLog";
    // The address is captured by value, so the callable does not reach back into the service or
    // the fixture.
    post_ = std::make_unique<TelemetryPost>([endpoint] { return endpoint; });
    // Each of these three objects is given a reference to earlier ones, so they are built in this
    // order and reset in the reverse one.
    quality_ = std::make_unique<QualitySession>(*post_);
    tracker_ = std::make_unique<LaunchStateTracker>(AppEnvironment::instance().dataDir() / "logs", *quality_);
    reporter_ = std::make_unique<TelemetryReporter>(*post_, *tracker_);
    // Counted in an atomic because this event can be published on a worker thread, as the
    // move-group test checks.
    subscribe<>("EVENT_REQ_PADINFOLIST", [this] { ++refreshes_; });
    subscribe<int>("EVENT_EXPAND_SPACE", [this](int v) { expandSpace_.push_back(v); });
    subscribe<std::string>("EVENT_UPDATE_CONFIG", [this](const std::string& v) { updateConfig_.push_back(v); });
    subscribe<int, int, int>("EVENT_UPDATE_MACHINE", [this](int a, int b, int c) { updateMachine_.push_back({a, b, c}); });
    subscribe<int, int, int>("EVENT_RENEW_MACHINE", [this](int a, int b, int c) { renew_.push_back({a, b, c}); });
    subscribe<int, std::string, std::string, std::string>(
        "EVENT_VOLCANO_CLOUD_OPERATION_FAST_POLL",
        [this](int id, const std::string& type, const std::string& code, const std::string& op) {
          fastPolls_.push_back(std::to_string(id) + " " + type + " " + code + " " + op);
        });
  }
  void TearDown() override {
    // The handlers capture this, so they leave the process-wide buses before anything of the
    // fixture is torn down.
    for (auto& remove : unsubscribe_) remove();
    DevicesTest::TearDown();
    // The reporter goes only after the base teardown, because cards were handed a reference to it.
    reporter_.reset();
    tracker_.reset();
    quality_.reset();
    post_.reset();
  }

  PadCardItem* reportingCard(const std::shared_ptr<PadInfo>& pad) {
    // The service has only just started, and nothing has asked it anything yet: a report sent
    // now would spend its short connect time-out on the service's own start on a busy machine,
    // and a report that times out is never sent again.
    EXPECT_TRUE(runUntil([&] { return clickReports("PC_CLICK_CLOUD_MACHINE_CONTEXT_MENU_COPY_ID") >= 0; }));
    PadCardItem* card = addCard(pad);
    card->setTelemetryReporter(*reporter_);
    return card;
  }
  // How many click reports of that event the service's telemetry records hold.
  int clickReports(const std::string& eventId) {
    // Talks HTTPS to the service directly, past the client code under test, and trusts the
    // service's own test certificate authority.
    httplib::SSLClient client("127.0.0.1", service_->port());
    client.set_ca_cert_path((service::certDir() / "ca.pem").string());
    client.enable_server_certificate_verification(true);
    auto reply = client.Get("/open/event/analysisLog/records?eventId=" + eventId);
    Json::Value records;
    // -1 means that no usable answer came, while 0 means that the service answered and holds no
    // such report. reportingCard() relies on the difference: it waits for a value of at least 0 to
    // know that the service is up.
    if (!reply || reply->status != 200 || !parseJsonString(reply->body, records) || !records.isArray()) return -1;
    int count = 0;
    for (const auto& record : records) {
      // The comparison adds 0 or 1 for each log entry, so one record that carries two matching
      // entries counts as two.
      for (const auto& log : record["logs"]) count += log["eventId"].asString() == eventId;
    }
    return count;
  }

  // Args are the event's argument types and must be written out by the caller, since they select
  // the EventBus instance; F is deduced from the handler.
  template <typename... Args, typename F>
  void subscribe(const std::string& name, F handler) {
    const int id = EventBus<Args...>::instance().subscribe(name, handler);
    // Unsubscribing needs the same Args, name and id, and the Args are known only here, so a
    // closure is stored for TearDown() to call.
    unsubscribe_.push_back([name, id] { EventBus<Args...>::instance().unsubscribe(name, id); });
  }

  // The fixture phone as the device list gives it.
  std::shared_ptr<PadInfo> servicePad(int id) {
    // The id must be one of the service's phones. The expectation below reports a wrong id but
    // does not stop the function.
    auto phone = service_->context().state().phone(id);
    EXPECT_TRUE(phone.has_value()) << id;
    auto pad = addPad(id, (*phone)["supplierType"].asString(), (*phone)["padName"].asString());
    pad->padCode = (*phone)["padCode"].asString();
    pad->status = (*phone)["status"].asInt();
    pad->cvmStatus = (*phone)["cvmStatus"].asInt();
    pad->signExpirationTimeTamp = (*phone)["signExpirationTimeTamp"].asInt64();
    // Replaces the stamp copied above: a phone with a relative expiry ends one millisecond after
    // the server time the client holds, so it is not yet expired.
    if (phone->isMember("expiresInHours")) pad->signExpirationTimeTamp = GlobalData::instance().viewState()->serverTimeMs + 1;
    pad->groupId = (*phone)["groupId"].asInt();
    pad->configId = (*phone)["configId"].asInt();
    pad->goodId = (*phone)["goodId"].asInt();
    return pad;
  }

  // Returns a null value for a phone the service does not have. Fields read from it then give 0 or
  // an empty string, so a check for 0 or empty does not by itself prove that the phone exists.
  Json::Value phone(int id) { return service_->context().state().phone(id).value_or(Json::Value()); }

  // The requests the service received on that API path, bodies parsed.
  std::vector<Json::Value> bodies(const std::string& path) {
    std::vector<Json::Value> out;
    for (const auto& r : service_->context().store<service::RequestLog>().all()) {
      // The whole path has to match, so batchPadTurnOffCheck is not counted as batchPadTurnOff.
      if (r.path != "/quenvar/api" + path) continue;
      Json::Value body;
      // A body that does not parse still adds an entry, which keeps the size equal to the number
      // of requests received on the path.
      parseJsonString(r.body, body);
      out.push_back(body);
    }
    return out;
  }
  // Counts every logged request on the path, not just new ones, so a test that repeats a path
  // clears the log in between. A true result says that the request arrived, not that the client
  // has handled the reply; tests wait separately for the effect.
  bool waitForRequest(const std::string& path, std::size_t count = 1) {
    return runUntil([&] { return bodies(path).size() >= count; });
  }

  nim_comp::CMenuWnd* openMenu(PadCardItem* card) {
    // The menu may not be open yet when this call returns, hence the wait below. The last open
    // menu is taken as the new one, and the result is nullptr if none appears in time.
    card->onScreenMenu(nullptr);
    nim_comp::CMenuWnd* menu = nullptr;
    runUntil([&] {
      const auto menus = nim_comp::CMenuWnd::GetOpenMenus();
      menu = menus.empty() ? nullptr : menus.back();
      return menu != nullptr;
    });
    return menu;
  }
  // A failed assertion here ends only this helper, not the calling test.
  void choose(PadCardItem* card, const wchar_t* item) {
    nim_comp::CMenuWnd* menu = openMenu(card);
    ASSERT_NE(menu, nullptr);
    auto* element = menu->FindMenuElement(item);
    ASSERT_NE(element, nullptr) << item;
    // An item the menu hides for this device fails the test, so each use of choose() also checks
    // that the item is offered in the device's present state.
    ASSERT_TRUE(element->IsVisible());
    element->SendEvent(ui::kEventSelect);
    // Without this the next openMenu() could find the old menu still in the list.
    nim_comp::CMenuWnd::CloseAllMenus();
    ui_->RunUntilIdle();
  }
  // Waits for the open box with that text.
  bool boxShows(const std::wstring& text) { return runUntil([&] { return hasNotice(text); }); }
  // Lets the requests under way end and their replies run, so that what must not come has not.
  void settle() { ASSERT_TRUE(drain()); }

  std::atomic<int> refreshes_{0};
  std::vector<int> expandSpace_;
  std::vector<std::string> updateConfig_;
  std::vector<std::array<int, 3>> updateMachine_;
  std::vector<std::array<int, 3>> renew_;
  std::vector<std::string> fastPolls_;
  std::vector<std::function<void()>> unsubscribe_;
  std::unique_ptr<TelemetryPost> post_;
  std::unique_ptr<QualitySession> quality_;
  std::unique_ptr<LaunchStateTracker> tracker_;
  std::unique_ptr<TelemetryReporter> reporter_;
};

// One restart item, the request it must send and the resourcePolicy the service must hold
// afterwards.
struct RequestCase {
  int phone;
  const wchar_t* item;
  std::string path;
  std::string body;  // compact JSON as the client must send it
  std::string policy;
};

TEST_F(MenuBaseOperations, RestartItemsSendTheirRequestsAndTheServiceRestartsThePhone) {
  // Phone 102 offers two restart items, the first sending policy "2" and the second "1". Phones
  // 101 and 103 offer a single menu_reboot with policy "1", and 103 goes to padLocalReboot instead
  // of padReboot.
  const RequestCase cases[] = {
      {102, L"menu_reboot1", "/padManage/padReboot", R"({"padCodes":["VE0000102"],"resourcePolicy":"2"})", "2"},
      {102, L"menu_reboot2", "/padManage/padReboot", R"({"padCodes":["VE0000102"],"resourcePolicy":"1"})", "1"},
      {101, L"menu_reboot", "/padManage/padReboot", R"({"padCodes":["BD0000101"],"resourcePolicy":"1"})", "1"},
      {103, L"menu_reboot", "/padManage/padLocalReboot", R"({"padCodes":["VE0000103"],"resourcePolicy":"1"})", "1"},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.body);
    PadCardItem* card = addCard(servicePad(c.phone));
    // Read anew for each case, because phone 102 comes twice and its second round starts from the
    // count the first one left.
    const int before = phone(c.phone)["rebootCount"].asInt();
    choose(card, c.item);
    ASSERT_TRUE(waitForRequest(c.path));
    Json::Value expected;
    parseJsonString(c.body, expected);
    // Parsed values are compared, so key order does not matter, but a missing or additional key
    // fails.
    EXPECT_EQ(bodies(c.path).back(), expected);
    ASSERT_TRUE(runUntil([&] { return phone(c.phone)["rebootCount"].asInt() == before + 1; }));
    EXPECT_EQ(phone(c.phone)["resourcePolicy"].asString(), c.policy);
    EXPECT_GT(phone(c.phone)["bootTime"].asInt64(), 0);
    root_->Remove(card);
    // The next case may use the same path; with the old entry left in, its waitForRequest() would
    // succeed before its own request was sent.
    service_->context().store<service::RequestLog>().clear();
  }
}

TEST_F(MenuBaseOperations, VolcanoRestartPollsFastThenRefreshesAndABaiduRestartOnlyRefreshes) {
  PadCardItem* volcano = addCard(servicePad(102));
  // The menu is skipped here; the request method is called directly with the pad code.
  volcano->reqPadReboot(false, "VE0000102");
  ASSERT_TRUE(runUntil([&] { return !fastPolls_.empty(); }));
  // The text is put together by the handler in SetUp(): device id, supplier type, pad code,
  // operation.
  EXPECT_EQ(fastPolls_, std::vector<std::string>{"102 2 VE0000102 reboot"});
  EXPECT_TRUE(runUntil([&] { return refreshes_ >= 1; }));

  PadCardItem* baidu = addCard(servicePad(101));
  // The Volcano restart has already raised the counter, so the second half compares with this
  // value instead of 0.
  const int refreshed = refreshes_;
  baidu->reqPadReboot(false, "BD0000101");
  ASSERT_TRUE(runUntil([&] { return refreshes_ > refreshed; }));
  settle();
  // Still the single poll of the Volcano phone: the Baidu restart added none.
  EXPECT_EQ(fastPolls_.size(), 1u);

  // The record changed meanwhile (an exchange): the preview is left alone, the poll still runs.
  volcano->onRebootAccepted(102, "2", "VE-OLD-CODE");
  // No wait is needed, as the event is published within the call. It carries the code that was
  // passed in, not the one the pad holds now.
  EXPECT_EQ(fastPolls_.back(), "102 2 VE-OLD-CODE reboot");
}

TEST_F(MenuBaseOperations, QiracoreResetMarksTheDeviceStoppedAndClosesItsWindow) {
  auto pad = servicePad(104);
  PadCardItem* card = addCard(pad);
  // The two names are the window class and id under which GetWindow() is asked for it below; the
  // id is the device's own.
  auto* window = new PhoneWindow(L"PadFormQir", L"104");
  window->Create(nullptr, L"phone", WS_POPUP, 0);
  choose(card, L"menu_reset");
  ASSERT_TRUE(boxShows(L"是否确定恢复出厂设置"));
  // Answer 0 is the confirming button and 1 the other one, in this and the following questions.
  answerNotice(0);
  ASSERT_TRUE(waitForRequest("/padManage/padReset"));
  Json::Value expected;
  parseJsonString(R"({"padCodes":["QR0000104"]})", expected);
  EXPECT_EQ(bodies("/padManage/padReset").back(), expected);
  // This is the client's own record, changed after the reply. Status 2 with cvmStatus 103 is the
  // same pair the service gives a phone that was powered off.
  ASSERT_TRUE(runUntil([&] { return pad->status == 2; }));
  EXPECT_EQ(pad->cvmStatus, 103);
  EXPECT_TRUE(pad->bRefresh);
  EXPECT_EQ(nim_comp::WindowsManager::GetInstance()->GetWindow(L"PadFormQir", L"104"), nullptr);
  EXPECT_EQ(phone(104)["resetCount"].asInt(), 1);
}

TEST_F(MenuBaseOperations, ResetAnsweredNoSendsNothing) {
  PadCardItem* card = addCard(servicePad(101));
  card->confirmFactoryReset();
  ASSERT_TRUE(boxShows(L"是否确定恢复出厂设置"));
  answerNotice(1);
  // An absent request can only be checked once everything under way has ended; checking at once
  // would pass even if the request came later.
  settle();
  EXPECT_TRUE(bodies("/padManage/padReset").empty());
}

// Power off of the running hourly Baidu phone 221.
class MenuBasePowerOff : public MenuBaseOperations {
 protected:
  void SetUp() override {
    MenuBaseOperations::SetUp();
    pad_ = servicePad(221);
    card_ = addCard(pad_);
  }
  // Sets the space the backup of phone 221 needs and the space the account has. The first is
  // stored in GB, the second in bytes, so 1.0 free GB becomes 1073741824.
  void setSpace(double phoneGb, double freeGb) {
    // fixture() hands out a reference to the service's live state, so the lock is held until the
    // function ends.
    auto guard = service_->context().state().lock();
    Json::Value& fixture = service_->context().state().fixture();
    for (auto& p : fixture["phones"]) {
      if (p["equipmentId"].asInt() == 221) p["dataSizeUsed"] = phoneGb;
    }
    for (auto& a : fixture["accounts"]) {
      if (a["userId"].asInt() == 10001) {
        a["storageCapacityLimit"] = Json::Int64(freeGb * 1024 * 1024 * 1024);
        a["storageUsedAvail"] = 0;
      }
    }
  }
  // Closes the window without pressing either button, which must count as neither answer.
  void closeNewestBox() {
    const auto open = devices_ui::openNotices();
    ASSERT_FALSE(open.empty());
    open.back().window->Close();
    ui_->RunUntilIdle();
  }
  std::shared_ptr<PadInfo> pad_;
  PadCardItem* card_ = nullptr;
};

TEST_F(MenuBasePowerOff, WithoutBackupAsksTwiceAndCancelSendsNothing) {
  choose(card_, L"menu_stop");
  ASSERT_TRUE(boxShows(L"备份会占用（2.00GB）云空间,下次开机系统配置和应用不会丢。关机超过7天，备份数据会被清除"));
  // Declining the backup does not power off yet; it leads to the second question, and only answer
  // 0 there sends the request.
  answerNotice(1);
  ASSERT_TRUE(boxShows(L"您选择了不备份数据，数据将会丢失无法找回，是否继续？"));
  answerNotice(1);
  settle();
  EXPECT_TRUE(bodies("/kcCloudOper/batchPadTurnOff").empty());
  EXPECT_EQ(phone(221)["status"].asInt(), 1);
}

TEST_F(MenuBasePowerOff, WithoutBackupConfirmedTurnsThePhoneOff) {
  choose(card_, L"menu_stop");
  ASSERT_TRUE(boxShows(L"备份会占用（2.00GB）云空间,下次开机系统配置和应用不会丢。关机超过7天，备份数据会被清除"));
  // The box is built from the reply to this check, so the request is certainly in the log by now.
  EXPECT_EQ(bodies("/kcCloudOper/batchPadTurnOffCheck").back()["equipmentIdList"][0].asInt(), 221);
  answerNotice(1);
  ASSERT_TRUE(boxShows(L"您选择了不备份数据，数据将会丢失无法找回，是否继续？"));
  answerNotice(0);
  ASSERT_TRUE(waitForRequest("/kcCloudOper/batchPadTurnOff"));
  Json::Value expected;
  parseJsonString(R"({"equipmentIdList":[221],"backupFlag":false,"pcBackupFlag":false})", expected);
  // The menu path sends both flags, and both are false when the backup was declined.
  EXPECT_EQ(bodies("/kcCloudOper/batchPadTurnOff").back(), expected);
  // The refresh is asked for after the service has accepted, so the phone's state can be read
  // below without another wait.
  ASSERT_TRUE(runUntil([&] { return refreshes_ >= 1; }));
  EXPECT_EQ(phone(221)["status"].asInt(), 2);
  EXPECT_EQ(phone(221)["cvmStatus"].asInt(), 103);
}

TEST_F(MenuBasePowerOff, BackupIsRecordedByTheService) {
  card_->reqPowerOffCheck(221);
  ASSERT_TRUE(boxShows(L"备份会占用（2.00GB）云空间,下次开机系统配置和应用不会丢。关机超过7天，备份数据会被清除"));
  // Accepting the backup powers off straight away, with no second question.
  answerNotice(0);
  ASSERT_TRUE(runUntil([&] { return phone(221)["status"].asInt() == 2; }));
  EXPECT_TRUE(bodies("/kcCloudOper/batchPadTurnOff").back()["backupFlag"].asBool());
  EXPECT_TRUE(bodies("/kcCloudOper/batchPadTurnOff").back()["pcBackupFlag"].asBool());
  // The same 2 GB that the question announced as 2.00GB.
  EXPECT_DOUBLE_EQ(phone(221)["backupSizeGb"].asDouble(), 2.0);
}

TEST_F(MenuBasePowerOff, ShortSpaceOffersExpansionAndSendsNothing) {
  // 3.456 GB are needed and 1.0 GB is free, so the check reports short space. The box shows the
  // size rounded to two decimals, 3.46GB.
  setSpace(3.456, 1.0);
  card_->reqPowerOffCheck(221);
  ASSERT_TRUE(boxShows(
      L"抱歉，由于您的云空间不足，当前云机备份需要占用3.46GB，无法进行备份处理！您可以选择“直接停止”或“拓展空间”后再进行备份！"));
  // In this box answer 0 stands for expanding the space, not for powering off.
  answerNotice(0);
  settle();
  // Exactly one event with the value 1, and no power-off request beside it.
  EXPECT_EQ(expandSpace_, std::vector<int>{1});
  EXPECT_TRUE(bodies("/kcCloudOper/batchPadTurnOff").empty());
}

TEST_F(MenuBasePowerOff, ShortSpaceStopsDirectlyWithoutBackup) {
  setSpace(3.456, 1.0);
  card_->reqPowerOffCheck(221);
  ASSERT_TRUE(boxShows(
      L"抱歉，由于您的云空间不足，当前云机备份需要占用3.46GB，无法进行备份处理！您可以选择“直接停止”或“拓展空间”后再进行备份！"));
  // Answer 1 stops the phone at once. The question about lost data does not follow here, unlike
  // after a declined backup.
  answerNotice(1);
  ASSERT_TRUE(waitForRequest("/kcCloudOper/batchPadTurnOff"));
  EXPECT_FALSE(bodies("/kcCloudOper/batchPadTurnOff").back()["backupFlag"].asBool());
}

TEST_F(MenuBasePowerOff, ClosingAnyBoxDoesNothing) {
  card_->reqPowerOffCheck(221);
  ASSERT_TRUE(boxShows(L"备份会占用（2.00GB）云空间,下次开机系统配置和应用不会丢。关机超过7天，备份数据会被清除"));
  // Closing the first box must differ from answer 1, which would bring up the second question.
  closeNewestBox();
  card_->reqPowerOffCheck(221);
  ASSERT_TRUE(boxShows(L"备份会占用（2.00GB）云空间,下次开机系统配置和应用不会丢。关机超过7天，备份数据会被清除"));
  answerNotice(1);
  ASSERT_TRUE(boxShows(L"您选择了不备份数据，数据将会丢失无法找回，是否继续？"));
  closeNewestBox();
  // Changed in mid-test so that the third check brings the short-space box, the last of the three
  // that can be closed.
  setSpace(3.456, 1.0);
  card_->reqPowerOffCheck(221);
  ASSERT_TRUE(boxShows(
      L"抱歉，由于您的云空间不足，当前云机备份需要占用3.46GB，无法进行备份处理！您可以选择“直接停止”或“拓展空间”后再进行备份！"));
  closeNewestBox();
  settle();
  EXPECT_TRUE(bodies("/kcCloudOper/batchPadTurnOff").empty());
  EXPECT_TRUE(expandSpace_.empty());
}

TEST_F(MenuBasePowerOff, PowerOnStartsThePhoneAgain) {
  {
    // The braces release the lock before the menu is used, so that the service can work on its
    // state when the request comes.
    auto guard = service_->context().state().lock();
    for (auto& p : service_->context().state().fixture()["phones"]) {
      if (p["equipmentId"].asInt() == 221) p["status"] = 2;
    }
  }
  // pad_ was copied in SetUp() while the phone was running. The menu goes by the client's record,
  // so this has to be set as well for menu_open to be offered.
  pad_->status = 2;
  choose(card_, L"menu_open");
  ASSERT_TRUE(waitForRequest("/kcCloudOper/newBatchStartEquipment"));
  Json::Value expected;
  parseJsonString(R"({"equipmentIdList":[221],"backUpFileId":"","restoreIfNeed":false})", expected);
  EXPECT_EQ(bodies("/kcCloudOper/newBatchStartEquipment").back(), expected);
  ASSERT_TRUE(runUntil([&] { return phone(221)["status"].asInt() == 1; }));
  // Status 1 with cvmStatus 100 is the running pair, the counterpart of 2 and 103 after a
  // power-off.
  EXPECT_EQ(phone(221)["cvmStatus"].asInt(), 100);
}

TEST_F(MenuBasePowerOff, MalformedCheckRepliesShowNoSizeOrTakeTheFailurePath) {
  struct Reply {
    const char* body;
    const wchar_t* question;  // nullptr: the failure box instead
  };
  // With code 200, a missing data member, one that is no object, or a size given as text all count
  // as 0.00GB and the question is still asked. Code 1026 picks the short-space box even with empty
  // data. A top-level array, text that is no JSON and any further code such as 500 take the
  // failure path.
  const Reply replies[] = {
      {R"({"code":200,"msg":"ok"})", L"备份会占用（0.00GB）云空间,下次开机系统配置和应用不会丢。关机超过7天，备份数据会被清除"},
      {R"({"code":200,"data":"big"})", L"备份会占用（0.00GB）云空间,下次开机系统配置和应用不会丢。关机超过7天，备份数据会被清除"},
      {R"({"code":200,"data":{"dataSizeUsed":"3"}})", L"备份会占用（0.00GB）云空间,下次开机系统配置和应用不会丢。关机超过7天，备份数据会被清除"},
      {R"({"code":1026,"data":{}})", L"抱歉，由于您的云空间不足，当前云机备份需要占用0.00GB，无法进行备份处理！您可以选择“直接停止”或“拓展空间”后再进行备份！"},
      {R"([1,2])", nullptr},
      {R"(not json)", nullptr},
      {R"({"code":500,"msg":"检查失败"})", nullptr},
  };
  for (const Reply& r : replies) {
    SCOPED_TRACE(r.body);
    service::Switch fixed;
    fixed.body = r.body;
    // From here on the service answers the check with this body; each round replaces the one
    // before.
    service_->context().switches().set("/quenvar/api/kcCloudOper/batchPadTurnOffCheck", fixed);
    card_->reqPowerOffCheck(221);
    ASSERT_TRUE(runUntil([] { return !devices_ui::openNotices().empty(); }));
    const auto open = devices_ui::openNotices();
    // Exactly one box may be open, so a reply that brought both a question and a failure box would
    // fail.
    ASSERT_EQ(open.size(), 1u);
    if (r.question) EXPECT_EQ(open[0].text, r.question);
    else EXPECT_EQ(open[0].window->FindControl(L"btn_no"), nullptr);  // a notice, no question
    // Removed without an answer. If it stayed open, the next round's wait for a box would end on
    // this old one.
    open[0].window->DestroyWindow();
    ui_->RunUntilIdle();
  }
  EXPECT_TRUE(bodies("/kcCloudOper/batchPadTurnOff").empty());
}

TEST_F(MenuBaseOperations, AFailureShowsTheServicesMessageAndChangesNothing) {
  auto pad = servicePad(101);
  PadCardItem* card = addCard(pad);
  {
    // Only the service's phone is stopped. The client's pad, copied above, still says it runs, so
    // the request goes out and the refusal comes from the service.
    auto guard = service_->context().state().lock();
    for (auto& p : service_->context().state().fixture()["phones"]) {
      if (p["equipmentId"].asInt() == 101) p["status"] = 2;
    }
  }
  card->reqPadReboot(false, "BD0000101");
  ASSERT_TRUE(boxShows(L"设备已关机，无法操作"));
  EXPECT_EQ(phone(101)["rebootCount"].asInt(), 0);
  // The message is already showing, so the failure has been handled, and it must not have asked
  // for a new list.
  EXPECT_EQ(refreshes_, 0);

  card->reqRenamePad("");
  ASSERT_TRUE(boxShows(L"设备名称不能为空"));
  EXPECT_EQ(phone(101)["padName"].asString(), pad->padName);
}

TEST_F(MenuBaseOperations, RenameSendsTheNewNameFromTheDialog) {
  // A card with a reporter, because the test also counts the click report.
  PadCardItem* card = reportingCard(servicePad(221));
  choose(card, L"menu_rename");
  auto* form = nim_comp::WindowsManager::GetInstance()->GetWindow(L"RenameForm", L"RenameForm");
  ASSERT_NE(form, nullptr);
  auto* edit = dynamic_cast<ui::RichEdit*>(form->FindControl(L"edit_rename"));
  ASSERT_NE(edit, nullptr);
  // The dialog opens with the present name filled in.
  EXPECT_EQ(edit->GetText(), utils::utf8ToWide(phone(221)["padName"].asString()));
  edit->SetText(L"新名字");
  ASSERT_TRUE(ui::headless::Click(form->FindControl(L"btn_ok")));
  ASSERT_TRUE(waitForRequest("/userEquipment/updateUserEquipment"));
  Json::Value expected;
  parseJsonString(R"({"padName":"新名字","equipmentId":221})", expected);
  EXPECT_EQ(bodies("/userEquipment/updateUserEquipment").back(), expected);
  ASSERT_TRUE(runUntil([&] { return phone(221)["padName"].asString() == "新名字"; }));
  // The report travels apart from the rename request and may arrive later, so it gets its own
  // wait.
  EXPECT_TRUE(runUntil([&] { return clickReports("PC_CLICK_CLOUD_MACHINE_CONTEXT_MENU_RENAME") == 1; }));
}

TEST_F(MenuBaseOperations, AChoiceWhoseWindowIsNotInstalledOpensNothing) {
  // An empty set of menu windows: the choices below find nothing to open and have to end quietly,
  // without a notice either.
  setMenuWindows({});
  PadCardItem* card = addCard(servicePad(101));
  const struct {
    const wchar_t* item;
    const wchar_t* window;
  } cases[] = {{L"menu_rename", L"RenameForm"}, {L"menu_change_machine", L"ReplacementForm"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.item)));
    choose(card, c.item);
    EXPECT_EQ(nim_comp::WindowsManager::GetInstance()->GetWindow(c.window, c.window), nullptr);
    EXPECT_TRUE(noticeTexts().empty());
  }
}

TEST_F(MenuBaseOperations, RenameFromTheViewOnlyMenuReportsNoClick) {
  auto pad = servicePad(265);
  // servicePad() does not copy the authorisation fields, so they are set by hand; they make the
  // card show the view-only menu.
  pad->authorizedUserId = "10001";
  pad->authorizeType = 2;
  PadCardItem* card = reportingCard(pad);
  choose(card, L"menu_rename");
  ASSERT_NE(nim_comp::WindowsManager::GetInstance()->GetWindow(L"RenameForm", L"RenameForm"), nullptr);
  card->copyEquipmentId(L"00000000265");  // a report that does go out, to wait for
  ASSERT_TRUE(runUntil([&] { return clickReports("PC_CLICK_CLOUD_MACHINE_CONTEXT_MENU_COPY_ID") == 1; }));
  // Meaningful only after the wait above: the copy report was sent later than a rename report
  // would have been, and it has already arrived.
  EXPECT_EQ(clickReports("PC_CLICK_CLOUD_MACHINE_CONTEXT_MENU_RENAME"), 0);
}

TEST_F(MenuBaseOperations, DeleteAsksFirstAndRemovesTheHourlyPhone) {
  PadCardItem* card = addCard(servicePad(237));
  choose(card, L"menu_delete");
  ASSERT_TRUE(boxShows(L"删除设备将停止计费，云机数据将被清空，请谨慎删除！"));
  answerNotice(0);
  ASSERT_TRUE(waitForRequest("/kcCloudOper/deleteUserEquipmentV1"));
  EXPECT_EQ(bodies("/kcCloudOper/deleteUserEquipmentV1").back()["equipmentId"].asInt(), 237);
  // Asks the state directly, since phone() would give a null value that looks like a phone with
  // empty fields.
  ASSERT_TRUE(runUntil([&] { return !service_->context().state().phone(237).has_value(); }));

  PadCardItem* monthly = addCard(servicePad(102));
  // Called directly, past the question, to reach the refusal. The phone must still be there
  // afterwards.
  monthly->reqDeleteDevice(102);
  ASSERT_TRUE(boxShows(L"包月设备不支持删除"));
  EXPECT_TRUE(service_->context().state().phone(102).has_value());
}

// Adds three groups to the client's tables, among them -3, which the sub-menu must leave out.
class MenuBaseMoveGroup : public MenuBaseOperations {
 protected:
  void SetUp() override {
    MenuBaseOperations::SetUp();
    auto tables = GlobalData::instance().devices();
    for (const auto& [id, name] : std::vector<std::pair<int, std::string>>{{1, "默认分组"}, {-3, "隐藏"}, {4, "办公"}}) {
      auto group = std::make_shared<GroupInfo>();
      group->groupId = id;
      group->groupName = name;
      // Every id goes into both the list and the map, so that the two agree.
      tables->groupIds.push_back(id);
      tables->groupInfos[id] = group;
    }
  }
  // Reads the sub-menu's labels in display order. An entry without a label gives an empty text
  // rather than being skipped, so the size still equals the number of entries; a missing list
  // gives an empty result.
  std::vector<std::wstring> groupNames(nim_comp::CMenuWnd* menu) {
    std::vector<std::wstring> names;
    auto* list = dynamic_cast<ui::Box*>(menu->FindControl(L"listbox_group"));
    for (int i = 0; list && i < list->GetCount(); ++i) {
      auto* item = dynamic_cast<ui::Box*>(list->GetItemAt(i));
      auto* label = item ? dynamic_cast<ui::Label*>(item->FindSubControl(L"label_group")) : nullptr;
      names.push_back(label ? label->GetText() : L"");
    }
    return names;
  }
  // Written by the event handler, possibly on another thread, and read by the test, hence atomic.
  // -1 means no event has come yet.
  std::atomic<int> eventThread_{-1};
  // Starts as false, so finding it true proves both that the handler ran and that the pad was
  // still selected at that moment.
  std::atomic<bool> selectedAtEvent_{false};
};

TEST_F(MenuBaseMoveGroup, SubMenuListsTheGroupsOnceAndAPressMovesTheDevice) {
  auto pad = servicePad(221);
  pad->selected = true;
  pad->shown = true;
  PadCardItem* card = addCard(pad);
  nim_comp::CMenuWnd* menu = openMenu(card);
  ASSERT_NE(menu, nullptr);
  auto* move = menu->FindMenuElement(L"menu_move");
  ASSERT_NE(move, nullptr);
  card->showMoveGroupMenu(move);
  const auto menus = nim_comp::CMenuWnd::GetOpenMenus();
  // The card's menu and its sub-menu, with the sub-menu last.
  ASSERT_EQ(menus.size(), 2u);
  nim_comp::CMenuWnd* sub = menus.back();
  // Group -3 is missing, the other two keep their order.
  EXPECT_EQ(groupNames(sub), (std::vector<std::wstring>{L"默认分组", L"办公"}));
  card->showMoveGroupMenu(move);  // entering again shows the same sub-menu
  EXPECT_EQ(nim_comp::CMenuWnd::GetOpenMenus().size(), 2u);
  EXPECT_EQ(nim_comp::CMenuWnd::GetOpenMenus().back(), sub);

  // The selection is cleared on the UI thread after the refresh was asked for on the worker.
  subscribe<>("EVENT_REQ_PADINFOLIST", [this, pad] {
    eventThread_ = nbase::CurrentThreadId();
    selectedAtEvent_ = pad->selected;
  });
  auto* list = dynamic_cast<ui::Box*>(sub->FindControl(L"listbox_group"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetCount(), 2);
  // Entry 1 is the second visible group, which is group 4 because -3 takes no place in the list.
  // The entry reacts to the press itself, not to a select event.
  list->GetItemAt(1)->SendEvent(ui::kEventMouseButtonDown);
  ASSERT_TRUE(waitForRequest("/userPadGroup/operateUserPadGroup"));
  Json::Value expected;
  parseJsonString(R"({"equipmentList":[221],"newGroupId":4,"operateType":3})", expected);
  EXPECT_EQ(bodies("/userPadGroup/operateUserPadGroup").back(), expected);
  // Clearing the selection is the last step of a successful move, so everything checked below has
  // happened by then.
  ASSERT_TRUE(runUntil([&] { return !pad->selected; }));
  EXPECT_FALSE(pad->shown);
  EXPECT_NE(eventThread_.load(), 0);
  EXPECT_TRUE(selectedAtEvent_.load());
  EXPECT_EQ(phone(221)["groupId"].asInt(), 4);
}

TEST_F(MenuBaseMoveGroup, AFailedMoveKeepsTheSelection) {
  auto pad = servicePad(221);
  pad->selected = true;
  PadCardItem* card = addCard(pad);
  // Group 999 does not exist, so the service refuses the move; the user's selection must survive
  // for another try.
  card->reqMoveGroup(221, 999, 3);
  ASSERT_TRUE(boxShows(L"分组不存在"));
  EXPECT_TRUE(pad->selected);
}

TEST_F(MenuBaseOperations, CancelledAuthorisationLeavesBothAccounts) {
  auto pad = servicePad(265);
  pad->authorizedUserId = "10001";
  pad->authorizeType = 2;
  // One hour ahead of the server time, 3,600,000 milliseconds, so the authorisation is still in
  // force.
  pad->authorizedExpirationTimeTamp = GlobalData::instance().viewState()->serverTimeMs + 3'600'000;
  PadCardItem* card = addCard(pad);
  choose(card, L"menu_cancel_auth");
  ASSERT_TRUE(boxShows(L"确定取消授权？"));
  answerNotice(0);
  ASSERT_TRUE(waitForRequest("/userEquipment/stopEquipmentAuthorize"));
  Json::Value expected;
  parseJsonString(R"({"equipmentIds":[265]})", expected);
  EXPECT_EQ(bodies("/userEquipment/stopEquipmentAuthorize").back(), expected);
  // A missing phone would read as empty here too; the group check below rules that out, as it
  // would then give 0.
  ASSERT_TRUE(runUntil([&] { return phone(265)["authorizedUserId"].asString().empty(); }));
  EXPECT_EQ(phone(265)["groupId"].asInt(), 3);  // back in the owner's default group
}

TEST_F(MenuBaseOperations, ChangeOfMachineAsksByUserAndMarksTheDeviceExchanged) {
  struct Case {
    int phone;
    bool whiteUser;
    const wchar_t* question;
    const char* path;
  };
  // Automatic recovery is offered only for phone 101 with the white-user flag set. Without the
  // flag the question warns of data loss, and phone 103 gets that warning even with the flag, and
  // uses the replacementLocal path.
  const Case cases[] = {
      {101, true, L"当前设备支持换机自动恢复数据，请选择是否自动恢复数据？", "/kcCloudOper/replacement"},
      {101, false, L"当前设备换机后，将会清空云机全部数据，无法恢复，确定进行换机？", "/kcCloudOper/replacement"},
      {103, true, L"当前设备换机后，将会清空云机全部数据，无法恢复，确定进行换机？", "/kcCloudOper/replacementLocal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phone);
    // Set before the menu is opened, as the question depends on it.
    GlobalData::instance().updateUser([&](UserInfo& user) { user.baiduReplacementWhiteUser = c.whiteUser; });
    auto pad = servicePad(c.phone);
    PadCardItem* card = addCard(pad);
    choose(card, L"menu_change_machine");
    auto* form = nim_comp::WindowsManager::GetInstance()->GetWindow(L"ReplacementForm", L"ReplacementForm");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(dynamic_cast<ui::Label*>(form->FindControl(L"content"))->GetText(), c.question);
    ASSERT_TRUE(ui::headless::Click(form->FindControl(L"btn_yes")));
    ASSERT_TRUE(waitForRequest(c.path));
    Json::Value body = bodies(c.path).back();
    EXPECT_EQ(body["equipmentId"].asInt(), c.phone);
    EXPECT_TRUE(body["whetherNormalReplace"].asBool());
    // The yes button sends false in all three cases, also where the question offers recovery.
    EXPECT_FALSE(body["holdDataFlag"].asBool());
    // Prompt 1 marks an exchange under way. It is set on the pad after the request has succeeded,
    // and the card shows it once its controls are updated.
    ASSERT_TRUE(runUntil([&] { return pad->operationPrompt() == 1; }));
    card->updateControls();
    EXPECT_EQ(dynamic_cast<ui::Label*>(card->FindSubControl(L"label_status"))->GetText(), L"换机中");
    // A list that brings another pad code ends the exchange.
    EXPECT_EQ(pad->takeOperationPrompt(pad->padCode + "-new"), 1);
    root_->Remove(card);
    // The first two cases share a path, so the log has to be empty before the next wait.
    service_->context().store<service::RequestLog>().clear();
  }
}

TEST_F(MenuBaseOperations, RefusalsComeBeforeAnything) {
  auto banned = servicePad(204);
  PadCardItem* card = addCard(banned);
  card->onChangeMachine();
  // Checked without waiting: the refusal is shown within the call, before any request.
  EXPECT_TRUE(hasNotice(L"该设备已经被封禁，无法操作"));
  // Both refusals have the same text, so a leftover box would let the second check pass on its
  // own.
  for (const auto& notice : devices_ui::openNotices()) notice.window->DestroyWindow();
  card->onChangeRegion();
  EXPECT_TRUE(hasNotice(L"该设备已经被封禁，无法操作"));
  for (const auto& notice : devices_ui::openNotices()) notice.window->DestroyWindow();

  // Running hourly Volcano phone: only the toast.
  auto hourly = addPad(9001, "2");
  PadCardItem* hourlyCard = addCard(hourly);
  hourlyCard->onChangeRegion();
  EXPECT_TRUE(hasNotice(L"计时设备在换区前需要先停止计费(关机)"));
  settle();
  EXPECT_TRUE(bodies("/userEquipment/getZoneChangeEquipment").empty());

  // Monthly, but the server gives no click right: nothing at all.
  auto monthly = servicePad(102);
  PadCardItem* monthlyCard = addCard(monthly);
  // With no entry in operateInfos the device has no click right, and the three operations return
  // without a notice, an event or a request.
  monthlyCard->operateInfos.clear();
  monthlyCard->onChangeRegion();
  monthlyCard->onChangeDevice();
  monthlyCard->onChangeConfig();
  settle();
  EXPECT_TRUE(bodies("/userEquipment/getZoneChangeEquipment").empty());
  EXPECT_TRUE(updateMachine_.empty());
  EXPECT_TRUE(updateConfig_.empty());
}

TEST_F(MenuBaseOperations, OwnPhoneWindowStopsTheChangesAnotherDevicesDoesNot) {
  auto pad = servicePad(102);
  PadCardItem* card = addCard(pad);
  for (const char* type : {"zoneChangeOpType", "changeConfig", "upOrDownConfig"}) {
    // Grants the rights, so that a refusal further down can only come from the open window.
    card->operateInfos[type] = {type, true, true, "", ""};
  }
  auto* other = new PhoneWindow(L"PadFormVE", L"103");
  // This window belongs to phone 103, so the changes of 102 go ahead.
  other->Create(nullptr, L"phone", WS_POPUP, 0);
  card->onChangeDevice();
  card->onChangeConfig();
  // The event carries the device id, configId and goodId, in that order.
  EXPECT_EQ(updateMachine_, (std::vector<std::array<int, 3>>{{102, pad->configId, pad->goodId}}));
  EXPECT_EQ(updateConfig_, std::vector<std::string>{"102"});

  auto* own = new PhoneWindow(L"PadFormVE", L"102");
  // Now the device's own window is open as well, and the same calls must be refused.
  own->Create(nullptr, L"phone", WS_POPUP, 0);
  const std::pair<void (MenuBase::*)(), const wchar_t*> refusals[] = {
      {&MenuBase::onChangeMachine, L"云机播放窗口已打开，请关闭窗口后换机"},
      {&MenuBase::onChangeDevice, L"云机播放窗口已打开，请关闭窗口后更换设备"},
      {&MenuBase::onChangeConfig, L"云机播放窗口已打开，请关闭窗口后更换配置"},
  };
  for (const auto& [operation, text] : refusals) {
    (card->*operation)();
    EXPECT_TRUE(hasNotice(text)) << utils::wideToUtf8(text);
  }
  // Still the one event each from before the own window was opened.
  EXPECT_EQ(updateMachine_.size(), 1u);
  EXPECT_EQ(updateConfig_.size(), 1u);
  EXPECT_EQ(nim_comp::WindowsManager::GetInstance()->GetWindow(L"ReplacementForm", L"ReplacementForm"), nullptr);
}

TEST_F(MenuBaseOperations, EventsCarryTheDevicesNumbers) {
  // No phone of the service stands behind this pad; both events are filled from the client's
  // record alone.
  auto pad = addPad(8123, "2");
  pad->configId = 21;
  pad->goodId = 11;
  PadCardItem* card = addCard(pad);
  card->operateInfos["upOrDownConfig"] = {"upOrDownConfig", true, true, "", ""};
  card->onChangeConfig();
  EXPECT_EQ(updateConfig_, std::vector<std::string>{"8123"});
  card->onRenew();
  EXPECT_EQ(renew_, (std::vector<std::array<int, 3>>{{8123, 21, 11}}));
}

TEST_F(MenuBaseOperations, RegionPreCheckFailureShowsItsMessage) {
  {
    auto guard = service_->context().state().lock();
    for (auto& p : service_->context().state().fixture()["phones"]) {
      // The service gives this text back as the reason for refusing the region check.
      if (p["equipmentId"].asInt() == 102) p["zoneChangeRefusal"] = "当前区域暂无可用设备";
    }
  }
  PadCardItem* card = addCard(servicePad(102));
  // Without this right onChangeRegion() would return before asking the service anything.
  card->operateInfos["zoneChangeOpType"] = {"zoneChangeOpType", true, true, "", ""};
  card->onChangeRegion();
  ASSERT_TRUE(boxShows(L"当前区域暂无可用设备"));
}

TEST_F(MenuBaseOperations, TransferIsRefusedWhileAPhoneWindowIsOpenAndTheSyncToastWins) {
  PadCardItem* card = addCard(servicePad(102));
  // A window of another device is enough to refuse a transfer, while the device and configuration
  // changes look only at the device's own.
  auto* window = new PhoneWindow(L"PadFormVE", L"103");
  window->Create(nullptr, L"phone", WS_POPUP, 0);
  card->openDeviceManagementPage(true, 102);
  EXPECT_TRUE(hasNotice(L"云机播放窗口已打开，请关闭后再进行操作"));
  // Cleared so that the next check sees only what the second call shows.
  for (const auto& notice : devices_ui::openNotices()) notice.window->DestroyWindow();
  // With false as the first argument the open window is no obstacle.
  card->openDeviceManagementPage(false, 102);
  EXPECT_TRUE(noticeTexts().empty());
  // The phone window is still open, so both reasons to refuse now hold. The exact comparison below
  // shows that only the synchronisation message appears.
  GlobalData::instance().viewState()->syncRunning = 1;
  card->openDeviceManagementPage(true, 102);
  EXPECT_EQ(noticeTexts(), std::vector<std::wstring>{L"正在同步操作中，请先关闭同步操作"});
}

TEST_F(MenuBaseOperations, CopyShowsItsToastAndReportsTheClick) {
  PadCardItem* card = reportingCard(servicePad(102));
  card->copyEquipmentId(L"00012345678");
  EXPECT_TRUE(hasNotice(L"云机ID已复制到剪切板"));
  EXPECT_TRUE(runUntil([&] { return clickReports("PC_CLICK_CLOUD_MACHINE_CONTEXT_MENU_COPY_ID") == 1; }));
}

TEST_F(MenuBaseOperations, TheRegionItemOpensTheRegionWindowAfterItsCheck) {
  auto pad = servicePad(102);
  PadCardItem* card = addCard(pad);
  card->operateInfos["zoneChangeOpType"] = {"zoneChangeOpType", true, true, "", ""};
  card->onChangeRegion();
  // The window opens only once the service has answered the check, so it has to be waited for.
  EXPECT_TRUE(runUntil([] {
    return nim_comp::WindowsManager::GetInstance()->GetWindow(L"ChangeRegionForm", L"ChangeRegionForm") != nullptr;
  }));
}

}  // namespace
}  // namespace devices_test
