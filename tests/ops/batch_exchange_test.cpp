// The batch exchange from the batch menu's entry to its monitor, against the local service.
#include <gtest/gtest.h>

#include "core/global_data.h"
#include "ops/batch_exchange.h"
#include "ops/ops_notices.h"
#include "ops/replacement_form.h"
#include "ops_world.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "service/switches.h"

namespace {

using namespace std::chrono_literals;
using ops_test::OpsWorld;

// The main window the exchange runs over.
class ExchangeTestOwner : public nim_comp::WindowEx {
 public:
  std::wstring GetSkinFolder() override { return L"kavo"; }
  // The layout is borrowed from the rename window; the exchange is given this window only through
  // its handle.
  std::wstring GetSkinFile() override { return L"rename_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"ExchangeTestOwner"; }
  std::wstring GetWindowId() const override { return L"ExchangeTestOwner"; }
};

// The fixture shares its name with the class under test, which is therefore written as
// ::BatchExchange. It plays the part of the main window by supplying the host's callbacks.
class BatchExchange : public OpsWorld {
 protected:
  void SetUp() override {
    OpsWorld::SetUp();
    owner_ = new ExchangeTestOwner();
    owner_->Create(nullptr, L"ExchangeTestOwner", 0xCA0000, 0);
    owner_->ShowWindow();
    BatchExchangeHost host;
    host.owner = [this] { return owner_->GetHWND(); };
    host.http = http_.get();
    host.apiBase = apiBase();
    // The callback reads the field when it is called, so a test can switch blocking on after the
    // exchange has been built.
    host.isSyncBlocking = [this] { return syncBlocking_; };
    host.showLoading = [](bool) {};
    host.afterAccepted = [this] { ++afterAccepted_; };
    exchange_ = std::make_unique<::BatchExchange>(std::move(host));
  }
  void TearDown() override {
    // The exchange holds a plain pointer to the HTTP client and callbacks into this fixture, so it
    // goes before the base class takes its world down.
    exchange_.reset();
    OpsWorld::TearDown();
  }
  // Phones 801..803 of Baidu and 804 of Volcano, in the service and selected in the session.
  void addPhones() {
    // The service and the session need matching phones: requests are answered from the first,
    // while selection and prompts live in the second. Type "2" for 804 gives the group one device
    // that cannot keep its data.
    for (int id = 801; id <= 804; ++id) {
      const std::string type = id == 804 ? "2" : "1";
      addServicePhone(id, type, 21, "PC" + std::to_string(id));
      addPad(id, type, 21);
    }
  }
  ReplacementForm* options() {
    return dynamic_cast<ReplacementForm*>(nim_comp::WindowsManager::GetInstance()->GetWindow(L"ReplacementForm", L"ReplacementForm"));
  }
  // The ASSERT leaves only this helper, not the test that called it. Without keep, the choice the
  // window opened with stands.
  void answer(bool keep) {
    ReplacementForm* form = options();
    ASSERT_NE(form, nullptr);
    if (keep) dynamic_cast<ui::Option*>(form->FindControl(L"option_yes"))->Selected(true, true);
    form->FindControl(L"btn_yes")->SendEvent(ui::kEventClick);
    ui_->RunUntilIdle();
  }
  std::wstring lastNotice() {
    const auto open = ops_ui::openNotices();
    return open.empty() ? L"" : open.back().text;
  }
  bool resultBoxOpen() {
    return nim_comp::WindowsManager::GetInstance()->GetWindow(L"ChangeMachineResultFrom", L"ChangeMachineResultFrom") != nullptr;
  }
  // A prompt of 1 marks a device with an exchange under way and 0 a free one. The id must be in
  // the session, since the lookup is not checked.
  int promptOf(int id) { return GlobalData::instance().devices()->findPad(id)->operationPrompt(); }

