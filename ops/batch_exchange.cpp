/*
 * Takes the ticked devices from the menu click to a running exchange task: onClick filters them
 * and asks, submit freezes them into a Submission, and that copy travels by value through the
 * baseline reply, prompt marking, window closing and the HTTP reply. inFlight_ spans this chain
 * and falls in endAttempt or verifyExchangePrompts, so a new exit has to pass through one of them.
 * The devices carry the other shared state, a prompt paired with the pad code read in submit; it
 * must be set before the request leaves and cleared when the request is known to have failed.
 */
#include "ops/batch_exchange.h"

#include <algorithm>

#include "core/device_helpers.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/string_utils.h"
#include "core/time_utils.h"
#include "net/http_manager.h"
#include "ops/batch_task_baseline.h"
#include "ops/batch_task_list.h"
#include "ops/batch_task_monitor.h"
#include "ops/ops_notices.h"
#include "ops/replacement_form.h"
#include "ops/result_boxes.h"
#include "platform/base/thread_registry.h"

namespace {

constexpr int kExchangePrompt = 1;
// Compared with the pad's status, while kBannedStatus is compared with cvmStatus; the two are
// separate fields and their values must not be mixed.
constexpr int kBillingStopped = 2;
constexpr int kBannedStatus = 112;

std::int64_t exchangeElapsedMs(std::int64_t startMs) { return utils::getTimeInMilliseconds() - startMs; }

// Keeps the order in which the devices are shown. Ids without a table entry and pads whose
// equipmentId is 0 are passed over, so callers can use the pointers unchecked. Both onClick and
// submit call it, each getting the selection of that moment.
std::vector<std::shared_ptr<PadInfo>> exchangeSelection() {
  GlobalData& data = GlobalData::instance();
  std::vector<std::shared_ptr<PadInfo>> pads;
  auto tables = data.devices();
  for (const int id : data.shownPadIds()) {
    auto pad = tables->findPad(id);
    if (pad && pad->equipmentId != 0 && pad->selected) pads.push_back(pad);
  }
  return pads;
}

}  // namespace

bool BatchExchange::onClick() {
  // An unset isSyncBlocking counts as not blocking.
  if (host_.isSyncBlocking && host_.isSyncBlocking()) return true;
  const auto pads = exchangeSelection();
  if (pads.empty()) {
    ops_ui::showBox(owner(), L"系统提示", L"至少选中一个以上的设备");
    return true;
  }
  const auto any = [&](auto test) { return std::any_of(pads.begin(), pads.end(), test); };
  // One matching device refuses the whole batch. The billing test comes first, so a selection with
  // both a stopped and a banned device shows only the billing notice.
  if (any([](const auto& pad) { return pad->status == kBillingStopped; })) {
    ops_ui::showToast(owner(), L"选择的设备包含停止计费设备，请更改选择设备后重试", 2000);
    return true;
  }
  if (any([](const auto& pad) { return pad->cvmStatus == kBannedStatus; })) {
    ops_ui::showToast(owner(), L"选择的设备包含已封禁的设备，请更改选择设备后重试", 2000);
    return true;
  }
  const bool whiteUser = GlobalData::instance().readUser([](const UserInfo& user) { return user.baiduReplacementWhiteUser; });
  // Restoring is offered when the user is on the white list and at least one device has
  // supplierType "1". With types "1" and "7" the offer is made and submit later sorts out which
  // device gets it; with "7" alone the window warns that all data is wiped.
  const bool offer = whiteUser && any([](const auto& pad) { return pad->supplierType == "1"; });
  auto* form = new ReplacementForm(offer, offer);
  if (!form->Create(owner(), L"ReplacementForm", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0)) {
    delete form;
    return true;
  }
  form->CenterWindow();
  form->ShowModalFake(owner());
  form->setContentText(offer ? L"温馨提示：当前操作，部分设备支持自动恢复数据，请选择是否自动恢复数据？"
                             : L"已选中设备换机后，将会清空云机全部数据，无法恢复，确定进行换机");
  // The weak wrapper drops an answer that comes after this object is gone. Anything but a
  // confirmation leaves no trace, since no state has been changed yet.
  form->setResultCallback(ToWeakCallback([this](bool confirmed, bool keepData) {
    if (confirmed) submit(keepData);
  }));
  return true;
}

