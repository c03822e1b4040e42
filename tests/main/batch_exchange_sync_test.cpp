// The batch exchange run from the main window against the local service: once the service has
// accepted it, the ticked Qiracore devices' synced windows are told to close, before the refresh.
#include <vector>

#include "batch_fixture.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/pad_info.h"
#include "main/main_form.h"
#include "platform/kit/windows_manager.h"

namespace main_test {
namespace {

class BatchExchangeSync : public BatchTest {};

TEST_F(BatchExchangeSync, AnAcceptedExchangeClosesTheTickedQiracoreSyncWindows) {
  openBatchMain();
  // A Qiracore and a Baidu device, each with its large synced window open (the list of this
  // world holds no Qiracore device: the client takes one for it).
  record(245)->supplierType = "7";
  tick({245, 201});
  for (int id : {245, 201}) {
    auto pad = GlobalData::instance().devices()->findPad(id);
    ASSERT_NE(pad, nullptr) << id;
    pad->largeWindowOpen = true;
  }
  std::vector<int> closed;
  const auto subscription =
      EventBus<int>::instance().subscribe("EVENT_CLOSE_SYNC", [&closed](int id) { closed.push_back(id); });
  main_->onBatchExchangeClick();
  auto* options = nim_comp::WindowsManager::GetInstance()->GetWindow(L"ReplacementForm", L"ReplacementForm");
  ASSERT_NE(options, nullptr);
  options->FindControl(L"btn_yes")->SendEvent(ui::kEventClick);
  ASSERT_TRUE(runUntil([] {
    return nim_comp::WindowsManager::GetInstance()->GetWindow(L"ChangeMachineResultFrom", L"ChangeMachineResultFrom");
  }));
  ASSERT_TRUE(runUntil([&] { return !closed.empty(); }));
  EventBus<int>::instance().unsubscribe("EVENT_CLOSE_SYNC", subscription);
  EXPECT_EQ(closed, std::vector<int>{245}) << "only the Qiracore device, once";
  EXPECT_EQ(count(api("/kcCloudOper/batchReplacement")), 1);
}

}  // namespace
}  // namespace main_test