  ExchangeTestOwner* owner_ = nullptr;
  std::unique_ptr<::BatchExchange> exchange_;
  bool syncBlocking_ = false;
  int afterAccepted_ = 0;
};

TEST_F(BatchExchange, TheEntryRefusesInItsOrderAndOffersRecoveryToWhiteListedUsers) {
  EXPECT_TRUE(exchange_->onClick());
  EXPECT_EQ(lastNotice(), L"至少选中一个以上的设备");
  // Both faulty devices are selected at once, so the first notice shows that stopped billing is
  // checked before a ban. Deselecting them one by one uncovers the next check.
  auto stopped = addPad(811, "1");
  stopped->status = 2;
  auto banned = addPad(812, "1");
  banned->cvmStatus = 112;
  exchange_->onClick();
  EXPECT_EQ(lastNotice(), L"选择的设备包含停止计费设备，请更改选择设备后重试");
  stopped->selected = false;
  exchange_->onClick();
  EXPECT_EQ(lastNotice(), L"选择的设备包含已封禁的设备，请更改选择设备后重试");
  banned->selected = false;
  addPad(813, "1");
  exchange_->onClick();
  ASSERT_NE(options(), nullptr);
  EXPECT_EQ(dynamic_cast<ui::Label*>(options()->FindControl(L"content"))->GetText(),
            L"已选中设备换机后，将会清空云机全部数据，无法恢复，确定进行换机");
  EXPECT_FALSE(options()->FindControl(L"vbox_is")->IsVisible());
  options()->FindControl(L"btn_no")->SendEvent(ui::kEventClick);
  ui_->RunUntilIdle();
  // The flag changes the same window from a plain warning to a question with the recovery choice.
  GlobalData::instance().user()->baiduReplacementWhiteUser = true;
  exchange_->onClick();
  ASSERT_NE(options(), nullptr);
  EXPECT_EQ(dynamic_cast<ui::Label*>(options()->FindControl(L"content"))->GetText(),
            L"温馨提示：当前操作，部分设备支持自动恢复数据，请选择是否自动恢复数据？");
  EXPECT_TRUE(options()->FindControl(L"vbox_is")->IsVisible());
  EXPECT_TRUE(options()->FindControl(L"vbox_recoverable")->IsVisible());
  syncBlocking_ = true;
  // The open window is removed first, so finding none after the click shows that blocking kept a
  // new one from opening.
  options()->DestroyWindow();
  ui_->RunUntilIdle();
  exchange_->onClick();
  EXPECT_EQ(options(), nullptr);
}

TEST_F(BatchExchange, AnAcceptedExchangeKeepsDataOnlyForBaiduAndClearsTheFailedOneAtCompletion) {
  addPhones();
  // Device 802 is set to fail in the service's task, not at submission, so the exchange is
  // accepted for all four and the failure shows up only through the monitor.
  tasks().failingIds = {802};
  GlobalData::instance().user()->baiduReplacementWhiteUser = true;
  exchange_->onClick();
  answer(true);
  ASSERT_TRUE(runUntil([&] { return resultBoxOpen(); }));
  EXPECT_FALSE(exchange_->inFlight());
  EXPECT_EQ(afterAccepted_, 1);
  Json::Value body;
  Json::Reader().parse(requests("/kcCloudOper/batchReplacement").back().body, body);
  ASSERT_EQ(body["equipmentList"].size(), 4u);
  for (const auto& entry : body["equipmentList"]) {
    // Keeping data was chosen for the whole group, yet 804 goes out with false because of its
    // type.
    EXPECT_EQ(entry["holdDataFlag"].asBool(), entry["equipmentId"].asInt() != 804);
    EXPECT_TRUE(entry["whetherNormalReplace"].asBool());
  }
  for (int id = 801; id <= 804; ++id) EXPECT_EQ(promptOf(id), 1) << id;
  EXPECT_TRUE(hasLog("BatchExchange task monitor started equipmentCount=4 taskIdKnown=true baselineTaskIdKnown=true"));

  // A second submission of the same devices while their prompts stand.
  exchange_->submit(false);
  // The request is no longer in flight, so it is the standing prompts that refuse this submission.
  EXPECT_EQ(lastNotice(), L"所选设备已有换机或换区任务进行中，请等待任务完成后再试。");

  // The service's task is moved to its end first, then the monitor's delay is passed so that its
  // next poll sees the finished state.
  tasks().advance(3000ms);
  advance(1000ms);
  ASSERT_TRUE(runUntil([&] { return hasLog("BatchExchange task monitor completed status=3 equipmentCount=4 failedCount=1 clearedPromptCount=1"); }));
  // Completion clears the prompt of the failed device only. A device that succeeded keeps its
  // prompt until its new pad code arrives with a list refresh.
  EXPECT_EQ(promptOf(802), 0);
  EXPECT_EQ(promptOf(801), 1);
  EXPECT_EQ(servicePadCode(801), "PC801-42");
  // The list refresh brings the new code and takes the prompt.
  EXPECT_EQ(GlobalData::instance().devices()->findPad(801)->takeOperationPrompt(servicePadCode(801)), 1);
}

TEST_F(BatchExchange, ASecondSubmitWhileInFlightAndAPadCodeChangedDuringTheBaselineAreRefused) {
  addPhones();
  // The slow task list holds up the baseline request that precedes the exchange, which leaves time
  // for a second submission and for the changed pad code.
  service::Switch slow;
  slow.delay = 300ms;
  service_->context().switches().set("/quenvar/api/padmanage/padBatchOption/batchList", slow);
  exchange_->submit(false);
  EXPECT_TRUE(exchange_->inFlight());
  exchange_->submit(false);
  EXPECT_EQ(lastNotice(), L"批量换机请求正在处理中，请稍后再试。");
  // One changed device is enough to refuse the whole group: no prompt is set and no exchange
  // request is sent.
  GlobalData::instance().devices()->findPad(803)->padCode = "PC803-new";
  ASSERT_TRUE(runUntil([&] { return lastNotice() == L"所选设备状态已变化，请重新选择后再试。"; }))
      << "last notice: " << ui::WideToUtf8(lastNotice()) << "\nbaseline: "
      << ::testing::PrintToString(logLines("BatchExchange task baseline response"));
  for (int id = 801; id <= 804; ++id) EXPECT_EQ(promptOf(id), 0) << id;
  EXPECT_FALSE(exchange_->inFlight());
  EXPECT_TRUE(promptEvents().empty());
  EXPECT_TRUE(requests("/kcCloudOper/batchReplacement").empty());
}

TEST_F(BatchExchange, ALostReplyKeepsThePromptsUntilThirtyPollsFindNoTask) {
  addPhones();
  // The task stays out of the list for 1,000,000,000 ms, more than eleven days, so none of the
  // polls finds it.
  tasks().listedAfterMs = 1'000'000'000;
  service::Switch cut;
  // The reply breaks off after five bytes, so the client cannot tell whether the exchange was
  // accepted. The prompts stay and the monitor starts without a task id.
  cut.cutConnection = true;
  cut.cutAfterBytes = 5;
  service_->context().switches().set("/quenvar/api/kcCloudOper/batchReplacement", cut);
  exchange_->submit(false);
  ASSERT_TRUE(runUntil([&] { return hasLog("BatchExchange task monitor started equipmentCount=4 taskIdKnown=false"); }));
  EXPECT_FALSE(exchange_->inFlight());
  EXPECT_FALSE(resultBoxOpen());
  for (int id = 801; id <= 804; ++id) EXPECT_EQ(promptOf(id), 1) << id;
  // Each round waits first for the poll to reach the service and then for the log line about the
  // next delay, so the clock does not move on before the answer is handled. The thirtieth round
  // skips the log line, and the closing notice is awaited instead.
  for (int poll = 1; poll <= 30; ++poll) {
    const std::size_t before = requests("/padBatchOption/batchList").size();
    advance(1000ms);
    ASSERT_TRUE(runUntil([&] { return requests("/padBatchOption/batchList").size() > before; })) << poll;
    ASSERT_TRUE(runUntil([&] { return hasLog("pollCount=" + std::to_string(poll) + " delayMs") || poll == 30; }));
  }
  ASSERT_TRUE(runUntil([&] { return lastNotice() == L"网络异常，批量换机请求未提交，请稍后重试。"; }));
  for (int id = 801; id <= 804; ++id) EXPECT_EQ(promptOf(id), 0) << id;
}

TEST_F(BatchExchange, ARefusedExchangeRollsBackAtOnce) {
  addPhones();
  service::Switch refused;
  // Unlike a lost reply, a clear refusal leaves nothing to watch for, so the four prompts are
  // cleared without polling.
  refused.body = R"({"code":500,"msg":"库存不足","data":null})";
  service_->context().switches().set("/quenvar/api/kcCloudOper/batchReplacement", refused);
  exchange_->submit(false);
  ASSERT_TRUE(runUntil([&] { return lastNotice() == L"库存不足"; }));
  EXPECT_TRUE(hasLog("BatchExchange submit rollback reason=request-failed equipmentCount=4 clearedPromptCount=4"));
  for (int id = 801; id <= 804; ++id) EXPECT_EQ(promptOf(id), 0) << id;
  EXPECT_FALSE(exchange_->inFlight());
}

}  // namespace