void BatchExchange::submit(bool keepData) {
  // Guards the time from the baseline request to the end of the attempt. It is needed besides the
  // prompt check below, because the devices are not marked until the baseline is back.
  if (inFlight_) {
    kavo::info("BatchExchange submit blocked reason=request-in-flight");
    ops_ui::showBox(owner(), L"操作提示", L"批量换机请求正在处理中，请稍后再试。");
    return;
  }
  Submission submission;
  submission.keepData = keepData;
  Json::Value entries(Json::arrayValue);
  int locked = 0;
  // The selection is read again here, so what is sent is what is ticked at confirmation, not what
  // was ticked when the window opened.
  for (const auto& pad : exchangeSelection()) {
    Json::Value entry(Json::objectValue);
    entry["equipmentId"] = pad->equipmentId;
    // The user's choice is narrowed per device: with keepData true, types "1" and "7" send true
    // and false; with keepData false both send false.
    entry["holdDataFlag"] = keepData && pad->supplierType == "1";
    entry["whetherNormalReplace"] = true;
    entries.append(entry);
    submission.ids.push_back(pad->equipmentId);
    // The pad code is kept as the device's mark of identity; later steps compare it to see whether
    // the device has changed since this moment.
    submission.startPadCodes[pad->equipmentId] = pad->padCode;
    // One busy device is enough to refuse the batch, but the loop goes on so that the log gets the
    // full count.
    if (pad->operationPrompt() != 0) ++locked;
  }
  if (submission.ids.empty()) {
    kavo::error("BatchExchange submit result=no-selected-equipment");
    return;
  }
  if (locked > 0) {
    kavo::info("BatchExchange submit blocked reason=operation-in-progress equipmentCount={} lockedCount={}",
               submission.ids.size(), locked);
    ops_ui::showBox(owner(), L"操作提示", L"所选设备已有换机或换区任务进行中，请等待任务完成后再试。");
    return;
  }
  Json::Value body(Json::objectValue);
  body["equipmentList"] = entries;
  submission.body = jsonToString(body);
  // Set only after the checks above, so their early returns leave the next attempt free.
  inFlight_ = true;
  const std::string requestId = utils::createGuidString();
  const std::int64_t startMs = utils::getTimeInMilliseconds();
  kavo::info("BatchExchange task baseline request requestId={} equipmentCount={} holdData={}", requestId,
             submission.ids.size(), keepData);
  auto unusable = ToWeakCallback([this](const std::wstring& message) { onBaselineUnusable(message); });
  // The body is already final; only the baseline id is added, on a copy because the captured
  // submission is const inside the lambda.
  auto ready = ToWeakCallback([this, submission](std::int64_t baseline) {
    Submission next = submission;
    next.baselineTaskId = baseline;
    prepareSubmit(next);
  });
  batch_tasks::reqTaskBaseline(*host_.http, host_.apiBase,
                               {2, "BatchExchange", requestId, startMs, L"无法确认现有批量换机任务，请稍后重试。",
                                L"网络异常，无法确认现有批量换机任务，请稍后重试。"},
                               ready, unusable);
}

// Ends an attempt that did not get an accepted reply. An empty message closes it silently and the
// title is then unused, for callers that show their own notice or leave the outcome to the
// monitor.
void BatchExchange::endAttempt(const std::wstring& title, const std::wstring& message) {
  inFlight_ = false;
  if (host_.showLoading) host_.showLoading(false);
  if (!message.empty()) ops_ui::showBox(owner(), title, message);
}

void BatchExchange::onBaselineUnusable(const std::wstring& message) { endAttempt(L"系统提示", message); }

bool BatchExchange::setExchangePrompts(const std::vector<std::int32_t>& ids, const PadCodes& startPadCodes) {
  std::vector<std::int32_t> set;
  bool ok = true;
  {
    // Checking, marking and taking back share one tables handle; the block ends it before the
    // event is posted.
    auto tables = GlobalData::instance().devices();
    for (const std::int32_t id : ids) {
      auto pad = tables->findPad(id);
      const auto code = startPadCodes.find(id);
      // With ids 11, 12 and 13 where 12 already has a prompt, 11 is marked, the loop stops at 12,
      // 11 is cleared again and 13 is never touched.
      if (!pad || code == startPadCodes.end() || pad->padCode != code->second || pad->operationPrompt() != 0) {
        ok = false;
        break;
      }
      pad->setOperationPrompt(kExchangePrompt, code->second);
      set.push_back(id);
    }
    if (!ok) {
      for (const std::int32_t id : set) tables->findPad(id)->clearOperationPrompt(kExchangePrompt, startPadCodes.at(id));
    }
  }
  // Posted only for a complete, non-empty set, so listeners hear nothing of an attempt that was
  // taken back.
  if (ok && !set.empty()) EventBus<std::vector<int>>::instance().post("EVENT_UPDATE_PAD_OPERATION_PROMPT", set);
  return ok;
}

