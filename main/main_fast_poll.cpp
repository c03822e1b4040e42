// The cloud-operation fast poll of the main window: Volcano devices that were rebooted or reset
// leave the batch previews, and the device list is read every 5000 ms (1000 ms while a refresh
// runs) until a device has gone down and come back, which triggers the normal refresh. The
// windowless book is CloudOperationPoll; here are the ticks, the requests and their outcomes,
// all on the UI thread under the poll's owner flag except the reply's reading on its worker.
#include "core/global_data.h"

#include <chrono>
#include "core/log.h"
#include "core/time_utils.h"
#include "main/main_form.h"
#include "net/http_manager.h"
#include "platform/base/thread_registry.h"
#include "session/kavo_batch_control.h"
#include "session/pad_control_ve.h"
#include "session/volcano_preview.h"

namespace {


}  // namespace

// Sorts the targets by supplier type, "2" for one controller and "4" for the other, and has each
// controller stop its pods. Targets of another type, or whose identity is no longer current, are
// left alone.
void MainForm::stopCloudOperationPreviews(const std::vector<CloudOperationTarget>& targets, const std::string& operation) {
  std::vector<std::string> pods2;
  std::vector<std::string> pods4;
  std::unordered_map<std::string, std::shared_ptr<PadBase>> sessions;
  for (const auto& target : targets) {
    if (!CloudOperationPoll::isCurrent(target)) {
      kavo::info("MainForm cloud-operation preview stop skipped operation={} equipmentId={} identityChanged=true",
                 operation, target.equipmentId);
      continue;
    }
    if (target.supplierType == "2") {
      pods2.push_back(target.padCode);
    } else if (target.supplierType == "4") {
      pods4.push_back(target.padCode);
    } else {
      continue;
    }
    // The map is read anew for each target and the session is kept by shared pointer, so it stays
    // alive for the stop calls below after the map is let go. Other session types are not taken,
    // since clearing the card video needs a PadControlVe.
    auto controls = GlobalData::instance().padControls();
    auto it = controls->find(target.equipmentId);
    if (it != controls->end() && std::dynamic_pointer_cast<PadControlVe>(it->second)) sessions[target.padCode] = it->second;
  }
  stopBatchPreviewsForCloudOperation(volcanoPreview_->controller(false), pods2, sessions, operation);
  stopBatchPreviewsForCloudOperation(volcanoPreview_->controller(true), pods4, sessions, operation);
}

void MainForm::stopBatchPreviewsForCloudOperation(KAVOBatchControl& controller, const std::vector<std::string>& pods,
                                                  const std::unordered_map<std::string, std::shared_ptr<PadBase>>& sessions,
                                                  const std::string& operation) {
  if (pods.empty()) return;
  // Only pods the controller returns, and of those only the ones with a session, have their card
  // video cleared.
  for (const auto& pod : controller.stopForCloudOperation(pods, operation)) {
    auto it = sessions.find(pod);
    if (it == sessions.end()) continue;
    if (auto volcano = std::dynamic_pointer_cast<PadControlVe>(it->second)) volcano->clearCardVideo();
  }
}

void MainForm::startCloudOperationFastPoll(const std::vector<CloudOperationTarget>& targets, const std::string& operation) {
  if (fastPoll_.start(targets, operation, utils::getTimeInMilliseconds()) > 0) {
    scheduleVolcanoFastPoll(CloudOperationPoll::kIntervalMs);
  }
}

void MainForm::startSingleCloudOperationFastPoll(int equipmentId, const std::string& supplierType,
                                                 const std::string& padCode, const std::string& operation) {
  startCloudOperationFastPoll({CloudOperationTarget{equipmentId, supplierType, padCode}}, operation);
}

void MainForm::scheduleVolcanoFastPoll(std::int64_t delayMs) {
  if (!fastPoll_.canSchedule()) return;
  fastPoll_.setScheduled(true);
  nbase::PostDelayedTask(0, fastPollFlag_.ToWeakCallback([this] {
                           // The mark is cleared before the tick runs, because the tick may
                           // schedule the next one and sets it again there.
                           fastPoll_.setScheduled(false);
                           runCloudOperationFastPoll();
                         }),
                         std::chrono::milliseconds(delayMs));
}

