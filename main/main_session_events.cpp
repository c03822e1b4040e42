// The main window's share of the cloud-phone sessions' bus events and controls: the fast poll
// of a rebooted or reset Volcano device, the Baidu preview's manual retry, the group sync's
// supplier choice, stop and Qiracore idle recovery, the sync switch and the Volcano sync
// notice buttons. Bus handlers run on the posting thread and only post to the UI thread,
// bound to the window.
#include "core/event_bus.h"
#include "main/main_form.h"
#include "platform/base/thread_registry.h"

void MainForm::subscribeSessionEvents() {
  const int pollId = EventBus<int, std::string, std::string, std::string>::instance().subscribe(
      "EVENT_VOLCANO_CLOUD_OPERATION_FAST_POLL",
      [alive = GetWeakFlag(), this](int equipmentId, const std::string& supplierType, const std::string& padCode,
                                    const std::string& operation) {
        nbase::PostTask(0, nbase::WeakCallback(alive, [this, equipmentId, supplierType, padCode, operation] {
                          startSingleCloudOperationFastPoll(equipmentId, supplierType, padCode, operation);
                        }));
      });
  subscriptions_.push_back([pollId] {
    EventBus<int, std::string, std::string, std::string>::instance().unsubscribe("EVENT_VOLCANO_CLOUD_OPERATION_FAST_POLL",
                                                                                  pollId);
  });
  const int retryId = EventBus<int>::instance().subscribe("EVENT_BAIDU_PREVIEW_MANUAL_RETRY", [alive = GetWeakFlag(), this](int id) {
    nbase::PostTask(0, nbase::WeakCallback(alive, [this, id] { retryBaiduPreview(id); }));
  });
  subscriptions_.push_back([retryId] { EventBus<int>::instance().unsubscribe("EVENT_BAIDU_PREVIEW_MANUAL_RETRY", retryId); });
  const int supplierId = EventBus<std::string>::instance().subscribe(
      "EVENT_SELECT_SYNC_SUPPLIER", [alive = GetWeakFlag(), this](const std::string& type) {
        nbase::PostTask(0, nbase::WeakCallback(alive, [this, type] { validateSyncSelection(type, true); }));
      });
  subscriptions_.push_back(
      [supplierId] { EventBus<std::string>::instance().unsubscribe("EVENT_SELECT_SYNC_SUPPLIER", supplierId); });
  const int stopId = EventBus<>::instance().subscribe("EVENT_STOP_SYNC", [alive = GetWeakFlag(), this] {
    nbase::PostTask(0, nbase::WeakCallback(alive, [this] { stopSync(); }));
  });
  subscriptions_.push_back([stopId] { EventBus<>::instance().unsubscribe("EVENT_STOP_SYNC", stopId); });
  // It touches the window and toasts: its work runs on the UI thread, whoever posts it.
  const int idleId = EventBus<>::instance().subscribe("EVENT_QIR_SYNC_IDLE_RECOVER", [alive = GetWeakFlag(), this] {
    nbase::PostTask(0, nbase::WeakCallback(alive, [this] { onSyncIdleState(); }));
  });
  subscriptions_.push_back([idleId] { EventBus<>::instance().unsubscribe("EVENT_QIR_SYNC_IDLE_RECOVER", idleId); });
  bindSyncControls();
  bindVolcanoSyncNotice();
}