// Limited to the given ids and matched with their start codes. It is static so that a rollback can
// run after the window and this object are gone; the result is the number of devices cleared.
int BatchExchange::clearExchangePrompts(const std::vector<std::int32_t>& ids, const PadCodes& startPadCodes) {
  return static_cast<int>(batch_tasks::clearPrompts(kExchangePrompt, startPadCodes, &ids).size());
}

void BatchExchange::prepareSubmit(const Submission& submission) {
  // The baseline took a network round trip in which a device may have changed or begun another
  // operation. On failure setExchangePrompts has already undone its marks, so only the attempt is
  // left to end.
  if (!setExchangePrompts(submission.ids, submission.startPadCodes)) {
    kavo::info("BatchExchange submit blocked reason=operation-changed-during-baseline equipmentCount={}",
               submission.ids.size());
    endAttempt(L"操作提示", L"所选设备状态已变化，请重新选择后再试。");
    return;
  }
  std::weak_ptr<void> alive = GetWeakFlag();
  auto send = ToWeakCallback([this](const Submission& s) { reqBatchReplacement(s); });
  // The request goes out from this callback, after the windows are dealt with. If the owner has
  // died meanwhile, the weak send would do nothing and leave the prompts standing, so the other
  // branch clears them.
  const bool closing = utils::closeLargeWindowsFor(submission.ids, "BatchExchange", false, [alive, send, submission] {
    if (!alive.expired()) {
      send(submission);
    } else {
      clearExchangePrompts(submission.ids, submission.startPadCodes);
    }
  });
  if (!closing) {
    const int cleared = clearExchangePrompts(submission.ids, submission.startPadCodes);
    kavo::info("BatchExchange large-window close blocked equipmentCount={} clearedPromptCount={}", submission.ids.size(),
               cleared);
    // Empty texts, because the toast below tells the user the reason.
    endAttempt(L"", L"");
    ops_ui::showToast(owner(), L"正在录制中，请先结束录制", 2000);
  }
}

