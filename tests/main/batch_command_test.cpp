// The batch device commands against the local service: what each sends, on which thread, what
// the window does after the reply (previews stopped, fast poll, records marked, one refresh),
// the server's message on failure, and the texts built from the selection.
#include <algorithm>

#include "batch_fixture.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/pad_info.h"
#include "main/main_form.h"
#include "ops/batch_selection.h"
#include "core/group_info.h"
#include "ops/ops_notices.h"
#include "platform/kit/windows_manager.h"

namespace main_test {
namespace {

using namespace std::chrono_literals;

class BatchCommand : public BatchTest {
 protected:
  // The ids in the order the list shows them.
  static std::vector<int> inShownOrder(std::vector<int> ids) {
    const auto& shownIds = GlobalData::instance().shownPadIds();
    auto at = [&](int id) { return std::find(shownIds.begin(), shownIds.end(), id) - shownIds.begin(); };
    std::sort(ids.begin(), ids.end(), [&](int a, int b) { return at(a) < at(b); });
    return ids;
  }
  int listCount() { return count(api("/userEquipment/list")); }
  // Waits for the refresh that a command starts and for its pass to end.
  bool refreshedOnceAfter(int before) {
    return runUntil([&] { return listCount() == before + 1 && !main_->isRefreshing(); }) &&
           stays([&] { return listCount() > before + 1; }, 200ms);
  }
  void reboot() {
    main_->onBatchRestartClick();
    ASSERT_TRUE(press(L"确定重启设备？", 0));
  }
};

// Two Volcano devices and one Baidu device: three codes on worker 5, two previews stopped and
// followed, one refresh.
TEST_F(BatchCommand, RebootSendsEveryCodeOnTheLaneAndFollowsTheVolcanoDevices) {
  openBatchMain();
  const std::vector<int> ids = inShownOrder({101, 102, 103});
  tick(ids);
  const int before = listCount();
  ThreadGate lane(5);
  reboot();
  EXPECT_TRUE(stays([&] { return count(api("/padManage/padReboot")) > 0; }, 200ms)) << "sent beside the held lane";
  lane.open();
  ASSERT_TRUE(waitFor("/padManage/padReboot"));
  Json::Value codes(Json::arrayValue);
  for (int id : ids) codes.append(padCodeOf(id));
  EXPECT_EQ(bodies("/padManage/padReboot").back(), [&] {
    Json::Value body;
    body["padCodes"] = codes;
    return body;
  }());
  EXPECT_TRUE(refreshedOnceAfter(before));
  EXPECT_EQ(main_->cloudOperationPoll().entries().size(), 2u);
  EXPECT_EQ(logCount("fast poll started operation=reboot targetCount=2"), 1);
  EXPECT_EQ(logCount("cloud-operation preview stop submitted operation=reboot") +
                logCount("cloud-operation preview stop skipped operation=reboot"),
            2);
  EXPECT_EQ(clicks_, (std::vector<std::string>{"PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_RESTART_IMMEDIATELY"}));
}

TEST_F(BatchCommand, RebootWithoutVolcanoRefreshesAfterTheReplyAndFollowsNothing) {
  openBatchMain();
  tick({101, 245});
  const int before = listCount();
  reboot();
  ASSERT_TRUE(waitFor("/padManage/padReboot"));
  EXPECT_TRUE(refreshedOnceAfter(before));
  EXPECT_TRUE(main_->cloudOperationPoll().entries().empty());
  EXPECT_EQ(logCount("fast poll started"), 0);
}

TEST_F(BatchCommand, AServerFailureShowsItsMessageAndRefreshesNothing) {
  openBatchMain();
  answer(api("/padManage/padReboot"), R"({"code":500,"msg":"设备繁忙，请稍后再试"})");
  tick({101});
  const int before = listCount();
  main_->showLoadingTips(true);
  reboot();
  ASSERT_TRUE(runUntil([&] { return boxOpen(L"设备繁忙，请稍后再试"); }));
  EXPECT_FALSE(main_->isLoadingTipsShown());
  EXPECT_TRUE(stays([&] { return listCount() > before; }, 200ms));
}

// The reset's record changes happen on the UI thread before any refresh can answer: the
// Qiracore device shows stopped, the Baidu device has lost its connection data and session.
TEST_F(BatchCommand, FactoryResetMarksTheSentDevicesBeforeTheRefresh) {
  openBatchMain();
  // The list of this world holds no Qiracore device: two devices the client takes for ones.
  record(245)->supplierType = "7";
  record(237)->supplierType = "7";
  tick({245, 101});
  givePreviewToken(*record(101));
  ASSERT_TRUE(record(101)->baiduConnection().hasPreviewData());
  ThreadGate listThread(10);
  {
    ThreadGate lane(5);
    main_->onBatchFactoryResetClick();
    ASSERT_TRUE(press(L"确定要恢复出厂设置？云机数据将被清空，请谨慎选择！", 0));
    tick({245, 101, 237});
  }
  ASSERT_TRUE(waitFor("/padManage/padReset"));
  ASSERT_TRUE(runUntil([&] { return record(245)->status == 2; }));
  EXPECT_EQ(record(245)->cvmStatus, 103);
  EXPECT_TRUE(record(245)->bRefresh);
  EXPECT_TRUE(record(101)->baiduConnection().sessionId.empty());
  EXPECT_EQ(record(101)->baiduConnection().screenPort, 0);
  // A device ticked after the request went out is left alone.
  EXPECT_NE(record(237)->status, 2);
  if (auto session = baiduSession(101)) {
    EXPECT_FALSE(session->isConnected());
    EXPECT_FALSE(session->isStarting());
  }
  listThread.open();
}

TEST_F(BatchCommand, PowerOnSendsTheBackupMembersAlways) {
  openBatchMain();
  tick({205});
  main_->onBatchPowerOnClick();
  ASSERT_TRUE(waitFor("/kcCloudOper/newBatchStartEquipment"));
  Json::Value expected;
  parseJsonString(R"({"equipmentIdList":[205],"backUpFileId":"","restoreIfNeed":false})", expected);
  EXPECT_EQ(bodies("/kcCloudOper/newBatchStartEquipment").back(), expected);
  ASSERT_TRUE(runUntil([&] { return record(205) && record(205)->status == 1; }));
}

TEST_F(BatchCommand, DeleteAsksThenSendsTheIdsAndTheServiceRefusesSignedOnes) {
  openBatchMain();
  tick({213, 221});
  main_->onBatchDeleteDeviceClick();
  ASSERT_TRUE(press(L"删除设备将停止计费，云机数据将被清空，请谨慎删除！", 0));
  ASSERT_TRUE(waitFor("/kcCloudOper/deleteUserEquipmentNew"));
  Json::Value ids(Json::arrayValue);
  for (int id : inShownOrder({213, 221})) ids.append(id);
  EXPECT_EQ(bodies("/kcCloudOper/deleteUserEquipmentNew").back()["equipmentIdList"], ids);
  // The deleted devices leave the list; their records stay, as every record does.
  ASSERT_TRUE(runUntil([&] {
    auto tables = GlobalData::instance().devices();
    const auto& listed = tables->allPadIds;
    return std::find(listed.begin(), listed.end(), 213) == listed.end() &&
           std::find(listed.begin(), listed.end(), 221) == listed.end();
  }));

  // A signed device the client did not know as signed: the service says no, nothing goes.
  tick({229, 202});
  record(202)->signExpirationTimeTamp = 0;
  main_->onBatchDeleteDeviceClick();
  ASSERT_TRUE(press(L"删除设备将停止计费，云机数据将被清空，请谨慎删除！", 0));
  ASSERT_TRUE(runUntil([&] { return boxOpen(L"签约设备不可删除"); }));
  EXPECT_TRUE(record(229) != nullptr);
}

TEST_F(BatchCommand, BatchRenameOpensItsWindowAndSendsATopLevelArray) {
  openBatchMain();
  tick({101, 102});
  main_->onBatchRenameClick();
  ui_->RunUntilIdle();
  EXPECT_EQ(nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(L"BatchRenameForm").size(), 1u);
  GlobalData::instance().pendingRenames() = {{101, "甲"}};
  main_->reqBatchUpdateEquipmentName("");
  ASSERT_TRUE(waitFor("/userEquipment/batchUpdateEquipmentNameV2"));
  const Json::Value body = bodies("/userEquipment/batchUpdateEquipmentNameV2").back();
  ASSERT_TRUE(body.isArray());
  Json::Value expected;
  parseJsonString(R"([{"equipmentId":101,"padNewName":"甲"}])", expected);
  EXPECT_EQ(body, expected);
  ASSERT_TRUE(runUntil([&] { return record(101) && record(101)->padName == "甲"; }));
}

// No question, and not on the held lane.
TEST_F(BatchCommand, CancelAuthorisationGoesOutUnaskedOnTheGeneralPool) {
  openBatchMain();
  tick({243, 262});
  ThreadGate lane(5);
  main_->onBatchCancelAuthorizationClick();
  ASSERT_TRUE(waitFor("/userEquipment/stopEquipmentAuthorize"));
  EXPECT_TRUE(ops_ui::shownNotices().empty());
  Json::Value ids(Json::arrayValue);
  for (int id : inShownOrder({243, 262})) ids.append(id);
  EXPECT_EQ(bodies("/userEquipment/stopEquipmentAuthorize").back()["equipmentIds"], ids);
  EXPECT_EQ(clicks_, (std::vector<std::string>{"PC_CLICK_CLOUD_MACHINE_BATCH_OPERATION_CANCEL_AUTHORIZATION"}));
  lane.open();
}

TEST_F(BatchCommand, ChangeConfigurationPostsTheIdsJoinedByCommas) {
  openBatchMain();
  std::vector<std::string> posted;
  const int id = EventBus<std::string>::instance().subscribe("EVENT_UPDATE_CONFIG",
                                                             [&](const std::string& ids) { posted.push_back(ids); });
  auto& shownIds = GlobalData::instance().shownPadIds();
  std::erase_if(shownIds, [](int i) { return i == 101 || i == 205; });
  shownIds.insert(shownIds.begin(), {101, 205});
  tick({101, 205});
  main_->onBatchChangeConfigurationClick();
  EventBus<std::string>::instance().unsubscribe("EVENT_UPDATE_CONFIG", id);
  EXPECT_EQ(posted, (std::vector<std::string>{"101,205"}));
}

// Copy IDs reads the whole list in its order, hidden devices included, stopped ones left out.
TEST_F(BatchCommand, CopyIdsTextPadsElevenDigitsEndsEachLineAndSkipsStoppedDevices) {
  DeviceTables tables;
  auto add = [&](int id, int status) {
    auto pad = std::make_shared<PadInfo>();
    pad->equipmentId = id;
    pad->status = status;
    pad->selected = true;
    tables.padInfos[id] = pad;
    tables.allPadIds.push_back(id);
  };
  add(7, 1);
  add(99, 2);
  add(12345, 1);
  tables.allPadIds.push_back(0);
  const std::vector<int> shownIds = {7};  // 12345 is hidden by the filter
  EXPECT_EQ(batch_ops::selectedPads(tables, shownIds).size(), 1u);
  EXPECT_EQ(batch_ops::copyIdsText(tables, tables.allPadIds), L"00000000007\r\n00000012345\r\n");
  EXPECT_EQ(batch_ops::joinIds({101, 205}), "101,205");
  EXPECT_EQ(batch_ops::joinIds({}), "");
}

TEST_F(BatchCommand, CopyIdsToastsAndTheMovePutsTheSelectionInTheQuestion) {
  openBatchMain();
  tick({101});
  main_->onBatchCopyIdClick();
  EXPECT_EQ(shown().back(), L"云机ID已复制到剪切板");

  auto target = std::make_shared<GroupInfo>();
  target->groupId = 2;
  target->groupName = "目标";
  {
    auto tables = GlobalData::instance().devices();
    auto group = std::make_shared<GroupInfo>();
    group->groupId = 1;
    group->groupName = "默认";
    tables->groupInfos[1] = group;
    tables->findPad(101)->groupId = 1;
  }
  main_->onBatchMoveToGroupClick(target);
  ASSERT_TRUE(press(L"是否将【默认(1)】移动到【目标】分组中？", 0));
  ASSERT_TRUE(waitFor("/userPadGroup/operateUserPadGroup"));
  const Json::Value body = bodies("/userPadGroup/operateUserPadGroup").back();
  EXPECT_EQ(body["newGroupId"].asInt(), 2);
  EXPECT_EQ(body["operateType"].asInt(), 3);
}

}  // namespace
}  // namespace main_test