void MainForm::runCloudOperationFastPoll() {
  const CloudOperationPoll::Tick tick =
      fastPoll_.tick(utils::getTimeInMilliseconds(), isRefreshing(), [this](const CloudOperationTarget& target) {
        // The same split as for stopping: type "2" asks controller(false), any other type asks
        // controller(true).
        return volcanoPreview_->controller(target.supplierType != "2").isPodJoined(target.padCode);
      });
  switch (tick.kind) {
    case CloudOperationPoll::Tick::kIdle: return;
    case CloudOperationPoll::Tick::kBusyRetry: scheduleVolcanoFastPoll(CloudOperationPoll::kBusyRetryMs); return;
    case CloudOperationPoll::Tick::kRefresh:
      reqPadInfoAllList(false);
      scheduleVolcanoFastPoll(CloudOperationPoll::kIntervalMs);
      return;
    case CloudOperationPoll::Tick::kRequest: break;
  }
  const std::uint64_t generation = tick.generation;
  const std::vector<CloudOperationTarget> snapshot = tick.snapshot;
  // The weak callback is made here on the UI thread and called only inside the posted task.
  // Cancelling fastPollFlag_ therefore silences replies that are still on their way, while the
  // request's threads do no more than carry the copy.
  auto post = [flag = fastPollFlag_.ToWeakCallback([](const std::function<void()>& step) { step(); })](
                  std::function<void()> step) { nbase::PostTask(0, [flag, step] { flag(step); }); };
  context_.http->http_get(
      buildPadListUrl(),
      [post, this, snapshot, generation](const Json::Value& reply) {
        // Parsing needs only the reply and the copied snapshot, so it can stay on the worker; the
        // poll's state is touched in the posted step.
        const FastPollReply parsed = CloudOperationPoll::parseReply(reply, snapshot);
        post([this, generation, parsed] { onCloudOperationFastPollResponse(generation, parsed); });
      },
      [post, this, generation](int code, const std::wstring&) {
        post([this, generation, code] { onCloudOperationFastPollFailed(generation, "business", code); });
      },
      false,
      [post, this, generation](int code) {
        post([this, generation, code] { onCloudOperationFastPollFailed(generation, "transport", code); });
      });
  // The timeout is posted with each request and not withdrawn when a reply comes, so it may fire
  // after the request is settled. The generation lets fastPoll_ match it, or a late reply, to its
  // request.
  nbase::PostDelayedTask(0, fastPollFlag_.ToWeakCallback([this, generation] { onFastPollTimeout(generation); }),
                         std::chrono::milliseconds(CloudOperationPoll::kRequestTimeoutMs));
}

void MainForm::onCloudOperationFastPollResponse(std::uint64_t generation, const FastPollReply& reply) {
  bool dropped = false;
  const bool accepted = fastPoll_.onResponse(generation, reply, dropped);
  // A dropped reply neither runs nor schedules a tick, so it cannot start a second chain beside
  // the current one.
  if (dropped) return;
  if (accepted) {
    // An accepted reply is judged at once by a new tick, without waiting for the interval; after a
    // refused one the next tick comes an interval later.
    runCloudOperationFastPoll();
  } else {
    scheduleVolcanoFastPoll(CloudOperationPoll::kIntervalMs);
  }
}

void MainForm::onCloudOperationFastPollFailed(std::uint64_t generation, const std::string& type, int code) {
  if (fastPoll_.onFailed(generation, type, code)) scheduleVolcanoFastPoll(CloudOperationPoll::kIntervalMs);
}

// Schedules again only when fastPoll_ answers true, so a timeout it turns down leaves the rhythm
// as it is.
void MainForm::onFastPollTimeout(std::uint64_t generation) {
  if (fastPoll_.onTimeout(generation)) scheduleVolcanoFastPoll(CloudOperationPoll::kIntervalMs);
}