void BatchExchange::reqBatchReplacement(const Submission& submission) {
  const std::string requestId = utils::createGuidString();
  const std::int64_t startMs = utils::getTimeInMilliseconds();
  kavo::info("BatchExchange submit request requestId={} equipmentCount={} holdData={} baselineTaskIdKnown={}", requestId,
             submission.ids.size(), submission.keepData, submission.baselineTaskId >= 1);
  auto accepted = ToWeakCallback([this](const Submission& s, std::int64_t taskId) { verifyExchangePrompts(s, taskId); });
  auto failed = ToWeakCallback([this](const std::wstring& message) { endAttempt(L"系统提示", message); });
  auto settled = ToWeakCallback([this] { endAttempt(L"", L""); });
  auto notSubmitted = ToWeakCallback([this] { ops_ui::showBox(owner(), L"系统提示", L"网络异常，批量换机请求未提交，请稍后重试。"); });
  // Copied out of host_ because the transport handler may run when this object no longer exists,
  // yet still has to start the monitor. The manager itself must outlive the request.
  HttpManager* http = host_.http;
  const std::string apiBase = host_.apiBase;
  host_.http->http_post(
      host_.apiBase + "/kcCloudOper/batchReplacement", submission.body,
      [submission, accepted, requestId, startMs](const Json::Value& reply) {
        const std::int64_t taskId = batch_tasks::readBatchTaskId(jsonMember(reply, "data"));
        kavo::info("BatchExchange submit response requestId={} result=accepted code={} equipmentCount={} taskIdKnown={} "
                   "elapsedMs={}",
                   requestId, jsonInt(reply, "code"), submission.ids.size(), taskId >= 1, exchangeElapsedMs(startMs));
        // The reply is read on the worker; everything that touches devices or windows is posted to
        // thread 0.
        nbase::PostTask(0, [accepted, submission, taskId] { accepted(submission, taskId); });
      },
      [submission, failed, requestId, startMs](int code, const std::wstring& message) {
        kavo::error("BatchExchange submit response requestId={} result=request-failed code={} messageLength={} elapsedMs={}",
                    requestId, code, message.size(), exchangeElapsedMs(startMs));
        nbase::PostTask(0, [submission, failed, message] {
          // The rollback does not depend on the owner and comes first; failed is weak and skips
          // its message box when the window is gone.
          const int cleared = clearExchangePrompts(submission.ids, submission.startPadCodes);
          kavo::info("BatchExchange submit rollback reason=request-failed equipmentCount={} clearedPromptCount={}",
                     submission.ids.size(), cleared);
          failed(message);
        });
      },
      false,
      [submission, failed, settled, notSubmitted, http, apiBase, requestId, startMs](int code) {
        kavo::error("BatchExchange submit response requestId={} result=transport-failed code={} elapsedMs={}", requestId,
                    code, exchangeElapsedMs(startMs));
        // Splits transport errors in two: a request that cannot have arrived is rolled back like a
        // refusal, while one that may have arrived is handed to a monitor with its prompts still
        // set. Clearing them then would let the user submit the same devices again.
        const bool mayHaveArrived = batch_tasks::requestMayHaveArrived(code);
        nbase::PostTask(0, [submission, failed, settled, notSubmitted, http, apiBase, mayHaveArrived] {
          if (!mayHaveArrived) {
            const int cleared = clearExchangePrompts(submission.ids, submission.startPadCodes);
            kavo::info("BatchExchange submit rollback reason=transport-failed equipmentCount={} clearedPromptCount={}",
                       submission.ids.size(), cleared);
            failed(L"网络异常，批量换机请求未提交，请稍后重试。");
            return;
          }
          // The exchange may have been accepted: its prompts stay until the list shows its task or not.
          batch_tasks::MonitorStart start;
          start.kind = batch_tasks::batchExchangeKind();
          start.http = http;
          start.apiBase = apiBase;
          start.equipmentIds = submission.ids;
          start.padCodes = submission.startPadCodes;
          // No task id is known here, so the monitor gets the baseline id and the unconfirmed flag
          // in its place.
          start.baselineTaskId = submission.baselineTaskId;
          start.unconfirmed = true;
          start.onUnconfirmed = notSubmitted;
          batch_tasks::startMonitor(std::move(start));
          // Frees the owner for another submission without a message, as the outcome is still
          // open; the monitor goes on independently.
          settled();
        });
      });
}

// Runs once the server has accepted, so nothing is rolled back here. It counts the devices that
// still carry this submission's prompt and code, since others may have lost it while the request
// was under way.
void BatchExchange::verifyExchangePrompts(const Submission& submission, std::int64_t taskId) {
  inFlight_ = false;
  int matching = 0;
  {
    auto tables = GlobalData::instance().devices();
    for (const std::int32_t id : submission.ids) {
      auto pad = tables->findPad(id);
      const auto code = submission.startPadCodes.find(id);
      if (pad && code != submission.startPadCodes.end() && pad->hasOperationPrompt(kExchangePrompt, code->second)) ++matching;
    }
  }
  // One surviving prompt is enough to start the monitor, and it gets all submitted ids: with 3 of
  // 5 matching it watches 5 and the mismatch is logged. With none left there is nothing to follow.
  if (matching > 0) {
    batch_tasks::MonitorStart start;
    start.kind = batch_tasks::batchExchangeKind();
    start.http = host_.http;
    start.apiBase = host_.apiBase;
    start.equipmentIds = submission.ids;
    start.padCodes = submission.startPadCodes;
    start.baselineTaskId = submission.baselineTaskId;
    start.taskId = taskId;
    batch_tasks::startMonitor(std::move(start));
  }
  if (matching != static_cast<int>(submission.ids.size())) {
    kavo::error("BatchExchange prompt verify result=partial equipmentCount={} matchingCount={}", submission.ids.size(),
                matching);
  }
  // This path clears inFlight_ and the overlay itself instead of using endAttempt, and then shows
  // the result box whatever the count was.
  if (host_.showLoading) host_.showLoading(false);
  auto* box = new ChangeMachineResultFrom();
  if (box->Create(owner(), L"ChangeMachineResultFrom", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0)) {
    box->CenterWindow();
    box->ShowModalFake(owner());
  } else {
    delete box;
  }
  // Runs even when the result box could not be created, because the exchange has been accepted
  // either way.
  if (host_.afterAccepted) host_.afterAccepted();
}
